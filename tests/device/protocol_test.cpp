// The transport against simulated drives: pipe roles, fixed commands, memory reads, bulk words, the
// idle wait, and transfers that end when a drive stops answering or the run is stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/clock.h"
#include "device/device_list.h"
#include "device/protocol.h"
#include "tests/device/drive_fixture.h"
#include "veldrix/veldrix.h"

namespace kestrin::test {
namespace {

using Lines = std::vector<std::string>;
using SteadyClock = std::chrono::steady_clock;

// Wall time since start in seconds, used to bound how long a wait or a failure took.
double SecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// Raises the run's stop flag after `ms` from another thread, as STOP does.
class StopLater {
public:
    // The thread captures the session by reference, so the session must outlive this object; the
    // destructor joins, so leaving the enclosing scope waits until the flag has been set.
    StopLater(DriveSession& session, int ms)
        : thread_([&session, ms] {
              std::this_thread::sleep_for(std::chrono::milliseconds(ms));
              session.abortWaits = 1;
          }) {}
    ~StopLater() { thread_.join(); }

private:
    std::thread thread_;
};

using ProtocolTest = DriveFixture;

// With the command set at QVI the write is answered and logged, and the status read returns all
// zeros after 0x20. With the set at QVE, the transport assigns the pipes the other way round for
// the same drive, so the write waits out the 300 ms timeout, fails, and nothing is logged.
TEST_F(ProtocolTest, CommandSetQviSwapsTheCommandAndStatusPipes) {
    StartDrives({"id=5,set=QVI"});
    VELDRIX_SetTransferTimeout(300);
    session_.commandSet = frames::kQVI;
    Frame frame{0x20};
    EXPECT_EQ(SendWriteFrame(session_, 5, frame, 1), 0);
    EXPECT_EQ(NewFrames(), Lines{"5 20"});
    StatusWord word{9, 9, 9, 9};
    EXPECT_EQ(ReadStatusWord(session_, 5, word), 0);
    EXPECT_EQ(word, (StatusWord{0, 0, 0, 0}));  // 0x20 switched the servo off

    session_.commandSet = frames::kQVE;  // the QVI drive takes pipe 2 for its status pipe
    EXPECT_EQ(SendWriteFrame(session_, 5, frame, 1), -1) << "no reply comes";
    EXPECT_EQ(NewFrames(), Lines{});
}

TEST_F(ProtocolTest, FixedCommandsSendTheirFramesAndReadTheirValues) {
    StartDrives({"id=5,set=QVE"});
    session_.commandSet = frames::kQVE;
    EXPECT_EQ(SendCode(session_, 5, 0x20), 0);
    EXPECT_EQ(SendCodeByte(session_, 5, kCodeTraceControl, 3), 0);
    EXPECT_EQ(SendCodeBytes(session_, 5, 0x17, 0, 1), 0);
    EXPECT_EQ(SendCodeCount(session_, 5, kCodeTraceLength, 0x1234), 0);
    EXPECT_EQ(SendCodeCount(session_, 5, kCodeInjectionCount, 40), 0);
    EXPECT_EQ(SendCode(session_, 5, kCodeEndOfTrace), 0);
    EXPECT_EQ(SendCodeByte(session_, 5, SwitchCode(session_.commandSet), 1), 0);
    EXPECT_EQ(WriteReference(session_, 5, -2), 0);
    EXPECT_EQ(WriteParameter16(session_, 5, 0x41, -3), 0);
    EXPECT_EQ(WriteParameter32(session_, 5, 0x07, 0x3FC00000), 0);
    // Counts are two bytes little-endian (0x1234 as 34 12, 40 as 28 00), the reference -2 goes out
    // as four bytes FE FF FF FF, and the 16-bit parameter -3 goes out as FD FF followed by two
    // zero bytes.
    EXPECT_EQ(NewFrames(), (Lines{"5 20", "5 12 03", "5 17 00 01", "5 26 34 12", "5 27 28 00", "5 25", "5 2F 01",
                                  "5 0B FE FF FF FF", "5 41 FD FF 00 00", "5 07 00 00 C0 3F"}));

    int32_t reference = 0, p32 = 0;
    int16_t p16 = 0;
    EXPECT_EQ(ReadReference(session_, 5, reference), 0);
    EXPECT_EQ(ReadParameter16(session_, 5, 0x41, p16), 0);
    EXPECT_EQ(ReadParameter32(session_, 5, 0x07, p32), 0);
    // Each read sends only its code with bit 7 set, and the values come back as written, the
    // 16-bit -3 sign-extended into p16.
    EXPECT_EQ(NewFrames(), (Lines{"5 8B", "5 C1", "5 87"}));
    EXPECT_EQ(reference, -2);
    EXPECT_EQ(p16, -3);
    EXPECT_EQ(p32, 0x3FC00000) << "the float's bits come back";
    EXPECT_EQ(SwitchCode(frames::kQVA), 0x36);
    EXPECT_EQ(SwitchCode(frames::kQVI), 0x36);
}

// The drive's default period reads as 0.0001 s; the byte 0xF6 is -10 as a signed byte, and -10 ×
// 10 µs is -0.0001 s. An ID with no drive fails and leaves the output as it was.
TEST_F(ProtocolTest, SamplePeriodIsASignedByteInTenMicrosecondUnits) {
    StartDrives({"id=5,set=QVE"});
    session_.commandSet = frames::kQVE;
    double period = 1;
    EXPECT_EQ(ReadSamplePeriod(session_, 5, period), 0);
    EXPECT_DOUBLE_EQ(period, 0.0001);
    ASSERT_EQ(SendCodeByte(session_, 5, kCodeSamplePeriod, 0xF6), 0);
    EXPECT_EQ(ReadSamplePeriod(session_, 5, period), 0);
    EXPECT_DOUBLE_EQ(period, -0.0001);
    EXPECT_EQ(ReadSamplePeriod(session_, 99, period), -1);
    EXPECT_DOUBLE_EQ(period, -0.0001) << "left as it was";
}

TEST_F(ProtocolTest, MemoryReadsUseTheSetsCodeAndByteTwo) {
    StartDrives({"id=5,set=QVA", "id=6,set=QVE"});
    session_.commandSet = frames::kQVA;
    // The QVA memory write stores the value's low byte 0x34 at the address, which the QVA read
    // then returns.
    ASSERT_EQ(Write({5, 0x3B, 0xFFB1C0, 0x1234}), 2);
    uint16_t value = 0;
    EXPECT_EQ(ReadDriveMemory(session_, 5, 0xFFB1C0, value), 0);
    EXPECT_EQ(value, 0x34);
    session_.commandSet = frames::kQVE;
    // For the same address the QVE drive is read with code B3 instead of BB and answers 0.
    EXPECT_EQ(ReadDriveMemory(session_, 6, 0xFFB1C0, value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(NewFrames(), (Lines{"5 3B C0 B1 FF 34 12", "5 BB C0 B1 FF", "6 B3 C0 B1 FF"}));
}

TEST_F(ProtocolTest, BulkWordsMoveInTransfersOfUpTo65536Bytes) {
    // Byte counts are split into 65536-byte transfers and a remainder: 65552 gives 65536 and 16,
    // and 0 gives no transfer at all.
    EXPECT_EQ(BulkPacketSizes(80), (std::vector<uint32_t>{80})) << "40 words in one transfer";
    EXPECT_EQ(BulkPacketSizes(65536), (std::vector<uint32_t>{65536}));
    EXPECT_EQ(BulkPacketSizes(65536 + 16), (std::vector<uint32_t>{65536, 16}));
    EXPECT_EQ(BulkPacketSizes(0), (std::vector<uint32_t>{}));

    StartDrives({"id=5,set=QVE,firmware=echo", "id=6,set=QVE,firmware=echo,fault=short:16"});
    VELDRIX_SetTransferTimeout(300);
    std::vector<uint16_t> words(40), back(40, 0xAAAA);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<uint16_t>(0x8000 + 3 * i);
    ASSERT_EQ(BulkWriteWords(session_, 5, words.data(), 40), 0);
    EXPECT_EQ(BulkReadWords(session_, 5, back.data(), 40), 0);
    EXPECT_EQ(back, words) << "the simulated drive loops bulk data back";

    // 16 bytes per read: what is missing after a short read is read again until all arrived.
    std::fill(back.begin(), back.end(), 0xAAAA);
    ASSERT_EQ(BulkWriteWords(session_, 6, words.data(), 40), 0);
    EXPECT_EQ(BulkReadWords(session_, 6, back.data(), 40), 0);
    EXPECT_EQ(back, words);
    // Only 8 words to give: they are kept, the wait for the rest ends at the timeout.
    std::fill(back.begin(), back.end(), 0xAAAA);
    ASSERT_EQ(BulkWriteWords(session_, 6, words.data(), 8), 0);
    int received = 0;
    EXPECT_EQ(BulkReadWords(session_, 6, back.data(), 32, &received), -1);
    EXPECT_EQ(received, 8);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 8, words.begin()));
    EXPECT_EQ(back[8], 0xAAAA);
    // Writing to an ID with no drive fails at once.
    EXPECT_EQ(BulkWriteWords(session_, 99, words.data(), 8), -1);
}

TEST_F(ProtocolTest, WaitDriveIdleReturnsWhenIdleAndGivesUpAtItsLimit) {
    // The busy fault keeps drive 6 from ever reporting idle, so only the limit or a stop can end
    // its wait.
    EXPECT_EQ(session_.idleWaitLimitSeconds, 30) << "the default";
    StartDrives({"id=5,set=QVE", "id=6,set=QVE,fault=busy"});
    session_.commandSet = frames::kQVE;
    EXPECT_EQ(WaitDriveIdle(session_, 5), 0);
    // One poll frame, code 0x1F with bit 7 set, is enough for an idle drive.
    EXPECT_EQ(NewFrames(), Lines{"5 9F"});

    session_.idleWaitLimitSeconds = 0.3;
    auto start = SteadyClock::now();
    EXPECT_EQ(WaitDriveIdle(session_, 6), -1);
    EXPECT_GE(SecondsSince(start), 0.3);
    EXPECT_LT(SecondsSince(start), 3.0);
    EXPECT_GT(NewFrames().size(), 10u) << "it polled";

    // The limit is in the program's clock: ten times faster, a tenth of the time.
    clock_.SetTimeScale(10);
    // Three seconds of program time at a scale of 10 take about 0.3 s of real time, well under the
    // 2 s bound.
    session_.idleWaitLimitSeconds = 3;
    start = SteadyClock::now();
    EXPECT_EQ(WaitDriveIdle(session_, 6), -1);
    EXPECT_LT(SecondsSince(start), 2.0);
    EXPECT_EQ(WaitDriveIdle(session_, 99), -1);
}

TEST_F(ProtocolTest, StopEndsTheIdleWait) {
    StartDrives({"id=6,set=QVE,fault=busy"});
    // The inner scope joins the stop thread before the elapsed time is measured.
    const auto start = SteadyClock::now();
    {
        StopLater stop(session_, 100);
        EXPECT_EQ(WaitDriveIdle(session_, 6), -1);
    }
    EXPECT_LT(SecondsSince(start), 2.0) << "30 s limit, ended by the stop";
}

// Six transport calls each fail within the 300 ms timeout, so 6 × 0.3 s plus 2 s of slack bounds
// the whole run.
TEST_F(ProtocolTest, ADriveThatStopsAnsweringFailsWithinTheLibraryTimeout) {
    StartDrives({"id=5,set=QVE,fault=noreply"});
    VELDRIX_SetTransferTimeout(300);
    session_.commandSet = frames::kQVE;
    // A marked value in the device data lets Describe show that no failed call overwrote anything.
    data_.readDataI = 77;
    const std::string before = Describe(data_);
    const auto start = SteadyClock::now();
    Frame frame{0x20};
    StatusWord word{};
    std::vector<uint16_t> words(8);
    EXPECT_EQ(SendWriteFrame(session_, 5, frame, 1), -1);
    EXPECT_EQ(ReadStatusWord(session_, 5, word), -1);
    EXPECT_EQ(BulkReadWords(session_, 5, words.data(), 8), -1);
    EXPECT_EQ(WaitDriveIdle(session_, 5), -1);
    EXPECT_EQ(Read({5, 0x0C, 0}), -1);
    EXPECT_EQ(Write({5, 0x0B, 5, 0}), -1);
    EXPECT_LT(SecondsSince(start), 6 * 0.3 + 2.0);
    EXPECT_EQ(Describe(data_), before) << "a failed transaction stores nothing";
    ASSERT_EQ(SimCtl("fault drive1 none"), 0);
    EXPECT_EQ(Read({5, 0x0C, 0}), 12) << "the drive answers again";
    EXPECT_EQ(data_.readDataI, 10);
}

TEST_F(ProtocolTest, StopEndsATransferThatWaitsForTheLibraryTimeout) {
    StartDrives({"id=5,set=QVE,fault=noreply"});
    // The 20 s timeout is far longer than the bound below, so only the stop can end the read in
    // time.
    VELDRIX_SetTransferTimeout(20000);
    session_.commandSet = frames::kQVE;
    const auto start = SteadyClock::now();
    {
        StopLater stop(session_, 100);
        EXPECT_EQ(Read({5, 0x0C, 0}), -1);
    }
    EXPECT_LT(SecondsSince(start), 2.0);
    // Claiming ID 5 returns the drive's device number again, so the failed read left no claim
    // behind.
    EXPECT_EQ(devices_.ClaimDeviceById(5), devices_.Records()[0].deviceNumber)
        << "the claim was given back";
}

// After a stop, the commands that switch a drive off still reach a drive that answers late, and
// its status read still tells it answers; outside the exemption the stop ends them as before.
TEST_F(ProtocolTest, StopExemptTransfersWaitForALateReplyAfterAStop) {
    StartDrives({"id=5,set=QVE,fault=slow:300"});
    VELDRIX_SetTransferTimeout(20000);
    session_.commandSet = frames::kQVE;
    // The stop flag is raised before any call, so every transfer outside the exemption sees it at
    // once.
    session_.abortWaits = 1;
    EXPECT_EQ(SendCodeByte(session_, 5, kCodeInjection, 0), -1) << "the stop ends the wait for the reply";
    {
        // The exemption lasts as long as this object, so transfers inside the scope wait out the
        // slow reply despite the raised flag.
        const StopExemptTransfers whole(session_);
        EXPECT_EQ(SendCodeByte(session_, 5, kCodeInjection, 0), 0);
        StatusWord word{9, 9, 9, 9};
        EXPECT_EQ(ReadStatusWord(session_, 5, word), 0);
        EXPECT_EQ(word[0], 0) << "the injection-off command was accepted";
    }
    EXPECT_EQ(SendCodeByte(session_, 5, kCodeInjection, 0), -1) << "the exemption ended with its scope";
}

}  // namespace
}  // namespace kestrin::test
