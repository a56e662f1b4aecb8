/*
 * Drives the BootLoader model through the same read and write calls a host makes. Commands and
 * their 4-byte statuses use endpoint 0, and block data uses endpoint 1. A block transfer is a
 * 6-byte header, then the data, then a status read. The tests cover the erased 1 MiB flash, the
 * version text, the enter command, sector erase, address bounds, unplug and replug, and state
 * files on disk.
 */
#include "sim/boot_loader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "tests/maintenance/firmware_fakes.h"
#include "tests/maintenance/srecord_writer.h"

namespace kestrin::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// Talks to the model the way the host does, pipe by pipe.
class BootLoaderTest : public ::testing::Test {
protected:
    // Returns the number of bytes taken, or -1 when the model refuses the command.
    int Command(Bytes bytes) { return loader.Write(0, 2, bytes); }
    // Sends a 4-byte command and returns the first byte of the 4-byte status, or 0 when no status
    // comes.
    uint8_t ShortCommand(uint8_t code, uint8_t arg) {
        EXPECT_EQ(Command({0x7F, code, arg, 0}), 4);
        const auto reply = loader.Read(0, 0, 4);
        EXPECT_TRUE(reply && reply->size() == 4);
        return reply ? reply->front() : 0;
    }
    // The address goes out as three bytes, high byte first, and only the low 8 bits of size are
    // sent; 0x12380 becomes 0x01, 0x23, 0x80.
    Bytes Header(uint8_t code, uint32_t address, size_t size) {
        return {0x7F, code, static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                static_cast<uint8_t>(address), static_cast<uint8_t>(size)};
    }
    // The header must be taken whole (6 bytes) and the data in full before the status read
    // completes the block.
    void WriteBlock(uint32_t address, const Bytes& data) {
        ASSERT_EQ(Command(Header(0x02, address, data.size())), 6);
        ASSERT_EQ(loader.Write(1, 1, data), static_cast<int>(data.size()));
        ASSERT_TRUE(loader.Read(0, 0, 4));
    }
    // Returns an empty vector when the data read fails.
    Bytes ReadBlock(uint32_t address, size_t size) {
        EXPECT_EQ(Command(Header(0x03, address, size)), 6);
        const auto data = loader.Read(1, 0, size);
        EXPECT_TRUE(loader.Read(0, 0, 4));
        return data.value_or(Bytes{});
    }

    BootLoader loader;
};

