// kestrin-cli flash and set-id against real veldrix-sim processes: the flash read back raw with
// ctl flash-dump, the boot loader's fault knobs, the device tree after the change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "maintenance/maintenance_messages.h"
#include "sim/boot_loader.h"
#include "tests/maintenance/firmware_fakes.h"
#include "tests/maintenance/named_cases.h"
#include "tests/maintenance/srecord_writer.h"
#include "tests/veldrix/sim_process.h"

namespace kestrin::test {
namespace {

using test_support::Pattern;
using test_support::WithVersionText;
using test_support::PrintTo;
using test_support::Segment;
namespace text = maintenance_text;
using Bytes = std::vector<uint8_t>;

// The name of the single drive, used in every control command.
constexpr const char* kDrive = "d5";

// The lines kestrin-cli prints for a posted text: its CR LF pairs end lines.
std::string Printed(const std::string& posted) {
    // Drops the CR of each CR LF pair and ends with a line feed: "a\r\nb" becomes "a\nb\n", and a
    // lone CR stays.
    std::string out;
    for (size_t i = 0; i < posted.size(); ++i)
        if (!(posted[i] == '\r' && i + 1 < posted.size() && posted[i + 1] == '\n')) out.push_back(posted[i]);
    return out + "\n";
}

std::string WithBytes(const char* format, int bytes) {
    char line[128];
    std::snprintf(line, sizeof line, format, bytes);
    return line;
}

// The two lines printed at the end of a failed rewrite, in the form the CLI prints them.
std::string Aborted(int bytes) { return Printed(WithBytes(text::kAbortedFormat, bytes)) + Printed(text::kFailureMessage); }
std::string Completed(int bytes) {
    return Printed(WithBytes(text::kFinishedFormat, bytes)) + Printed(text::kCompletionMessage);
}

bool Contains(const std::string& output, const std::string& part) { return output.find(part) != std::string::npos; }

// 512 bytes from 0 with the version text "QV-2.10" at 0x100, two records in one page with a gap
// between them, and a record in a page far away: 584 data bytes in 16-byte records.
std::vector<Segment> Image() {
    return {{0x0000, WithVersionText(Pattern(512, 1), "QV-2.10")},
            {0x0200, Pattern(16, 2)},
            {0x0240, Pattern(16, 3)},
            {0x1234, Pattern(40, 4)}};
}
// 512 + 16 + 16 + 40 = 584 data bytes of Image().
constexpr int kImageBytes = 584;

class MaintenanceCliTest : public testing::Test {
protected:
    // Starts one drive with ID 5 named kDrive.
    void StartDrive(const std::vector<std::string>& extra = {}) {
        // The command line gets one drive spec plus any `extra` options.
        sim_ = std::make_unique<SimProcess>(std::vector<std::string>{std::string("id=5,name=") + kDrive}, extra);
    }

    int Cli(const std::vector<std::string>& args, std::string* output) {
        // The output is cleared first so it holds only this run's text; the return value is the
        // program's exit status.
        std::vector<std::string> command{KESTRIN_CLI_PROGRAM};
        command.insert(command.end(), args.begin(), args.end());
        output->clear();
        return RunProgram(command, output);
    }

    int Flash(const std::string& contents, std::string* output, const char* name = "firmware.mot") {
        // --id picks the drive by its device ID, here 5.
        return Cli({"flash", "--id", "5", folder_.Write(name, contents).string()}, output);
    }

