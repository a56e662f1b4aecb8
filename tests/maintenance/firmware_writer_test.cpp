/*
 * Drives WriteFirmwareFile end to end against the boot loader model. The fixture stacks the model,
 * its pipes, a pipe link and a recording link, so each test can check the exact short commands and
 * block transfers, the flash left behind, the posted lines and the progress reports. Parameterised
 * suites cover how records become blocks, damaged files refused before anything is sent, verify
 * errors, failed transfers, and recovery by a later rewrite; loader faults and the recorder's
 * tamper hook inject the failures.
 */
#include "maintenance/firmware_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/clock.h"
#include "maintenance/maintenance_messages.h"
#include "sim/boot_loader.h"
#include "tests/maintenance/firmware_fakes.h"
#include "tests/maintenance/named_cases.h"
#include "tests/maintenance/srecord_writer.h"

namespace kestrin {
namespace {

using test_support::PrintTo;
using test_support::Pattern;
using test_support::WithVersionText;
using test_support::Segment;
using test_support::SRecordLayout;
using test_support::SRecordText;
namespace text = maintenance_text;
using Lines = std::vector<std::string>;

// Entering the loader, then preparing sectors 00, 08, 09, 0A and 0B with command 04, in this
// order; the sector tests below refuse one of them by number.
const Lines kEnterCalls{"7F 00 00", "7F 04 00", "7F 04 08", "7F 04 09", "7F 04 0A", "7F 04 0B"};
// Sent after a completed rewrite, and also when the rewrite stops before any sector was prepared.
const std::string kLeaveCall = "7F 01 00";

std::string WithBytes(const char* format, int bytes) {
    char line[128];
    std::snprintf(line, sizeof line, format, bytes);
    return line;
}

// The two closing lines: the byte count, then the completion or the failure message.
Lines Completed(int bytes) { return {WithBytes(text::kFinishedFormat, bytes), text::kCompletionMessage}; }
Lines Aborted(int bytes) { return {WithBytes(text::kAbortedFormat, bytes), text::kFailureMessage}; }

Lines Concat(Lines first, const Lines& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Every block written and then read back, in this order.
Lines BlockCalls(const std::vector<std::pair<uint32_t, size_t>>& blocks) {
    // For example {0x080, 128} adds "W 000080 128" and then "R 000080 128".
    Lines calls;
    for (const auto& [address, size] : blocks) {
        char line[32];
        std::snprintf(line, sizeof line, "%06X %zu", address, size);
        calls.push_back(std::string("W ") + line);
        calls.push_back(std::string("R ") + line);
    }
    return calls;
}

// Two upper-case hex digits per byte with no separator, so count bytes give 2 * count characters,
// as in a verify error's hex lines.
std::string HexLine(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
    std::string line;
    char pair[3];
    for (size_t i = from; i < from + count; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        line += pair;
    }
    return line;
}

class FirmwareRewriteTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so each layer of the link chain exists before the
    // one that refers to it, and the capture attaches to a channel already built.
    FirmwareRewriteTest() {
        options.progress = [this](const FirmwareProgress& p) { progress.push_back(p); };
    }

    FirmwareRewriteResult Rewrite(const std::string& contents) {
        // Every call overwrites the same firmware.mot, so a second Rewrite in one test sends the
        // new contents.
        return WriteFirmwareFile(recorder, channel, clock, folder.Write("firmware.mot", contents), options);
    }

    std::vector<uint8_t> Flash() const { return {loader.Flash().begin(), loader.Flash().end()}; }
    std::vector<uint8_t> FlashHolding(const std::vector<Segment>& image) const {
        // The whole default-size flash expected after writing `image`, gaps included, so a stray
        // write outside the image also fails the comparison.
        return test_support::MemoryImage(image, sim::BootLoader::kDefaultFlashSize);
    }

    // Only `lines` are posted: the drive was never touched, so neither abort nor failure message.
    void ExpectNothingSent(const Lines& lines) {
        EXPECT_TRUE(recorder.calls.empty());
        EXPECT_EQ(output.Lines(), lines);
        EXPECT_EQ(Flash(), FlashHolding({}));
    }

    test_support::TempFolder folder;
    sim::BootLoader loader;
    test_support::BootLoaderPipes pipes{loader};
    PipeFirmwareLink link{pipes};
    test_support::RecordingLink recorder{link};
    MessageChannel channel;
    Clock clock;
    test_support::OutputCapture output{channel};
    FirmwareRewriteOptions options;
    std::vector<FirmwareProgress> progress;
};

const std::vector<Segment> kImage512{{0x000000, Pattern(512, 1)}};

TEST_F(FirmwareRewriteTest, WritesEveryPageAsOneBlockAndVerifiesIt) {
    SRecordLayout layout;
    // Without a final line break, the last record must still be read.
    layout.finalLineBreak = false;
    const FirmwareRewriteResult result = Rewrite(SRecordText(kImage512, layout));

    EXPECT_EQ(result.outcome, FirmwareOutcome::kCompleted);
    EXPECT_EQ(result.bytesDone, 512);
    EXPECT_EQ(recorder.calls,
              Concat(Concat(kEnterCalls, BlockCalls({{0x000, 128}, {0x080, 128}, {0x100, 128}, {0x180, 128}})),
                     {kLeaveCall}));
    EXPECT_EQ(Flash(), FlashHolding(kImage512));
    EXPECT_EQ(output.Lines(), Completed(512));
    EXPECT_FALSE(loader.InLoader());
}

TEST_F(FirmwareRewriteTest, ProgressCountsTheRecordsTaken) {
    Rewrite(SRecordText(kImage512));
    // 512 bytes in 16-byte records give 32 records, and progress[k] counts the k records taken
    // before it: 16 * 100 / 512 = 3.125 shows as 3% and 496 * 100 / 512 = 96.875 as 96%, so the
    // percent is cut, not rounded.
    ASSERT_EQ(progress.size(), 33u);  // before each of the 32 records, and the final block
    EXPECT_EQ(progress[0].text, " 0% ( 0 bytes ) 転送完了");
    EXPECT_EQ(progress[1].text, " 3% ( 16 bytes ) 転送完了");
    EXPECT_EQ(progress[31].text, "96% ( 496 bytes ) 転送完了");
    // The final report has its own text, with no space before the closing parenthesis.
    EXPECT_EQ(progress[32].text, "100% ( 512 bytes) 転送完了");
    EXPECT_EQ(progress[32].percent, 100);
}

struct LayoutCase {
    const char* name;
    std::vector<Segment> image;
    size_t bytesPerRecord;
    std::vector<std::pair<uint32_t, size_t>> blocks;
};

class BlockLayoutTest : public FirmwareRewriteTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(BlockLayoutTest, EveryByteLandsAtItsOwnAddress) {
    const LayoutCase& layout = GetParam();
    SRecordLayout records;
    records.bytesPerRecord = layout.bytesPerRecord;
    EXPECT_EQ(Rewrite(SRecordText(layout.image, records)).outcome, FirmwareOutcome::kCompleted);

