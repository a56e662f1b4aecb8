// The drive's USB face and the basic firmware, without sockets.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "sim/sim_drive.h"
#include "sim/state_file.h"

namespace drivesim {
namespace {

using Bytes = std::vector<uint8_t>;
using veldrix::UsbSetup;

// Parses with 1 as the number passed to ParseDriveSpec, and builds the drive even when the parse
// failed the test. save receives every device ID written through the vendor ID request; log
// receives the command frames.
SimDrive MakeDrive(const std::string& text, FrameLog* log = nullptr, std::function<void(uint8_t)> save = nullptr) {
    DriveSpec spec;
    EXPECT_EQ(ParseDriveSpec(text, 1, spec), "");
    return SimDrive(spec, std::move(save), log);
}

TEST(SimDriveTest, AnswersTheStandardRequests) {
    SimDrive drive = MakeDrive("vid=0x1234,pid=0x5678,ver=V1");
    // Descriptor type 1 is the 18-byte USB device descriptor, which carries the vendor ID in bytes
    // 8 and 9 and the product ID in bytes 10 and 11, low byte first.
    const auto device = drive.Control(veldrix::DescriptorSetup(1, 0, 0, 18), {});
    ASSERT_TRUE(device);
    ASSERT_EQ(device->size(), 18u);
    EXPECT_EQ((*device)[8] | (*device)[9] << 8, 0x1234);
    EXPECT_EQ((*device)[10] | (*device)[11] << 8, 0x5678);
    // String 3 is the version as UTF-16LE after a length byte and type 3, so "V1" takes 6 bytes.
    EXPECT_EQ(drive.Control(veldrix::DescriptorSetup(3, 3, 0, 255), {}), (Bytes{6, 3, 'V', 0, '1', 0}));
    EXPECT_EQ(drive.Control(veldrix::DescriptorSetup(3, 3, 0, 4), {}), (Bytes{6, 3, 'V', 0})) << "cut to the length asked";
    EXPECT_FALSE(drive.Control(veldrix::DescriptorSetup(3, 9, 0, 255), {})) << "no string 9";
    EXPECT_EQ(drive.Control(veldrix::DeviceStatusSetup(), {}), (Bytes{0, 0}));
    // Descriptor type 2 is a 9-byte configuration header, two 9-byte interface descriptors and
    // five 7-byte endpoint descriptors. That totals 62 bytes, which byte 2 must hold.
    const auto config = drive.Control(veldrix::DescriptorSetup(2, 0, 0, 255), {});
    ASSERT_TRUE(config);
    EXPECT_EQ(config->size(), 9u + 2 * 9 + 5 * 7);
    EXPECT_EQ((*config)[2], config->size());
}

TEST(SimDriveTest, TheDeviceIdRequestReadsAndWritesTheMemory) {
    int saved = -1;
    SimDrive drive = MakeDrive("id=3", nullptr, [&saved](uint8_t id) { saved = id; });
    // 0xC0 and 0x40 are vendor requests to the device, in and out; request 1 reads or writes the
    // one-byte device ID.
    const UsbSetup read{0xC0, 1, 0, 0, 1};
    const UsbSetup write{0x40, 1, 0, 0, 1};
    EXPECT_EQ(drive.Control(read, {}), (Bytes{3}));
    EXPECT_EQ(drive.Control(write, {200}), Bytes{});
    EXPECT_EQ(drive.Control(read, {}), (Bytes{200}));
    EXPECT_EQ(saved, 200);
    // 0xA0 makes it a class request.
    EXPECT_FALSE(drive.Control(UsbSetup{0xC0, 2, 0, 0, 1}, {})) << "other vendor requests stall";
    EXPECT_FALSE(drive.Control(UsbSetup{0xA0, 1, 0, 0, 1}, {})) << "class requests stall";
}

// The noident fault leaves exactly the requests that identify a drive unanswered.
TEST(SimDriveTest, NoIdentLeavesTheIdAndStringRequestsUnanswered) {
    SimDrive drive = MakeDrive("id=3,fault=noident");
    const struct {
        const char* what;
        UsbSetup setup;
        bool answered;
    } cases[] = {
        {"device ID read", UsbSetup{0xC0, 1, 0, 0, 1}, false},
        {"device ID write", UsbSetup{0x40, 1, 0, 0, 1}, false},
        {"version string", veldrix::DescriptorSetup(3, 3, 0, 255), false},
        {"type string", veldrix::DescriptorSetup(3, 2, 0, 255), false},
        {"device descriptor", veldrix::DescriptorSetup(1, 0, 0, 18), true},
        {"configuration descriptor", veldrix::DescriptorSetup(2, 0, 0, 255), true},
        {"status", veldrix::DeviceStatusSetup(), true},
    };
    for (const auto& c : cases) EXPECT_EQ(drive.Answers(c.setup), c.answered) << c.what;
    // Faults() hands out the drive's settings by reference, so assigning defaults clears noident.
    drive.Faults() = FaultSettings{};
    EXPECT_TRUE(drive.Answers(UsbSetup{0xC0, 1, 0, 0, 1})) << "without the knob every request is answered";
}

TEST(SimDriveTest, CommandFramesAreAnsweredOnTheReplyPipeAndLogged) {
    // The process ID in the name keeps parallel runs from sharing one log file.
    const std::string path = testing::TempDir() + "frames-" + std::to_string(getpid());
    {
        FrameLog log;
        ASSERT_EQ(log.Open(path), "");
        // Both sets reply to frames on (0,1) but swap the other two pipes: QVE takes commands on
        // (0,2) and status on (0,0), and QVI the reverse.
        for (const char* set : {"QVE", "QVI"}) {
            SimDrive drive = MakeDrive(std::string("id=5,set=") + set, &log);
            const PipeAddress command{0, static_cast<uint8_t>(std::string(set) == "QVI" ? 0 : 2)};
            const PipeAddress status{0, static_cast<uint8_t>(std::string(set) == "QVI" ? 2 : 0)};
            EXPECT_FALSE(drive.Read({0, 1}, 12)) << "no reply before a frame";
            ASSERT_TRUE(drive.Write(command, {0x0B, 0xE8, 0x03, 0x00, 0x00}));
            // The 12-byte reply has two zero bytes, then the 5-byte frame, then zeros.
            EXPECT_EQ(drive.Read({0, 1}, 12), (Bytes{0, 0, 0x0B, 0xE8, 0x03, 0, 0, 0, 0, 0, 0, 0}));
            EXPECT_EQ(drive.Read(status, 4), (Bytes{0, 0, 0, 0}));
            ASSERT_TRUE(drive.Write(status, {0x99}));  // not the command pipe: not logged
        }
    }
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each drive logs its one command frame as a FormatLine line, the ID then the bytes; the
    // status writes are absent.
    EXPECT_EQ(all, "5 0B E8 03 00 00\n5 0B E8 03 00 00\n");
    std::remove(path.c_str());
}

TEST(SimDriveTest, FaultsShapeTheReads) {
    // short:4 caps each read at 4 bytes, so the 10 bytes written to (1,1) come back from (1,0) as
    // 4, 4 and 2.
    SimDrive drive = MakeDrive("fault=short:4");
    ASSERT_TRUE(drive.Write({1, 1}, Bytes(10, 7)));
    EXPECT_EQ(drive.Read({1, 0}, 64)->size(), 4u);
    EXPECT_EQ(drive.Read({1, 0}, 64)->size(), 4u);
    EXPECT_EQ(drive.Read({1, 0}, 64)->size(), 2u);
    drive.Faults().noReply = true;
    EXPECT_FALSE(drive.Read({0, 0}, 4));
    // removeAfter of 1 lets one transfer through: CountTransfer is true for it and false from the
    // next.
    drive.Faults().removeAfter = 1;
    EXPECT_TRUE(drive.CountTransfer());
    EXPECT_FALSE(drive.CountTransfer());
}

TEST(SimDriveTest, ResetDropsWhatWaits) {
    SimDrive drive = MakeDrive("id=1");
    ASSERT_TRUE(drive.Write({0, 2}, {0x21}));
    ASSERT_TRUE(drive.Write({0, 1}, {0x01}));
    // Reset must drop what the two writes left waiting, so no reply is read from (0,1).
    drive.Reset();
    EXPECT_FALSE(drive.Read({0, 1}, 12));
}

// The boot loader in front of the firmware, reached as the host does: the reply of a short
// command on (0,0), the firmware's frame replies on (0,1).
class LoaderInFrontTest : public testing::TestWithParam<const char*> {
protected:
    // Sends a 4-byte command starting with 0x7F on (0,2) and returns the first byte of its 4-byte
    // reply on (0,0), or 0 when none came. The loader answers 0xFF to enter (0x00) and to leave
    // (0x01).
    uint8_t ShortCommand(uint8_t code) {
        EXPECT_EQ(drive.Write({0, 2}, {0x7F, code, 0, 0}), 4u);
        const auto reply = drive.Read({0, 0}, 4);
        EXPECT_TRUE(reply && reply->size() == 4);
        return reply ? reply->front() : 0;
    }
    // The firmware takes frames on its set's command pipe and replies on (0,1).
    std::optional<Bytes> FirmwareReply(const Bytes& frame) {
        const PipeAddress command{0, static_cast<uint8_t>(std::string(GetParam()) == "QVI" ? 0 : 2)};
        EXPECT_TRUE(drive.Write(command, frame));
        return drive.Read({0, 1}, 12);
    }
    std::optional<Bytes> String3() { return drive.Control(veldrix::DescriptorSetup(3, 3, 0, 255), {}); }