    Bytes FlashDump() {
        const auto file = folder_.File("dump.bin");
        // The control command dumps the raw flash into a file, which is read whole so the
        // comparison covers every byte.
        EXPECT_EQ(SimCtl(std::string("flash-dump ") + kDrive + " " + file.string()), 0);
        std::ifstream in(file, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::string List() {
        std::string output;
        EXPECT_EQ(Cli({"list"}, &output), 0);
        return output;
    }

    static Bytes FlashHolding(const std::vector<Segment>& image) {
        return test_support::MemoryImage(image, sim::BootLoader::kDefaultFlashSize);
    }

    test_support::TempFolder folder_;
    std::unique_ptr<SimProcess> sim_;
};

TEST_F(MaintenanceCliTest, RewriteLeavesExactlyTheImageAndTheTreeShowsItsVersion) {
    StartDrive();
    std::string output;
    EXPECT_EQ(Flash(test_support::SRecordText(Image()), &output), 0) << output;
    EXPECT_EQ(output, Completed(kImageBytes));
    EXPECT_EQ(FlashDump(), FlashHolding(Image()));
    // The list shows the version text read from the new image and the ID with three digits.
    EXPECT_TRUE(Contains(List(), "    QV-2.10 , ID : 005\n"));
}

// The hex lines of a verification error hold the blocks; the table leaves them empty.
std::string WithoutHexLines(const std::string& output) {
    std::string out;
    size_t start = 0;
    // A line counts as hex when it is non-empty and made only of hex digits; such lines become
    // empty but keep their place, so the line count stays the same.
    const auto hex = [](const std::string& line) {
        return !line.empty() && std::all_of(line.begin(), line.end(), [](unsigned char c) { return std::isxdigit(c); });
    };
    while (start < output.size()) {
        const size_t end = output.find('\n', start);
        const std::string line = output.substr(start, end - start);
        out += (hex(line) ? "" : line) + "\n";
        start = end + 1;
    }
    return out;
}

struct LoaderFault {
    const char* name;
    const char* knob;
    std::vector<std::string> lines;  // what comes before the abort line, hex lines left empty
    int bytesDone;
};

class LoaderFaultTest : public MaintenanceCliTest, public testing::WithParamInterface<LoaderFault> {};

TEST_P(LoaderFaultTest, EndsWithTheAbortLineAndARewriteAfterwardsRecovers) {
    const LoaderFault& fault = GetParam();
    StartDrive();
    ASSERT_EQ(SimCtl(std::string("loader ") + kDrive + " " + fault.knob), 0);
    const std::string image = test_support::SRecordText(Image());
    std::string output;
    // Exit status 1 marks a failed rewrite.
    EXPECT_EQ(Flash(image, &output), 1);
    std::string expected;
    for (const std::string& line : fault.lines) expected += Printed(line);
    expected += Aborted(fault.bytesDone);
    EXPECT_EQ(WithoutHexLines(output), expected);
    EXPECT_FALSE(Contains(output, Printed(text::kCompletionMessage)));

    // "none" clears the fault knob and "plug" brings an unplugged drive back; the same image must
    // then go through and leave the exact flash.
    ASSERT_EQ(SimCtl(std::string("loader ") + kDrive + " none"), 0);
    ASSERT_EQ(SimCtl(std::string("plug ") + kDrive), 0);
    EXPECT_EQ(Flash(image, &output), 0) << output;
    EXPECT_EQ(FlashDump(), FlashHolding(Image()));
}

// 0x85 lies in the block at 0x080, so 256 bytes are counted and both blocks are shown. 0x1240 lies
// in the final block, 40 = 0x28 bytes at 0x1234, so only the read-back follows the header.
// Transfers are counted from 1 with writes and reads together, so 3 and 4 are the second block's
// write and read.
INSTANTIATE_TEST_SUITE_P(
    Knobs, LoaderFaultTest,
    testing::Values(
        LoaderFault{"Refused", "refuse", {"ﾌﾞｰﾄﾛｰﾀﾞｰ応答エラー (CMD:7F 00 00,ANS:00)"}, 0},
        LoaderFault{"CorruptReadBack",
                    "corrupt:0x85",
                    {"VERIFY ERROR ", "ADRS:000085h,Size:80h ", "-= SRC =-", "", "-= DST =-", ""},
                    256},
        LoaderFault{"CorruptFinalBlock",
                    "corrupt:0x1240",
                    {"VERIFY ERROR ", "ADRS:001240h,Size:28h ", ""},  // the final block: read back only
                    kImageBytes},
        LoaderFault{"FailedBlockWrite", "failblock:3", {"src size = 128", "dst size = 64", "Write Error!!"}, 256},
        LoaderFault{"FailedReadBack", "failblock:4", {"src size = 128", "dst size = 64", "Read Error!!"}, 256},
        LoaderFault{"UnpluggedHalfWay", "unplug:2", {"Write Error!!"}, 256}),
    test_support::CaseName());

TEST_F(MaintenanceCliTest, VerificationErrorShowsTheBlockWrittenAndTheBlockReadBack) {
    StartDrive();
    ASSERT_EQ(SimCtl(std::string("loader ") + kDrive + " corrupt:0x80"), 0);
    std::string output;
    EXPECT_EQ(Flash(test_support::SRecordText(Image()), &output), 1);
    const Bytes bytes = Image()[0].bytes;
    std::string written, read;
    char pair[3];
    // Builds the two hex lines of the block at 0x080, which differ only in the low bit of its
    // first byte.
    for (size_t i = 0x80; i < 0x100; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        written += pair;
        std::snprintf(pair, sizeof pair, "%02X", i == 0x80 ? bytes[i] ^ 1 : bytes[i]);
        read += pair;
    }
    EXPECT_TRUE(Contains(output, "ADRS:000080h,Size:80h \n-= SRC =-\n" + written + "\n-= DST =-\n" + read + "\n"))
        << output;
}

TEST_F(MaintenanceCliTest, DamagedFileIsRefusedBeforeTheDriveHearsAnything) {
    const auto frames = folder_.File("frames.log");
    StartDrive({"--frame-log", frames.string()});
    // Taken before the rewrite, so the flash can be compared with its factory contents afterwards.
    const Bytes factory = FlashDump();
    const Bytes data = Pattern(16, 7);
    const std::string damaged = test_support::S2Line(0x00, data) + "\r\n" + test_support::S2Line(0x10, data) + "\r\n" +
                                test_support::S2Line(0x20, data, 1) + "\r\n" + test_support::S2Line(0x30, data) + "\r\n";
    std::string output;
    EXPECT_EQ(Flash(damaged, &output), 1);
    // sum(0) gives the correct checksum and sum(1) the one in the damaged line.
    const auto sum = [&data](int delta) {
        const std::string line = test_support::S2Line(0x20, data, delta);
        return line.substr(line.size() - 2);
    };
    EXPECT_TRUE(Contains(output, "SUMエラー 3 line(CAL:" + sum(0) + ",SUM:" + sum(1) + ")\n")) << output;
    EXPECT_TRUE(Contains(output, Printed(text::kFileRefused))) << output;
    EXPECT_FALSE(Contains(output, Printed(text::kFailureMessage))) << "the drive was never touched";
    EXPECT_EQ(FlashDump(), factory);
    std::ifstream log(frames);
    // An empty frame log shows that no command reached the drive.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>()), "")
        << "no command reached the drive";
}

TEST_F(MaintenanceCliTest, BadArgumentsAreRefusedAsUsageErrors) {
    StartDrive();
    const std::string image = test_support::SRecordText(Image());
    const std::string upper = folder_.Write("firmware.MOT", image).string();
    const std::string good = folder_.Write("firmware.mot", image).string();
    // An upper-case .MOT extension, IDs outside 0 to 255, trailing letters and a non-numeric drive
    // ID are each refused.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"flash", "--id", "5", upper}, text::kRewriteWrongExtension},
        {{"flash", "--id", "256", good}, text::kIdOutOfRange},
        {{"set-id", "--id", "5", "256"}, text::kIdOutOfRange},
        {{"set-id", "--id", "5", "-1"}, text::kIdOutOfRange},
        {{"set-id", "--id", "5", "12a"}, text::kIdOutOfRange},
        {{"set-id", "--id", "x", "12"}, text::kIdOutOfRange},
    };
    for (const auto& c : cases) {
        std::string output;
        // Usage errors exit with status 2.
        EXPECT_EQ(Cli(c.args, &output), 2) << c.args.back();
        EXPECT_TRUE(Contains(output, c.message)) << output;
    }
    // The first flash byte is still 0xFF, and the list still shows ID 005.
    EXPECT_EQ(FlashDump()[0], 0xFF) << "nothing was written";
    EXPECT_TRUE(Contains(List(), "ID : 005\n"));
}

TEST_F(MaintenanceCliTest, SetIdWritesOnlyAChangeAndTheRebuiltTreeShowsIt) {
    StartDrive();
    std::string output;
    // The same ID is reported unchanged and nothing is written.
    EXPECT_EQ(Cli({"set-id", "--id", "5", "5"}, &output), 0);
    EXPECT_EQ(output, "device ID 5 unchanged\n");
    EXPECT_EQ(Cli({"set-id", "--id", "5", "12"}, &output), 0);
    EXPECT_EQ(output, "device ID 5 set to 12\n");
    EXPECT_TRUE(Contains(List(), "    QVE Ver1.00 , ID : 012\n"));
    // After the change, the drive answers only to 12, so --id 5 finds no drive.
    EXPECT_EQ(Cli({"set-id", "--id", "5", "13"}, &output), 1) << "no drive has ID 5 any more";
}

TEST_F(MaintenanceCliTest, NoDriveWithTheIdIsAFailure) {
    StartDrive();
    std::string output;
    // This call also writes f.mot, which the next flash reuses.
    EXPECT_EQ(Flash(test_support::SRecordText(Image()), &output, "f.mot"), 0);
    EXPECT_EQ(Cli({"flash", "--id", "9", folder_.File("f.mot").string()}, &output), 1);
    EXPECT_TRUE(Contains(output, "no drive with device ID 9")) << output;
}

TEST_F(MaintenanceCliTest, StateFileKeepsTheFlashAcrossARestart) {
    const auto state = folder_.File("state");
    StartDrive({"--state", state.string()});
    std::string output;
    ASSERT_EQ(Flash(test_support::SRecordText(Image()), &output), 0) << output;
    sim_->Stop();
    // The second process starts from the same state file, so its flash and the version in the list
    // come from the first run.
    StartDrive({"--state", state.string()});
    EXPECT_EQ(FlashDump(), FlashHolding(Image()));
    EXPECT_TRUE(Contains(List(), "    QV-2.10 , ID : 005\n"));
}

TEST_F(MaintenanceCliTest, PrivateSimulatedDriveCanBeRewritten) {
    std::string output;
    // --simulate describes the drive with id=3 for this run only; no separate simulator process is
    // started.
    EXPECT_EQ(Cli({"flash", "--simulate", "id=3", "--id", "3",
                   folder_.Write("f.mot", test_support::SRecordText(Image())).string()},
                  &output),
              0);
    EXPECT_EQ(output, Completed(kImageBytes));
}

}  // namespace
}  // namespace kestrin::test

int main(int argc, char** argv) { return kestrin::test::PrivateSimMain(argc, argv); }