    EXPECT_EQ(recorder.calls, Concat(Concat(kEnterCalls, BlockCalls(layout.blocks)), {kLeaveCall}));
    EXPECT_EQ(Flash(), FlashHolding(layout.image));
}

// Records split where the address leaves a page or stops running on. 0x07A plus 16 bytes crosses
// 0x080, so 0x80 - 0x7A = 6 bytes go first, then 10. A gap or a step back inside a page starts a
// new block, and a first record outside page zero is preceded by an empty block at its address.
// 121-byte records from 0x050 give 48 bytes to the page end, a full 128, then 242 - 48 - 128 = 66.
INSTANTIATE_TEST_SUITE_P(
    Layouts, BlockLayoutTest,
    ::testing::Values(
        LayoutCase{"RecordsInTwoPages", {{0x000, Pattern(16, 2)}, {0x100, Pattern(16, 3)}}, 16,
                   {{0x000, 16}, {0x100, 16}}},
        LayoutCase{"RecordOverAPageEnd", {{0x07A, Pattern(16, 4)}}, 16, {{0x07A, 6}, {0x080, 10}}},
        LayoutCase{"GapInsideAPage", {{0x000, Pattern(16, 5)}, {0x040, Pattern(16, 6)}}, 16,
                   {{0x000, 16}, {0x040, 16}}},
        LayoutCase{"StepBackInsideAPage", {{0x040, Pattern(16, 7)}, {0x000, Pattern(16, 8)}}, 16,
                   {{0x040, 16}, {0x000, 16}}},
        LayoutCase{"FirstRecordOutsidePageZero", {{0x1000, Pattern(16, 9)}}, 16, {{0x1000, 0}, {0x1000, 16}}},
        LayoutCase{"RecordAfterAnotherPage", {{0x010, Pattern(16, 10)}, {0x1234, Pattern(16, 11)}}, 16,
                   {{0x010, 16}, {0x1234, 16}}},
        LayoutCase{"LongestRecordsOverPages", {{0x050, Pattern(242, 12)}}, 121,
                   {{0x050, 48}, {0x080, 128}, {0x100, 66}}}),
    test_support::CaseName());

// A file damaged in its second S2 record, between two good ones.
std::string FileDamagedBy(const std::string& badLine) {
    const std::vector<uint8_t> data = Pattern(16, 20);
    // The damaged record is the file's third line, after the S0 header, and is reported as "2
    // line".
    return "S0030000FC\r\n" + test_support::S2Line(0x00, data) + "\r\n" + badLine + "\r\n" +
           test_support::S2Line(0x20, data) + "\r\nS9030000FC\r\n";
}

struct DamageCase {
    const char* name;
    std::string badLine;
    std::string reported;
};

class DamagedFileTest : public FirmwareRewriteTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedFileTest, IsRefusedBeforeAnythingIsSent) {
    const FirmwareRewriteResult result = Rewrite(FileDamagedBy(GetParam().badLine));
    EXPECT_EQ(result.outcome, FirmwareOutcome::kRefused);
    ExpectNothingSent({GetParam().reported, text::kFileRefused});
}

std::string ChecksumDamaged() { return test_support::S2Line(0x10, Pattern(16, 20), 1); }
std::string CorrectSum() {
    const std::string line = test_support::S2Line(0x10, Pattern(16, 20));
    return line.substr(line.size() - 2);
}
std::string WithCharAt(std::string line, size_t pos, char c) {
    line[pos] = c;
    return line;
}

// The checksum case shifts the stored sum by one, so CAL carries the correct sum and SUM the one
// in the line. Position 12 lies in the data and becomes 'G'. Position 3 is the low digit of the
// count, 3 + 16 + 1 = 0x14 for 16 data bytes, which '5' raises past what the line holds. 122 data
// bytes exceed the 121 of the longest records. 0xFFFFF8 plus 16 bytes runs past 0xFFFFFF, the top
// of an S2 record's 24-bit address.
INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedFileTest,
    ::testing::Values(
        DamageCase{"Checksum", ChecksumDamaged(),
                   "SUMエラー 2 line(CAL:" + CorrectSum() + ",SUM:" +
                       ChecksumDamaged().substr(ChecksumDamaged().size() - 2) + ")"},
        DamageCase{"HexDigit", WithCharAt(test_support::S2Line(0x10, Pattern(16, 20)), 12, 'G'),
                   "FORMATエラー 2 line(HEX)"},
        DamageCase{"CountTooLarge", WithCharAt(test_support::S2Line(0x10, Pattern(16, 20)), 3, '5'),
                   "FORMATエラー 2 line(COUNT)"},
        DamageCase{"LineTooLong", test_support::S2Line(0x10, Pattern(122, 20)), "FORMATエラー 2 line(LENGTH)"},
        DamageCase{"PastTheAddressSpace", test_support::S2Line(0xFFFFF8, Pattern(16, 20)),
                   "FORMATエラー 2 line(ADRS)"}),
    test_support::CaseName());