TEST_F(BootLoaderTest, NewDriveHasAnErasedFlashAndNoVersion) {
    EXPECT_EQ(loader.Flash().size(), size_t{1} << 20);
    EXPECT_TRUE(std::all_of(loader.Flash().begin(), loader.Flash().end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(loader.VersionText(), "");
}

TEST_F(BootLoaderTest, VersionTextEndsAtNulErasedByteOrItsLength) {
    loader.StoreVersionText("QV-3.01");
    EXPECT_EQ(loader.VersionText(), "QV-3.01");
    loader.StoreVersionText(std::string(40, 'V'));
    // Text longer than kVersionLength is cut to that length.
    EXPECT_EQ(loader.VersionText(), std::string(BootLoader::kVersionLength, 'V'));

    ASSERT_EQ(ShortCommand(0x00, 0), 0xFF);
    // The version is read from flash at kVersionAddress, and the 0xFF after "QV-4" ends it the way
    // a NUL would.
    WriteBlock(BootLoader::kVersionAddress, {'Q', 'V', '-', '4', 0xFF, 'X'});
    EXPECT_EQ(loader.VersionText(), "QV-4");
}

TEST_F(BootLoaderTest, BlocksAreRefusedOutsideTheLoader) {
    // Before the loader is entered, block headers are refused with -1.
    EXPECT_EQ(Command(Header(0x02, 0, 16)), -1);
    EXPECT_EQ(Command(Header(0x03, 0, 16)), -1);
    EXPECT_EQ(ShortCommand(0x04, 0x00), 0xFF) << "no sector is prepared outside the loader";
}

TEST_F(BootLoaderTest, OnlyTheExactEnterCommandBelongsToTheLoader) {
    const Bytes enter{0x7F, 0x00, 0x00, 0x00};
    // Only these four exact bytes, written with arguments 0 and 2, count as the enter command.
    EXPECT_TRUE(BootLoader::IsEnterCommand(0, 2, enter));
    EXPECT_FALSE(BootLoader::IsEnterCommand(1, 1, enter));
    EXPECT_FALSE(BootLoader::IsEnterCommand(0, 2, Bytes{0x7F, 0x00, 0x01, 0x00}));
    EXPECT_FALSE(BootLoader::IsEnterCommand(0, 2, Bytes{0x7F, 0x00, 0x00}));
}

TEST_F(BootLoaderTest, PreparingASectorErasesJustThatSector) {
    ASSERT_EQ(ShortCommand(0x00, 0), 0xFF);
    // Sector 16 would lie at 1 MiB, so sectors are 64 KiB. Byte 0x0FFFF is the last of sector 0
    // and 0x10000 the first of sector 1, so preparing sector 0 erases only the 0x11.
    WriteBlock(0x0FFFF, {0x11, 0x22});
    EXPECT_NE(ShortCommand(0x04, 0x00), 0xFF);
    EXPECT_EQ(ReadBlock(0x0FFFF, 2), (Bytes{0xFF, 0x22}));
    EXPECT_EQ(ShortCommand(0x04, 0x10), 0xFF) << "sector 16 lies past a 1 MiB flash";
}

TEST_F(BootLoaderTest, BlocksPastTheFlashAreStalled) {
    ASSERT_EQ(ShortCommand(0x00, 0), 0xFF);
    // 0x0FFFF0 plus 16 ends exactly at the flash end and is taken; one byte further is refused, as
    // is any read starting at 0x100000.
    EXPECT_EQ(Command(Header(0x02, 0x0FFFF0, 16)), 6);
    EXPECT_EQ(loader.Write(1, 1, Bytes(16, 0)), 16);
    EXPECT_EQ(Command(Header(0x02, 0x0FFFF1, 16)), -1);
    EXPECT_EQ(Command(Header(0x03, 0x100000, 1)), -1);
}

TEST_F(BootLoaderTest, EmptyBlockIsAnsweredWithoutData) {
    ASSERT_EQ(ShortCommand(0x00, 0), 0xFF);
    // A zero-length header is taken and can be answered at once.
    ASSERT_EQ(Command(Header(0x02, 0x1000, 0)), 6);
    EXPECT_TRUE(loader.Read(0, 0, 4)) << "status right after the header";
    EXPECT_EQ(loader.Write(1, 1, Bytes{}), 0) << "a zero-length packet is taken";
    EXPECT_EQ(ReadBlock(0x1000, 0), Bytes{});
}

TEST_F(BootLoaderTest, LeavingTheLoaderAndReplugKeepTheFlash) {
    ASSERT_EQ(ShortCommand(0x00, 0), 0xFF);
    WriteBlock(0x40, {1, 2, 3});
    EXPECT_EQ(ShortCommand(0x01, 0), 0xFF);
    EXPECT_FALSE(loader.InLoader());
    // The fault unplugs the drive after one block, so the block written next leaves it unplugged.
    loader.faults().unplugAfterBlocks = 1;
    ASSERT_EQ(ShortCommand(0x00, 0), 0xFF);
    ASSERT_EQ(Command(Header(0x02, 0x80, 1)), 6);
    EXPECT_EQ(loader.Write(1, 1, Bytes{9}), 1);
    EXPECT_TRUE(loader.Unplugged());
    // While unplugged, writes return -1 and reads return nothing.
    EXPECT_EQ(loader.Write(0, 2, Bytes{0x7F, 0, 0, 0}), -1);
    EXPECT_FALSE(loader.Read(0, 0, 4));

    loader.Replug();
    EXPECT_FALSE(loader.Unplugged());
    EXPECT_FALSE(loader.InLoader());
    // 0x41 holds the 2 from the block at 0x40, and 0x80 holds the byte written just before the
    // unplug.
    EXPECT_EQ(loader.Flash()[0x41], 2);
    EXPECT_EQ(loader.Flash()[0x80], 9);
}

TEST_F(BootLoaderTest, StateFileHoldsTheRawFlash) {
    const test_support::TempFolder folder;
    ASSERT_EQ(ShortCommand(0x00, 0), 0xFF);
    const Bytes data = test_support::Pattern(128, 7);
    WriteBlock(0x12380, data);
    ASSERT_TRUE(loader.SaveState(folder.File("drive.flash")));
    // The file is exactly the flash size, so it holds the raw bytes with nothing added.
    EXPECT_EQ(std::filesystem::file_size(folder.File("drive.flash")), loader.Flash().size());

    BootLoader restored;
    ASSERT_TRUE(restored.LoadState(folder.File("drive.flash")));
    EXPECT_TRUE(std::equal(restored.Flash().begin(), restored.Flash().end(), loader.Flash().begin()));
}

TEST_F(BootLoaderTest, StateFileOfAnotherSizeIsRefused) {
    const test_support::TempFolder folder;
    // A 4096-byte flash gives a state file whose size differs from the 1 MiB loader's.
    BootLoader small(4096);
    ASSERT_TRUE(small.SaveState(folder.File("small.flash")));
    loader.StoreVersionText("QV-1.00");
    EXPECT_FALSE(loader.LoadState(folder.File("small.flash")));
    EXPECT_FALSE(loader.LoadState(folder.File("missing.flash")));
    // Both failed loads leave the flash as it was, so the stored version text survives.
    EXPECT_EQ(loader.VersionText(), "QV-1.00");
}

}  // namespace
}  // namespace kestrin::sim
