// The device built-ins' argument handling, status words and texts, and a run that STOP and closing
// still end while a drive does not answer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/run_control.h"
#include "app/sequence_document.h"
#include "device/protocol.h"
#include "tests/device/drive_fixture.h"
#include "veldrix/veldrix.h"

namespace kestrin::test {
namespace {

using Lines = std::vector<std::string>;
using BuiltinsTest = DriveFixture;

// Each case checks the value returned and how many arguments were consumed. The call stops at the
// first argument that settles the outcome: an ID of -1 or an absent drive takes one, a refused or
// fixed code takes two, and a full write takes all four.
TEST_F(BuiltinsTest, ArgumentsAreEvaluatedOnlyAsFarAsTheCallGoes) {
    // Drive 5 speaks motor set QVA and drive 6 sensor set SNS, so sensor words can be tried both
    // in a motor set and in a sensor set.
    StartDrives({"id=5,set=QVA", "id=6,set=SNS"});
    const struct {
        const char* what;
        int set;
        std::initializer_list<double> args;
        bool read;
        bool sensor;
        double result;
        // How many arguments the ListArguments reports as taken after the call.
        size_t taken;
    } cases[] = {
        {"device ID -1", frames::kQVA, {-1, 0x0B, 1, 2}, false, false, -1, 1},
        {"device ID -1, read", frames::kQVA, {-1, 0x0B, 1}, true, false, -1, 1},
        {"no such drive: the code is not evaluated", frames::kQVA, {9, 0x0B, 1, 2}, false, false, -1, 1},
        {"refused code: a1 and a2 are not", frames::kQVA, {5, 0x49, 1, 2}, false, false, -1, 2},
        {"fixed command's code", frames::kQVA, {5, 0x27, 1, 2}, false, false, 0, 2},
        {"fixed command's code, read", frames::kQVA, {5, 0x25, 1}, true, false, 0, 2},
        {"a write evaluates a1 and a2", frames::kQVA, {5, 0x0C, 1, 2}, false, false, 2, 4},
        {"a read evaluates a1", frames::kQVA, {5, 0x0C, 1}, true, false, 18, 3},
        {"sensor word in a motor set", frames::kQVA, {5, 0x01, 1, 2}, false, true, -1, 1},
        {"sensor read in a motor set", frames::kQVA, {5, 0x01, 1}, true, true, -1, 1},
        {"sensor write", frames::kSNS, {6, 0x01, 9, 2}, false, true, 2, 4},
        {"0x25 is no fixed command in a sensor set", frames::kSNS, {6, 0x25, 0}, true, true, -1, 3},
    };
    // The active command set is switched for each case, because whether a code is refused, fixed
    // or sent depends on it.
    for (const auto& c : cases) {
        session_.commandSet = c.set;
        ListArguments args(c.args);
        // The sensor flag chooses the sensor-word variant of the same built-in.
        const double result = c.read ? ReadDeviceCommand(in_, args, c.sensor) : WriteDeviceCommand(in_, args, c.sensor);
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(args.Taken(), c.taken) << c.what;
    }
    // Only four cases reach a drive. A write of 0x0C sends a1 as one byte, and a read sets bit
    // 0x80, so 0x0C becomes 8C and 0x25 becomes A5. The last sensor read still returns -1 after
    // its frame.
    EXPECT_EQ(NewFrames(), (Lines{"5 0C 01", "5 8C", "6 01 09", "6 A5"}));
}

TEST_F(BuiltinsTest, StatusWordsGiveEitherPair) {
    StartDrives({"id=5,set=QVE"});
    session_.commandSet = frames::kQVE;
    ASSERT_EQ(SendCode(session_, 5, 0x1B), 0);  // a code this drive does not take: command status 1
    ASSERT_EQ(SendCode(session_, 5, 0x20), 0);
    // The second argument chooses which status pair is stored. Both calls return 4, but cmdStatus
    // is the 1 left by the refused code with selector 1 and 0 with selector 0.
    ListArguments second{5, 1};
    EXPECT_EQ(ReadDeviceStatus(in_, second), 4);
    EXPECT_EQ(data_.cmdStatus, 1) << "bytes 2 and 3";
    EXPECT_EQ(data_.sysStatus, 4);
    ListArguments first{5, 0};
    EXPECT_EQ(ReadDeviceStatus(in_, first), 4);
    EXPECT_EQ(data_.cmdStatus, 0);
    // An ID of -1 ends the call after one argument, so the selector is never read.
    ListArguments none{-1, 1};
    EXPECT_EQ(ReadDeviceStatus(in_, none), -1);
    EXPECT_EQ(none.Taken(), 1u);
    ListArguments absent{9, 1};
    EXPECT_EQ(ReadDeviceStatus(in_, absent), -1);
}

// In CP932 each half-width katakana is one byte and each full-width character is two. The type
// text is 4 bytes, and the version is 3×2 plus 5 for " Ver1", which makes 11.
TEST_F(BuiltinsTest, TypeAndVersionTextsAreCopiedWithTheirLengthInBytes) {
    StartDrives({"id=5,set=QVE,type=ｻｰﾎﾞ,ver=サーボ Ver1"});
    ListArguments type{5}, ver{5}, absent{9};
    EXPECT_EQ(GetDeviceText(in_, type, false), 4);
    EXPECT_EQ(data_.deviceType, "ｻｰﾎﾞ");
    EXPECT_EQ(GetDeviceText(in_, ver, true), 11) << "CP932 bytes";
    EXPECT_EQ(data_.deviceVer, "サーボ Ver1");
    // An absent drive returns -1 and leaves the previously copied text in place.
    EXPECT_EQ(GetDeviceText(in_, absent, false), -1);
    EXPECT_EQ(data_.deviceType, "ｻｰﾎﾞ") << "kept";
}

// A run that reads a drive which does not answer, under the library's default timeout.
class StoppedRunTest : public DriveFixture {
protected:
    // The drive never replies and the transfer timeout is set to 20000, far beyond the 3-second
    // limits in the tests. An ended run therefore shows that STOP or closing interrupted a pending
    // read rather than waited it out.
    void SetUp() override {
        DriveFixture::SetUp();
        StartDrives({"id=5,set=QVE,fault=noreply"});
        VELDRIX_SetTransferTimeout(20000);
        // The process ID in the file name keeps concurrent test processes from sharing one
        // sequence file.
        path_ = SimFolder() + "/mute-" + std::to_string(getpid()) + ".seq";
        // The sequence loops over a read of code 0C on the mute drive, so the run stays blocked
        // inside the transfer.
        std::ofstream(path_) << "CMDQVE;\nstart;\nint r;\nloop (1);\n  r = read_mot_cmd(5, &0C, 0);\nendloop;\nend;\n";
        control_.Start();
        ASSERT_TRUE(document_.Open(path_));
    }
    void TearDown() override {
        control_.Exit();
        std::remove(path_.c_str());
        DriveFixture::TearDown();
    }

    // Declared before document_, so it is constructed first; document_ takes it by reference.
    RunControl control_{in_};
    SequenceDocument document_{in_, control_};
    std::string path_;
};

TEST_F(StoppedRunTest, StopEndsTheRun) {
    ASSERT_FALSE(control_.Go());
    // After 200 ms the run must still be busy, which shows it is stuck on the unanswered read.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(control_.Busy());
    const auto start = std::chrono::steady_clock::now();
    control_.Stop();
    // The run must become idle within 3 seconds of Stop, far below the transfer timeout.
    EXPECT_TRUE(control_.WaitUntilIdle(3000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(StoppedRunTest, ClosingEndsTheInterpreterThread) {
    ASSERT_FALSE(control_.Go());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    // Exit has to end the blocked interpreter thread, not just wait for the read to time out.
    control_.Exit();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

}  // namespace
}  // namespace kestrin::test
