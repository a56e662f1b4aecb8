// The simulated servo's commands, memories, parameters and status, as its firmware uses them.
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "model_drive.h"

namespace drivesim {
namespace {

using test::ModelDrive;

// The bit pattern of v rounded to float, the form in which parameters carrying gains store their
// values.
uint32_t FloatBits(double v) { return std::bit_cast<uint32_t>(static_cast<float>(v)); }

TEST(ServoMemory, TheInjectionTableIsReadableByteByByteAtItsAddress) {
    ServoModel m{ServoConfig{}};
    // A count of 3 samples covers 6 bytes; the second write carries on where the first ended.
    ASSERT_TRUE(m.SetInjectionCount(3));
    const uint8_t first[] = {0xE8, 0x03, 0x18};  // 1000, then half of -1000
    const uint8_t rest[] = {0xFC, 0x07, 0x00, 0x99, 0x99};  // the rest of -1000, 7; then beyond the count
    m.WriteInjectionBytes(first);
    m.WriteInjectionBytes(rest);
    // Bytes 0 to 5 are the three samples; the seventh reads 0 because the 0x99 bytes lay beyond
    // the count.
    const uint8_t want[] = {0xE8, 0x03, 0x18, 0xFC, 0x07, 0x00, 0x00};
    for (uint32_t i = 0; i < sizeof want; ++i) EXPECT_EQ(m.ReadMemoryByte(servo::kInjectionAddress + i), want[i]) << i;
    // Addresses just below the table and at the end of its capacity read as nothing.
    EXPECT_FALSE(m.ReadMemoryByte(servo::kInjectionAddress - 1));
    EXPECT_FALSE(m.ReadMemoryByte(servo::kInjectionAddress + 2 * servo::kInjectionCapacity));
    // A count of 1024 is accepted and 1025 refused.
    EXPECT_TRUE(m.SetInjectionCount(1024));
    EXPECT_FALSE(m.SetInjectionCount(1025));
}

TEST(ServoMemory, TraceSelectionsStartAsTheirTracesWant) {
    TraceMemory t;
    // A length above the capacity is refused, and so is an unknown selection code.
    EXPECT_FALSE(t.SetLength(servo::kTraceCapacity + 1));
    ASSERT_TRUE(t.SetLength(4));
    EXPECT_FALSE(t.Select(0x55));
    ASSERT_TRUE(t.Select(servo::kTraceStep));
    // A word recorded before the reference write is dropped, because a step trace is armed but not
    // started.
    t.Record(1);
    EXPECT_FALSE(t.Recording()) << "a step trace waits for the reference";
    t.ReferenceWritten();
    // Five words go into a length of 4, and the fifth is dropped once the trace is full.
    for (int16_t w : {1, 2, 3, 4, 5}) t.Record(w);
    EXPECT_FALSE(t.Recording()) << "full";
    EXPECT_EQ(std::vector<int16_t>(t.Words().begin(), t.Words().end()), (std::vector<int16_t>{1, 2, 3, 4}));
    // Words(n) reads n words from the start of memory, past the recording, and clamps n to the
    // capacity.
    EXPECT_EQ(t.Words(6).size(), 6u) << "a bulk read of another size reads on into the memory";
    EXPECT_EQ(t.Words(6)[5], 0);
    EXPECT_EQ(t.Words(servo::kTraceCapacity + 5).size(), static_cast<size_t>(servo::kTraceCapacity));
    t.ReferenceWritten();
    EXPECT_FALSE(t.Recording()) << "a step trace takes one reference write";

    ASSERT_TRUE(t.Select(servo::kTraceErrorPerMove));
    // Unlike the step trace, the error-per-move trace restarts on every reference write after End,
    // emptied: the 9 recorded before is gone.
    t.ReferenceWritten();
    t.Record(9);
    t.End();
    t.ReferenceWritten();
    EXPECT_TRUE(t.Recording()) << "restarted by the next move";
    EXPECT_EQ(t.Words()[0], 0) << "a new recording starts empty";

    ASSERT_TRUE(t.Select(servo::kTracePlant));
    EXPECT_TRUE(t.Recording()) << "the frequency traces start at once";
    ASSERT_TRUE(t.Select(servo::kTraceStop));
    EXPECT_FALSE(t.Recording());
}

TEST(ServoModel, FrequencyTracesTakeAPairEachMillisecond) {
    ModelDrive drive(ServoConfig{});
    drive.Wait(10);
    // A length of 100 words is 50 pairs: still busy after 49 ms, done after 50.
    drive.model.SetTraceLength(2 * 50);
    drive.model.SetTraceSelection(servo::kTraceOpenLoop);
    EXPECT_TRUE(drive.model.Busy());
    drive.Wait(49);
    EXPECT_TRUE(drive.model.Busy());
    drive.Wait(1);
    EXPECT_FALSE(drive.model.Busy()) << "50 pairs in 50 ms";
}

TEST(ServoModel, ParametersReadBackAndIndexedOnesStayInTheirTable) {
    ServoModel m{ServoConfig{}};
    // Gain table entry 2 starts as 32 in float bits.
    EXPECT_EQ(m.ReadIndexedParameter(servo::kGainTable, 2), FloatBits(32));
    ASSERT_TRUE(m.WriteIndexedParameter(servo::kGainTable, 0, FloatBits(2.5)));
    EXPECT_EQ(m.ReadIndexedParameter(servo::kGainTable, 0), FloatBits(2.5));
    // Stage fields stop before base + 24, stage kinds refuse index 8 and kind 3, and code 0x05 is
    // not indexed.
    EXPECT_FALSE(m.WriteIndexedParameter(servo::kGainTable, 3, 0)) << "between the gains and the stages";
    EXPECT_FALSE(m.WriteIndexedParameter(servo::kGainTable, servo::kStageFieldBase + 24, 0));
    EXPECT_FALSE(m.WriteIndexedParameter(servo::kStageKinds, 8, 1));
    EXPECT_FALSE(m.WriteIndexedParameter(servo::kStageKinds, 0, 3));
    EXPECT_FALSE(m.WriteIndexedParameter(0x05, 0, 1));
    // A 16-bit write is sign-extended on read, unlike a full 32-bit float pattern such as the one
    // written to parameter 7.
    m.WriteParameter(servo::kCommutationAngle, 0x0000FFFF);  // a 16-bit -1
    EXPECT_EQ(m.ReadParameter(servo::kCommutationAngle), 0xFFFFFFFFu);
    m.WriteParameter(7, FloatBits(0.25));
    EXPECT_EQ(m.ReadParameter(7), FloatBits(0.25));
    m.WriteParameter(0x3A, 1234);
    EXPECT_EQ(m.ReadParameter(0x3A), 1234u) << "a code without a meaning keeps its value";
}

TEST(ServoModel, TheCommutationAngleStartsAtTheOffsetOrTheAngleKey) {
    ServoConfig c;
    c.offset = 300;
    // The offset alone sets the starting angle; setting angle makes it 12 even with offset 300.
    EXPECT_EQ(ServoModel(c).ReadParameter(servo::kCommutationAngle), 300u);
    c.angle = 12;
    EXPECT_EQ(ServoModel(c).ReadParameter(servo::kCommutationAngle), 12u);
}

TEST(ServoModel, PowerServoAndFaultsMakeTheStatus) {
    ServoConfig c;
    c.errorLimit = 100;
    ModelDrive drive(c);
    EXPECT_EQ(drive.model.SystemStatus(), servo::kStatusServoOn) << "a drive starts holding its position";
    // A 1000-count step against an error limit of 100 trips within 2 ms, sets alarm and
    // following-error and drops servo-on.
    drive.model.SetReference(1000);
    drive.Wait(2);
    EXPECT_EQ(drive.model.SystemStatus(), servo::kFaultAlarm | servo::kFaultFollowing);
    EXPECT_FALSE(drive.model.ServoOn()) << "a fault holds the servo off";
    drive.model.ResetFaults();
    EXPECT_TRUE(drive.model.ServoOn());
    EXPECT_EQ(drive.model.SystemStatus(), servo::kStatusServoOn);
    // With power off the status is 0, and ServoOn is refused both then and while align mode is
    // set.
    drive.model.SetPower(false);
    EXPECT_EQ(drive.model.SystemStatus(), 0);
    EXPECT_FALSE(drive.model.ServoOn()) << "no servo without power";
    drive.model.SetPower(true);
    drive.model.WriteParameter(servo::kAlignMode, 1);
    EXPECT_FALSE(drive.model.ServoOn()) << "nor while the alignment vector holds the rotor";
}

TEST(ServoModel, AWrongCommutationRunsAwayUntilTheServoTrips) {
    ServoConfig c;
    c.offset = 0;
    c.angle = 512;  // the torque points backwards
    ModelDrive drive(c);
    // A 100-count move drives the motor away from its target until a fault alarm ends servo-on
    // within 500 ms.
    drive.model.SetReference(100);
    drive.Wait(500);
    EXPECT_EQ(drive.model.SystemStatus() & servo::kStatusServoOn, 0);
    EXPECT_NE(drive.model.SystemStatus() & servo::kFaultAlarm, 0);
}

TEST(ServoModel, TheCurrentNeverExceedsItsLimitAndALongOverloadTrips) {
    ServoConfig c;
    c.currentLimit = 500;
    c.overloadTime = 0.2;
    // A huge error limit keeps the following-error trip out of the way, so only the overload can
    // end the run.
    c.errorLimit = 1e9;
    ModelDrive drive(c);
    // A million-count step saturates the current, which is checked every 5 ms for 100 ms. Then 300
    // ms more outlasts the 0.2 s overload time.
    drive.model.SetReference(1'000'000);
    for (int i = 0; i < 20; ++i) {
        drive.Wait(5);
        EXPECT_LE(std::abs(drive.model.Monitor().current), 500);
    }
    drive.Wait(300);
    EXPECT_NE(drive.model.SystemStatus() & servo::kFaultOverload, 0);
}

TEST(ServoModel, APresetMovesThePositionAndTheReferenceTogether) {
    ModelDrive drive(ServoConfig{});
    drive.Wait(50);
    // -20 is written as the 16-bit pattern 0xFFEC. Position and reference both jump to -20, so the
    // error stays zero and the motor does not move.
    drive.model.WriteParameter(servo::kPositionPreset, static_cast<uint32_t>(-20 & 0xFFFF));
    EXPECT_EQ(drive.model.Monitor().position, -20);
    EXPECT_EQ(drive.model.Reference(), -20);
    drive.Wait(200);
    EXPECT_NEAR(drive.model.MotorPosition(), 0, 1) << "nothing moved";
}

TEST(ServoModel, NoiseFollowsItsSeed) {
    const auto record = [](uint64_t seed, double noise) {
        ServoConfig c;
        c.noise = noise;
        c.seed = seed;
        ModelDrive drive(c);
        drive.model.SetTraceLength(400);
        drive.model.SetTraceSelection(servo::kTracePlant);
        drive.Wait(250);
        return std::vector<int16_t>(drive.model.TraceWords().begin(), drive.model.TraceWords().end());
    };
    // The same seed and noise give identical traces, and a different seed gives different ones.
    EXPECT_EQ(record(7, 3), record(7, 3));
    EXPECT_NE(record(7, 3), record(8, 3));
    const auto quiet = record(7, 0);
    // Without noise, the first word of every pair stays zero on a drive at rest.
    for (size_t i = 0; i < quiet.size(); i += 2) EXPECT_EQ(quiet[i], 0) << "a still drive without noise";
}

TEST(ServoModel, TheSamplePeriodByteSetsTheStepTraceRate) {
    ModelDrive drive(ServoConfig{});
    EXPECT_EQ(drive.model.SamplePeriodByte(), 10);
    // Bytes 0 and 128 are refused.
    EXPECT_FALSE(drive.model.SetSamplePeriodByte(0));
    EXPECT_FALSE(drive.model.SetSamplePeriodByte(128));
    ASSERT_TRUE(drive.model.SetSamplePeriodByte(50));  // 500 µs
    drive.model.SetTraceLength(20);
    drive.model.SetTraceSelection(servo::kTraceErrorPerMove);
    drive.Wait(1);
    // Writing the same reference still counts as a write and starts the trace at 1 ms. At 500 µs a
    // sample, 20 words take 10 ms, so the trace is busy at 10.9 ms and done by 11.5 ms.
    drive.model.SetReference(drive.model.Reference());
    drive.Wait(9.9);
    EXPECT_TRUE(drive.model.Busy());
    drive.Wait(0.6);
    EXPECT_FALSE(drive.model.Busy()) << "20 words in 10 ms";
}

}  // namespace
}  // namespace drivesim