    // The ver text, QV-1, is what the drive's flash starts with and what string 3 reads back.
    SimDrive drive = MakeDrive(std::string("ver=QV-1,set=") + GetParam());
};

TEST_P(LoaderInFrontTest, LoaderTakesItsTrafficAndGivesTheRestBack) {
    EXPECT_EQ(String3(), (Bytes{10, 3, 'Q', 0, 'V', 0, '-', 0, '1', 0})) << "factory version in the flash";
    // A 0x7F frame whose second byte is not the enter code still goes to the firmware, which
    // replies.
    ASSERT_TRUE(FirmwareReply({0x7F, 0x00, 0x01, 0x00})) << "not the enter command: the firmware's";
    ASSERT_EQ(ShortCommand(0x00), 0xFF);
    EXPECT_FALSE(drive.Write({0, 2}, {0x01, 0x02})) << "the loader stalls what it does not know";
    // Block write 0x02: address in bytes 2 to 4 with the high byte first, 0x000100 here, and the
    // length in byte 5. The data then goes to (1,1) and replaces the version text at 0x100.
    EXPECT_EQ(drive.Write({0, 2}, {0x7F, 0x02, 0x00, 0x01, 0x00, 4}), 6u);
    EXPECT_EQ(drive.Write({1, 1}, {'Q', 'V', '-', '2'}), 4u);
    EXPECT_TRUE(drive.Read({0, 0}, 4));
    EXPECT_EQ(ShortCommand(0x01), 0xFF) << "the answer to leave comes from the loader";
    EXPECT_EQ(FirmwareReply({0x21}).value_or(Bytes{}).size(), 12u) << "the firmware runs again";
    // String 3 now reads QV-2, so the version descriptor follows the flash.
    EXPECT_EQ(String3(), (Bytes{10, 3, 'Q', 0, 'V', 0, '-', 0, '2', 0}));
}

TEST_P(LoaderInFrontTest, RefusedEnterIsAnsweredByTheLoaderOnce) {
    drive.Loader().faults().refuseLoader = true;
    // A refused enter is answered with 0x00, and the drive stays out of the loader.
    EXPECT_EQ(ShortCommand(0x00), 0x00);
    EXPECT_FALSE(drive.Loader().InLoader());
    drive.Loader().faults().refuseLoader = false;
    EXPECT_EQ(ShortCommand(0x00), 0xFF) << "no stale answer of the refusal is left";
}

TEST_P(LoaderInFrontTest, PartOfABlockIsTakenWhenTheTransferFails) {
    // With failBlockTransfer at 1, the block's data write reports only 4 of its 8 bytes taken.
    drive.Loader().faults().failBlockTransfer = 1;
    ASSERT_EQ(ShortCommand(0x00), 0xFF);
    EXPECT_EQ(drive.Write({0, 2}, {0x7F, 0x02, 0x00, 0x00, 0x00, 8}), 6u);
    EXPECT_EQ(drive.Write({1, 1}, Bytes(8, 1)), 4u);
}

TEST_P(LoaderInFrontTest, ResetLeavesTheLoaderAndKeepsTheFlash) {
    ASSERT_EQ(ShortCommand(0x00), 0xFF);
    // One byte, 0x5A, at address 0x10.
    EXPECT_EQ(drive.Write({0, 2}, {0x7F, 0x02, 0x00, 0x00, 0x10, 1}), 6u);
    EXPECT_EQ(drive.Write({1, 1}, {0x5A}), 1u);
    drive.Reset();
    EXPECT_FALSE(drive.Loader().InLoader());
    EXPECT_FALSE(drive.Read({0, 1}, 12)) << "no loader status is left";
    EXPECT_EQ(drive.Loader().Flash()[0x10], 0x5A);
}

// Every loader test runs for QVE and for QVI, whose firmware command pipes differ.
INSTANTIATE_TEST_SUITE_P(CommandSets, LoaderInFrontTest, testing::Values("QVE", "QVI"));

TEST(SimDriveTest, FlashIsKeptInItsFileOnceTheLoaderIsLeft) {
    const std::string path = testing::TempDir() + "flash-" + std::to_string(getpid());
    {
        SimDrive drive = MakeDrive("ver=QV-1");
        // KeepFlashIn accepts a file that does not exist yet.
        ASSERT_EQ(drive.KeepFlashIn(path), "");
        // Commands are sent by hand: enter, write '9' at 0x103, the fourth byte of the version
        // text, and then leave, which writes the file.
        ASSERT_EQ(drive.Write({0, 2}, {0x7F, 0x00, 0x00, 0x00}), 4u);
        ASSERT_EQ(drive.Write({0, 2}, {0x7F, 0x02, 0x00, 0x01, 0x03, 1}), 6u);
        ASSERT_EQ(drive.Write({1, 1}, {'9'}), 1u);
        EXPECT_FALSE(std::ifstream(path)) << "not written while the loader runs";
        ASSERT_EQ(drive.Write({0, 2}, {0x7F, 0x01, 0x00, 0x00}), 4u);
        EXPECT_TRUE(std::ifstream(path));
    }
    SimDrive again = MakeDrive("ver=QV-1");
    ASSERT_EQ(again.KeepFlashIn(path), "");
    // A new drive loading the file reads QV-9 rather than its ver key.
    EXPECT_EQ(again.Loader().VersionText(), "QV-9");
    std::ofstream(path) << "short";
    EXPECT_NE(MakeDrive("id=1").KeepFlashIn(path), "") << "a file of another size is refused";
    std::remove(path.c_str());
}

TEST(FrameLogTest, FormatsIdAndUpperCaseHexPairs) {
    // The ID is decimal, the bytes are two uppercase hex digits each, and all are separated by
    // spaces; with no bytes only the ID remains.
    EXPECT_EQ(FrameLog::FormatLine(5, {0x0B, 0xE8, 0x03, 0x00, 0x00}), "5 0B E8 03 00 00");
    EXPECT_EQ(FrameLog::FormatLine(255, {0xAB}), "255 AB");
    EXPECT_EQ(FrameLog::FormatLine(0, {}), "0");
}

// StoredId gives -1 for a name never stored. The stored IDs, 0 included, reach the file, so a
// second StateFile loading the same path sees them.
TEST(StateFileTest, KeepsIdsAcrossLoads) {
    const std::string path = testing::TempDir() + "state-" + std::to_string(getpid());
    {
        StateFile state;
        ASSERT_EQ(state.Load(path), "");
        EXPECT_EQ(state.StoredId("a"), -1);
        ASSERT_EQ(state.Store("a", 200), "");
        ASSERT_EQ(state.Store("b", 0), "");
    }
    StateFile again;
    ASSERT_EQ(again.Load(path), "");
    EXPECT_EQ(again.StoredId("a"), 200);
    EXPECT_EQ(again.StoredId("b"), 0);
    // 300 does not fit the one-byte ID range, so Load fails.
    std::ofstream(path) << "a 300\n";
    EXPECT_NE(StateFile().Load(path), "") << "an ID out of range is refused";
    std::remove(path.c_str());
}

}  // namespace
}  // namespace drivesim