TEST_F(FirmwareRewriteTest, FileWithoutDataIsRefusedAsEmpty) {
    // A header and end record only, an S2 record without data, and an empty file all count as
    // holding no data.
    for (const std::string& contents : {std::string("S0030000FC\r\nS9030000FC\r\n"),
                                       test_support::S2Line(0x100, {}) + "\r\n", std::string()}) {
        SCOPED_TRACE(contents);
        recorder.calls.clear();
        // A capture per pass, so each pass's lines are checked on their own.
        test_support::OutputCapture lines(channel);
        EXPECT_EQ(Rewrite(contents).outcome, FirmwareOutcome::kRefused);
        EXPECT_TRUE(recorder.calls.empty());
        EXPECT_EQ(lines.Lines(), (Lines{text::kEmptyFile, text::kFileRefused}));
    }
}

TEST_F(FirmwareRewriteTest, FileThatCannotBeOpenedIsRefused) {
    const std::filesystem::path missing = folder.File("missing.mot");
    EXPECT_EQ(WriteFirmwareFile(recorder, channel, clock, missing, options).outcome, FirmwareOutcome::kRefused);
    ExpectNothingSent({"ﾌｧｲﾙを開けません: " + missing.string(), text::kFileRefused});
}

TEST_F(FirmwareRewriteTest, RefusedWhileASequenceRuns) {
    // Each guard posts only its own message, without the refusal line that file errors add.
    options.sequenceRunning = [] { return true; };
    options.driveClaimed = [] { return false; };
    EXPECT_EQ(Rewrite(SRecordText(kImage512)).outcome, FirmwareOutcome::kRefused);
    ExpectNothingSent({text::kSequenceRunning});
}

