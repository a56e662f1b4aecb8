/*
 * Checks the S2 record parser line by line, then the whole-file scan built on it, the refusals to
 * open, and the extension test. Lines come from the test writer, so their checksums are right
 * unless a case damages one on purpose. Literal lines cover malformed input the writer cannot
 * produce. Each parameter case is printed and named by its own name.
 */
#include "maintenance/srecord.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>

#include "tests/maintenance/named_cases.h"
#include "tests/maintenance/srecord_writer.h"

namespace kestrin {
namespace {

using test_support::PrintTo;
using test_support::Pattern;
using test_support::S2Line;

// One parser case: the line handed to ParseS2Line and the single fault it must report, kNone for a
// line that parses.
struct LineCase {
    const char* name;
    std::string line;
    S2Fault fault;
};

class S2LineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(S2LineTest, FindsWhatIsWrong) { EXPECT_EQ(ParseS2Line(GetParam().line).fault, GetParam().fault); }

// Lower-cases every hex digit but puts back the upper-case record type, so only the digits' case
// differs from a valid line: S2 stays S2 while ABCD becomes abcd.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    text[0] = 'S';
    return text;
}

// Boundary pairs: kMaxS2Count - 4 data bytes give a count of exactly kMaxS2Count, since three
// address bytes and the checksum make up the rest, and one byte more is kLineLength. At 0xFFFFFF
// one byte fits, but a second would land at 0x1000000, past 24 bits. CountLongerThanLine claims
// 0x0A bytes after the count while only nine follow.
INSTANTIATE_TEST_SUITE_P(
    Lines, S2LineTest,
    ::testing::Values(
        LineCase{"Valid", S2Line(0x123456, Pattern(16, 1)), S2Fault::kNone},
        LineCase{"LowerCaseDigits", Lower(S2Line(0x00ABCD, Pattern(16, 1))), S2Fault::kNone},
        LineCase{"CrLfAndTrailingBlanks", S2Line(0x10, Pattern(4, 1)) + " \t\r\n", S2Fault::kNone},
        LineCase{"NoDataBytes", S2Line(0x10, {}), S2Fault::kNone},
        LineCase{"LongestRecord", S2Line(0x10, Pattern(kMaxS2Count - 4, 1)), S2Fault::kNone},
        LineCase{"OneByteTooLong", S2Line(0x10, Pattern(kMaxS2Count - 3, 1)), S2Fault::kLineLength},
        LineCase{"LastAddress", S2Line(0xFFFFFF, Pattern(1, 1)), S2Fault::kNone},
        LineCase{"PastTheLastAddress", S2Line(0xFFFFFF, Pattern(2, 1)), S2Fault::kAddressRange},
        LineCase{"Checksum", S2Line(0x10, Pattern(8, 1), -1), S2Fault::kChecksum},
        LineCase{"HexDigit", "S2080000100102030XE0", S2Fault::kHexDigit},
        LineCase{"OddDigitCount", S2Line(0x10, Pattern(4, 1)) + "0", S2Fault::kCount},
        LineCase{"CountBelowFour", "S203000000FC", S2Fault::kCount},
        LineCase{"CountLongerThanLine", "S20A0000100102030405DA", S2Fault::kCount},
        LineCase{"OnlyTheType", "S2", S2Fault::kCount}),
    test_support::CaseName());

// Worked checksum: 08+00+12+34+01+02+03+04 sum to 0x58, whose complement is 0xA7. Ending the same
// line with A8 keeps computedSum at 0xA7 and reports the file's 0xA8 beside it.
TEST(S2Line, TakesAddressDataAndBothSums) {
    const S2LineResult parsed = ParseS2Line("S20800123401020304A7");
    EXPECT_EQ(parsed.record.address, 0x001234u);
    EXPECT_EQ(parsed.record.data, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(parsed.computedSum, 0xA7);

    const S2LineResult damaged = ParseS2Line("S20800123401020304A8");
    EXPECT_EQ(damaged.fault, S2Fault::kChecksum);
    EXPECT_EQ(damaged.computedSum, 0xA7);
    EXPECT_EQ(damaged.fileSum, 0xA8);
}

// Runs ScanFirmwareText over in-memory text, so no file is needed.
FirmwareFileScan Scan(const std::string& text) {
    std::istringstream in(text);
    return ScanFirmwareText(in);
}

// Only S2 records reach the image: the S0, S1, S8 and S9 lines and the empty line are skipped, and
// total counts data bytes, 3 + 5 = 8.
TEST(FirmwareFile, OtherRecordsAndBlankLinesArePassedOver) {
    const std::string text = "S00600004844521B\n\n" + S2Line(0x10, Pattern(3, 1)) + "\nS1070000010203F2\n" +
                             S2Line(0x20, Pattern(5, 2)) + "\nS804000000FB\nS9030000FC";
    const FirmwareFileScan scan = Scan(text);
    ASSERT_EQ(scan.status, FirmwareFileStatus::kOk);
    ASSERT_EQ(scan.image.records.size(), 2u);
    EXPECT_EQ(scan.image.records[1].address, 0x20u);
    EXPECT_EQ(scan.image.records[1].data, Pattern(5, 2));
    EXPECT_EQ(scan.image.total, 8u);
}

// Six bytes, not nine: a final line without a line break must not be taken twice.
TEST(FirmwareFile, LastLineWithoutLineBreakIsReadOnce) {
    const FirmwareFileScan scan = Scan(S2Line(0x10, Pattern(3, 1)) + "\r\n" + S2Line(0x13, Pattern(3, 2)));
    ASSERT_EQ(scan.image.records.size(), 2u);
    EXPECT_EQ(scan.image.total, 6u);
}

// The S0 header is not counted, so the second S2 line is record 2. Its checksum was raised by 5,
// which the byte difference of the two sums shows after wrapping.
TEST(FirmwareFile, DamagedRecordIsNumberedAmongTheS2Records) {
    const std::string text = "S00600004844521B\n" + S2Line(0x10, Pattern(3, 1)) + "\n" +
                             S2Line(0x13, Pattern(3, 2), 5) + "\n" + S2Line(0x16, Pattern(3, 3)) + "\n";
    const FirmwareFileScan scan = Scan(text);
    EXPECT_EQ(scan.status, FirmwareFileStatus::kDamaged);
    EXPECT_EQ(scan.recordNumber, 2);
    EXPECT_EQ(static_cast<uint8_t>(scan.fileSum - scan.computedSum), 5);
    char expected[64];
    // DamagedRecordLine must print the record number and both sums as two upper-case hex digits
    // each.
    std::snprintf(expected, sizeof expected, "SUMエラー 2 line(CAL:%02X,SUM:%02X)", scan.computedSum, scan.fileSum);
    EXPECT_EQ(DamagedRecordLine(scan), expected);
}

TEST(FirmwareFile, MissingFileAndFolderCannotBeOpened) {
    EXPECT_EQ(ScanFirmwareFile("/nonexistent/firmware.mot").status, FirmwareFileStatus::kCannotOpen);
    EXPECT_EQ(ScanFirmwareFile(std::filesystem::temp_directory_path()).status, FirmwareFileStatus::kCannotOpen);
    // A FIFO without a writer is refused at once instead of blocking the rewrite in open().
    const std::filesystem::path fifo = std::filesystem::temp_directory_path() / ("kestrin_srecord_fifo_" + std::to_string(::getpid()) + ".mot");
    // The FIFO name carries the process id, so concurrent runs do not share it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ScanFirmwareFile(fifo).status, FirmwareFileStatus::kCannotOpen);
    std::filesystem::remove(fifo);
}

// The check is case-sensitive and looks only at the end of the whole path, so a .mot folder or a
// .mot.bak file fails.
TEST(FirmwareFile, OnlyTheLowerCaseMotExtensionPasses) {
    EXPECT_TRUE(HasFirmwareExtension("/drives/qv/firmware.mot"));
    EXPECT_TRUE(HasFirmwareExtension("a.b.mot"));
    EXPECT_FALSE(HasFirmwareExtension("firmware.MOT"));
    EXPECT_FALSE(HasFirmwareExtension("firmware.Mot"));
    EXPECT_FALSE(HasFirmwareExtension("firmware.mot.bak"));
    EXPECT_FALSE(HasFirmwareExtension("firmware.motx"));
    EXPECT_FALSE(HasFirmwareExtension("mot"));
    EXPECT_FALSE(HasFirmwareExtension("dir.mot/firmware"));
}

}  // namespace
}  // namespace kestrin