TEST_F(FirmwareRewriteTest, RefusedWhileTheDriveIsClaimed) {
    options.sequenceRunning = [] { return false; };
    options.driveClaimed = [] { return true; };
    EXPECT_EQ(Rewrite(SRecordText(kImage512)).outcome, FirmwareOutcome::kRefused);
    ExpectNothingSent({text::kDriveClaimed});
}

TEST_F(FirmwareRewriteTest, DriveThatDoesNotEnterTheLoaderIsAFailure) {
    // The model answers the enter command with 00, which is reported with both the command and the
    // answer.
    loader.faults().refuseLoader = true;
    EXPECT_EQ(Rewrite(SRecordText(kImage512)).outcome, FirmwareOutcome::kFailed);
    EXPECT_EQ(recorder.calls, (Lines{"7F 00 00", kLeaveCall})) << "nothing erased: the loader is left";
    EXPECT_EQ(output.Lines(), Concat({"ﾌﾞｰﾄﾛｰﾀﾞｰ応答エラー (CMD:7F 00 00,ANS:00)"}, Aborted(0)));
    EXPECT_EQ(Flash(), FlashHolding({}));
}

TEST_F(FirmwareRewriteTest, FirstSectorRefusedLeavesTheLoaderWithTheFlashUntouched) {
    recorder.tamper = [](uint8_t code, uint8_t arg, ShortReply& reply, bool answered) {
        // Changes the answer to preparing sector 00 after the model replied, so the model itself
        // never refuses.
        if (code == kLoaderPrepareSector && arg == 0x00) reply[0] = 0xFF;
        return answered;
    };
    EXPECT_EQ(Rewrite(SRecordText(kImage512)).outcome, FirmwareOutcome::kFailed);
    EXPECT_EQ(recorder.calls, (Lines{"7F 00 00", "7F 04 00", kLeaveCall}));
    EXPECT_EQ(output.Lines(), Concat({"ﾌﾞｰﾄﾛｰﾀﾞｰ応答エラー (CMD:7F 04 00,ANS:FF)"}, Aborted(0)));
    EXPECT_FALSE(loader.InLoader()) << "the drive runs its firmware again";
}

TEST_F(FirmwareRewriteTest, SectorThatCannotBePreparedStopsBeforeAnyBlock) {
    recorder.tamper = [](uint8_t code, uint8_t arg, ShortReply& reply, bool answered) {
        // With sectors 00 and 08 already prepared, a refusal of 09 ends the rewrite inside the
        // loader.
        if (code == kLoaderPrepareSector && arg == 0x09) reply[0] = 0xFF;
        return answered;
    };
    EXPECT_EQ(Rewrite(SRecordText(kImage512)).outcome, FirmwareOutcome::kFailed);
    EXPECT_EQ(recorder.calls, Lines(kEnterCalls.begin(), kEnterCalls.begin() + 4)) << "two sectors erased: no leave";
    EXPECT_EQ(output.Lines(), Concat({"ﾌﾞｰﾄﾛｰﾀﾞｰ応答エラー (CMD:7F 04 09,ANS:FF)"}, Aborted(0)));
    EXPECT_TRUE(loader.InLoader());
}

TEST_F(FirmwareRewriteTest, SilentLoaderIsAFailure) {
    // A reply buffer left at 0 must not pass for a prepared sector.
    recorder.tamper = [](uint8_t code, uint8_t, ShortReply& reply, bool answered) {
        if (code != kLoaderPrepareSector) return answered;
        reply.fill(0);
        // Returning false makes the call count as unanswered, reported with the command alone
        // rather than with an answer.
        return false;
    };
    EXPECT_EQ(Rewrite(SRecordText(kImage512)).outcome, FirmwareOutcome::kFailed);
    EXPECT_EQ(recorder.calls, Lines(kEnterCalls.begin(), kEnterCalls.begin() + 2));
    EXPECT_EQ(output.Lines(), Concat({"ﾌﾞｰﾄﾛｰﾀﾞｰ応答なし (CMD:7F 04 00)"}, Aborted(0)));
}

struct VerifyCase {
    const char* name;
    uint32_t corruptAt;
    uint32_t blockStart;
    int bytesDone;
    bool finalBlock;  // reported with the bytes read back only
};

class VerifyErrorTest : public FirmwareRewriteTest, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(VerifyErrorTest, EndsTheRewriteWithBothBlocks) {
    const VerifyCase& c = GetParam();
    // The model flips the low bit of the byte at this address when it is read back, as
    // read[c.corruptAt] ^= 0x01 mirrors below.
    loader.faults().corruptReadBackAt = c.corruptAt;
    EXPECT_EQ(Rewrite(SRecordText(kImage512)).outcome, FirmwareOutcome::kFailed);

    const std::vector<uint8_t>& written = kImage512[0].bytes;
    std::vector<uint8_t> read = written;
    read[c.corruptAt] ^= 0x01;
    char verify[64];
    // The header is one posted line holding a CR LF and ending with a space; Size is the block
    // length in hex, 80h = 128.
    std::snprintf(verify, sizeof verify, "VERIFY ERROR \r\nADRS:%06Xh,Size:80h ", c.corruptAt);
    // Outside the final block, the block written and the block read back both follow the header;
    // in the final block only the read-back does.
    const Lines blocks = c.finalBlock ? Lines{verify, HexLine(read, c.blockStart, 128)}
                                      : Lines{verify, "-= SRC =-", HexLine(written, c.blockStart, 128), "-= DST =-",
                                              HexLine(read, c.blockStart, 128)};
    EXPECT_EQ(output.Lines(), Concat(blocks, Aborted(c.bytesDone)));
    // The failing read-back is the last transaction, with not even the leave command after it.
    EXPECT_EQ(recorder.calls.back(), BlockCalls({{c.blockStart, 128}}).back());
    EXPECT_TRUE(loader.InLoader()) << "a failed rewrite keeps the drive in its boot loader";
}

// A corrupt byte at either end of the block at 0x080 ends the rewrite with 256 bytes counted; one
// in the final block at 0x180 counts all 512.
INSTANTIATE_TEST_SUITE_P(Blocks, VerifyErrorTest,
                         ::testing::Values(VerifyCase{"FirstByteOfABlock", 0x080, 0x080, 256, false},
                                           VerifyCase{"LastByteOfABlock", 0x0FF, 0x080, 256, false},
                                           VerifyCase{"InsideTheFinalBlock", 0x1A5, 0x180, 512, true},
                                           VerifyCase{"LastByteOfTheImage", 0x1FF, 0x180, 512, true}),
    test_support::CaseName());

struct TransferCase {
    const char* name;
    int failingTransfer;  // block writes and reads counted together from 1
    const char* error;
    int bytesDone;
};

class FailedTransferTest : public FirmwareRewriteTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(FailedTransferTest, EndsTheRewriteWithTheSizes) {
    const TransferCase& c = GetParam();
    loader.faults().failBlockTransfer = c.failingTransfer;
    EXPECT_EQ(Rewrite(SRecordText(kImage512)).outcome, FirmwareOutcome::kFailed);
    // The sizes line holds the 128 bytes of the block and the 64 the model moved.
    EXPECT_EQ(output.Lines(), Concat({"src size = 128\r\ndst size = 64", c.error}, Aborted(c.bytesDone)));
    // The failing transfer is the last one recorded.
    EXPECT_EQ(recorder.calls.size(), kEnterCalls.size() + c.failingTransfer);
}

// Writes and reads are counted together from 1, so 1 and 2 are the first block's write and read,
// and 7 and 8 the fourth block's; the bytes counted include the failing block.
INSTANTIATE_TEST_SUITE_P(Transfers, FailedTransferTest,
                         ::testing::Values(TransferCase{"FirstWrite", 1, "Write Error!!", 128},
                                           TransferCase{"FirstRead", 2, "Read Error!!", 128},
                                           TransferCase{"FinalWrite", 7, "Write Error!!", 512},
                                           TransferCase{"FinalRead", 8, "Read Error!!", 512}),
    test_support::CaseName());

TEST_F(FirmwareRewriteTest, UnplugHalfWayFailsAndARewriteAfterReplugRecovers) {
    // The third block's write is the first to meet the unplugged drive, and it is reported without
    // the size lines.
    loader.faults().unplugAfterBlocks = 2;
    EXPECT_EQ(Rewrite(SRecordText(kImage512)).outcome, FirmwareOutcome::kFailed);
    EXPECT_TRUE(loader.Unplugged());
    EXPECT_EQ(output.Lines(), Concat({"Write Error!!"}, Aborted(256)));

    loader.Replug();
    // A fresh capture keeps the first run's lines out of this check.
    test_support::OutputCapture again(channel);
    EXPECT_EQ(Rewrite(SRecordText(kImage512)).outcome, FirmwareOutcome::kCompleted);
    EXPECT_EQ(again.Lines(), Completed(512));
    EXPECT_EQ(Flash(), FlashHolding(kImage512));
}

TEST_F(FirmwareRewriteTest, RewriteAfterAVerifyErrorRecovers) {
    loader.faults().corruptReadBackAt = 0x100;
    EXPECT_EQ(Rewrite(SRecordText(kImage512)).outcome, FirmwareOutcome::kFailed);
    // reset() empties the optional, so the second run sees no corruption.
    loader.faults().corruptReadBackAt.reset();
    EXPECT_EQ(Rewrite(SRecordText(kImage512)).outcome, FirmwareOutcome::kCompleted);
    EXPECT_EQ(Flash(), FlashHolding(kImage512));
}

TEST_F(FirmwareRewriteTest, DriveReportsTheVersionOfTheNewImage) {
    loader.StoreVersionText("QV-1.00");
    const std::string version = "QV-2.10";
    // The version text is placed inside the image, and after the rewrite the model reports the
    // text found there instead of the stored one.
    const std::vector<uint8_t> image = WithVersionText(Pattern(0x200, 30), version);
    EXPECT_EQ(Rewrite(SRecordText({{0, image}})).outcome, FirmwareOutcome::kCompleted);
    EXPECT_EQ(loader.VersionText(), version);
}

}  // namespace
}  // namespace kestrin
