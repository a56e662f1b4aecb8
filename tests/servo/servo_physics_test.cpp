// The simulated servo held against its analytic truth and against what the measurements need.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "design/biquad.h"
#include "design/frequency_grid.h"
#include "design/frequency_response.h"
#include "measurement/trace_file.h"
#include "model_drive.h"
#include "sim/servo/servo_response.h"

namespace drivesim {
namespace {

using test::ModelDrive;

// The default configuration with noise and friction set to zero, so measurements can match the
// linear analytic response.
ServoConfig Linear() {
    ServoConfig c;
    c.noise = 0;
    c.friction = 0;
    return c;
}

double Degrees(std::complex<double> h) { return std::arg(h) * 180 / std::numbers::pi; }
double Db(std::complex<double> h) { return 20 * std::log10(std::abs(h)); }
// The difference of two phases, brought into (-180, 180].
double PhaseDifference(double a, double b) { return std::remainder(a - b, 360.0); }

// The analytic response at hz, computed at the injection rate the measurement uses for that
// frequency. When the truth is missing, the test fails here and 1 is returned so the caller's
// checks still run.
std::complex<double> Truth(const ServoConfig& c, ResponseKind kind, double hz) {
    const auto h = TrueResponse(c, kind, hz, kestrin::InjectionRateFor(hz).samplesPerSecond);
    EXPECT_TRUE(h) << hz;
    return h.value_or(1.0);
}

// The measured plant and open loop of a linear drive are its truth at every point of a
// 20-point sweep from 1 to 450 Hz.
class SweepAgainstTruth : public ::testing::TestWithParam<bool> {};

TEST_P(SweepAgainstTruth, WithinHalfADecibelAndThreeDegrees) {
    const bool plant = GetParam();
    const ServoConfig config = Linear();
    ModelDrive drive(config);
    drive.Wait(500);
    // The sweep has 20 log-spaced points from 1 to 450 Hz.
    const auto list = kestrin::LogFrequencyList(1, 450, 20);
    ASSERT_TRUE(list);
    for (double hz : *list) {
        // The truth is taken at point.hz, the effective frequency, because it can differ from the
        // requested hz.
        const auto point = drive.MeasureTone(hz, 2000, plant);
        ASSERT_TRUE(point.result) << hz;
        const auto truth = Truth(config, plant ? ResponseKind::Plant : ResponseKind::OpenLoop, point.hz);
        EXPECT_NEAR(point.result->gainDb, Db(truth), 0.5) << point.hz << " Hz";
        EXPECT_NEAR(PhaseDifference(point.result->phaseDeg, Degrees(truth)), 0, 3) << point.hz << " Hz";
        // Every point must also leave the drive servo-on with no fault.
        EXPECT_EQ(drive.model.SystemStatus(), servo::kStatusServoOn) << point.hz << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(PlantAndOpenLoop, SweepAgainstTruth, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Plant" : "OpenLoop"; });

TEST(ServoTruth, TheOpenLoopShowsTheResonancePeakBelowZeroDecibels) {
    const ServoConfig c = Linear();
    const double peak = Db(Truth(c, ResponseKind::OpenLoop, c.resonanceHz));
    // The peak at the resonance stands more than 10 dB above 0.7 times the resonance, yet stays
    // below -1 dB.
    EXPECT_GT(peak, Db(Truth(c, ResponseKind::OpenLoop, 0.7 * c.resonanceHz)) + 10) << "a peak a notch can cut";
    EXPECT_LT(peak, -1) << "the default gains keep the loop stable with a margin";
    ServoConfig notched = c;
    // A notch stage at the resonance lowers that peak by more than 15 dB.
    notched.stages[0] = {StageKind::Notch, c.resonanceHz, 0.05, 0.5};
    EXPECT_LT(Db(Truth(notched, ResponseKind::OpenLoop, c.resonanceHz)), peak - 15);
}

TEST(ServoTruth, ThePlantTimesTheControllerAndItsDelaysPredictsTheOpenLoop) {
    // The design's prediction from a measured plant: PID and filters at T = 1 ms and the two
    // computation delays. The drive records where that prediction holds.
    ServoConfig c = Linear();
    // The same stage numbers feed the design's biquads below, so the prediction and the truth
    // describe one controller.
    c.stages[0] = {StageKind::Notch, 350, 0.05, 0.5};
    c.stages[1] = {StageKind::LowPass, 450, 0.7, 0};
    const kestrin::Biquad pid = kestrin::PidBiquad(c.p, c.i, c.d);
    const kestrin::Biquad notch = kestrin::NotchBiquad(350, 0.05, 0.5);
    const kestrin::Biquad lpf = kestrin::LowPassBiquad(450, 0.7);
    const auto list = kestrin::LogFrequencyList(1, 450, 40);
    for (double hz : *list) {
        // theta is the angle per 1 ms controller sample: at 100 Hz, 2π·100·0.001 ≈ 0.628 rad.
        const double theta = 2 * std::numbers::pi * hz * 0.001;
        const std::complex<double> controller = kestrin::BiquadResponse(pid, theta) *
                                                   kestrin::BiquadResponse(notch, theta) * kestrin::BiquadResponse(lpf, theta);
        // The two delays add a pure phase lag of 2πf(pidDelay + iirDelay) with unit magnitude; the
        // tolerances are 1 dB and 5°.
        const std::complex<double> predicted = Truth(c, ResponseKind::Plant, hz) * controller *
                                               std::polar(1.0, -2 * std::numbers::pi * hz * (c.pidDelay + c.iirDelay));
        const auto open = Truth(c, ResponseKind::OpenLoop, hz);
        EXPECT_NEAR(Db(predicted), Db(open), 1.0) << hz;
        EXPECT_NEAR(PhaseDifference(Degrees(predicted), Degrees(open)), 0, 5) << hz;
    }
}

TEST(ServoTruth, NoTruthForAnUnstableLoopOrAnOddSamplePeriod) {
    ServoConfig c = Linear();
    std::string why;
    // d = 200 makes the truth refuse with a reason containing "not stable".
    c.d = 200;
    EXPECT_FALSE(TrueResponse(c, ResponseKind::Plant, 100, 10000, &why));
    EXPECT_NE(why.find("not stable"), std::string::npos);
    c = Linear();
    // A sample period byte of 30 is refused with a sample-period reason, and 25 is accepted.
    c.samplePeriodByte = 30;
    EXPECT_FALSE(TrueResponse(c, ResponseKind::Plant, 100, 10000, &why));
    EXPECT_NE(why.find("sample period"), std::string::npos);
    c.samplePeriodByte = 25;
    EXPECT_TRUE(TrueResponse(c, ResponseKind::Plant, 100, 10000));
    c = Linear();
    // A resonance of 0 still gives a stable open loop.
    c.resonanceHz = 0;
    EXPECT_TRUE(TrueResponse(c, ResponseKind::OpenLoop, 100, 10000)) << "a rigid drive is stable too";
}

TEST(ServoTruth, ANotchLoadedThroughParametersActsAsTheTruthSays) {
    ServoConfig withNotch = Linear();
    withNotch.stages[2] = {StageKind::Notch, 350, 0.05, 0.5};
    ModelDrive drive(Linear());
    const auto f = [](double v) { return std::bit_cast<uint32_t>(static_cast<float>(v)); };
    // Stage 2's fields begin two blocks of kStageFields past the field base. The three values
    // follow in order as float bits, matching the order of the stage tuple.
    const uint8_t base = servo::kStageFieldBase + 2 * servo::kStageFields;
    ASSERT_TRUE(drive.model.WriteIndexedParameter(servo::kGainTable, base, f(350)));
    ASSERT_TRUE(drive.model.WriteIndexedParameter(servo::kGainTable, base + 1, f(0.05)));
    ASSERT_TRUE(drive.model.WriteIndexedParameter(servo::kGainTable, base + 2, f(0.5)));
    // Kind 1 is written for stage 2. Matching against a configuration with a Notch there is what
    // ties kind 1 to the notch.
    ASSERT_TRUE(drive.model.WriteIndexedParameter(servo::kStageKinds, 2, 1));
    drive.Wait(500);
    for (double hz : {100.0, 330.0, 350.0}) {
        const auto point = drive.MeasureTone(hz, 2000, false);
        ASSERT_TRUE(point.result);
        const auto truth = Truth(withNotch, ResponseKind::OpenLoop, point.hz);
        EXPECT_NEAR(point.result->gainDb, Db(truth), 0.5) << hz;
        EXPECT_NEAR(PhaseDifference(point.result->phaseDeg, Degrees(truth)), 0, 3) << hz;
    }
}

// The loop's phase crossover with the smallest gain margin above `fromHz`: scanned in half-hertz
// steps, each crossing found by bisection.
struct PhaseCrossing {
    // Stays 0 when no crossing is found.
    double hz = 0;
    // Starts huge so the first crossing found replaces it; 1e9 means none was found.
    double marginDb = 1e9;
};

PhaseCrossing LoopPhaseCrossing(const ServoConfig& c, double fromHz) {
    const auto loop = [&](double hz) { return Truth(c, ResponseKind::Loop, hz); };
    // A crossing is a sign change of the imaginary part over a half-hertz step while the real part
    // is negative, that is, a pass through the negative real axis.
    const auto below = [&](double hz) { return loop(hz).imag() < 0; };  // below the negative real axis
    PhaseCrossing smallest;
    for (double lo = fromHz; lo < 499; lo += 0.5) {
        if (!(loop(lo).real() < 0 && below(lo) != below(lo + 0.5))) continue;
        double a = lo, b = lo + 0.5;
        // 50 halvings shrink the 0.5 Hz bracket to 0.5/2^50 Hz; the bound whose side matches mid
        // is moved, so a and b keep straddling the crossing.
        for (int k = 0; k < 50; ++k) {
            const double mid = (a + b) / 2;
            (below(mid) == below(a) ? a : b) = mid;
        }
        // The margin is minus the loop gain in dB at the crossing: a loop gain of -6.6 dB is a
        // margin of 6.6 dB.
        if (-Db(loop(a)) < smallest.marginDb) smallest = {a, -Db(loop(a))};
    }
    return smallest;
}

// The motor's swing after a small reference step at 0.1 s, sampled at 20 kHz for 1 s.
std::vector<double> SwingAfterAStep(const ServoConfig& c) {
    ServoModel model(c);
    // The step of 100 counts comes at 0.1 s, after which about 20,000 positions are sampled at
    // 0.00005 s.
    model.AdvanceTo(0.1);
    model.SetReference(model.Reference() + 100);
    std::vector<double> swing;
    for (double t = 0.1; t < 1.1; t += 0.00005) {
        model.AdvanceTo(t);
        swing.push_back(model.MotorPosition());
    }
    // Subtracting the mean centres the swing on zero, so SwingFrequency can count zero crossings.
    double mean = 0;
    for (double x : swing) mean += x;
    mean /= static_cast<double>(swing.size());
    for (double& x : swing) x -= mean;
    return swing;
}

// Frequency from the upward zero crossings (interpolated) of a sampled swing.
double SwingFrequency(const std::vector<double>& swing, double dt) {
    std::vector<double> ups;
    for (size_t k = 1; k < swing.size(); ++k)
        if (swing[k - 1] < 0 && swing[k] >= 0)
            ups.push_back((static_cast<double>(k) - swing[k] / (swing[k] - swing[k - 1])) * dt);
    // Fewer than two upward crossings give 0. Otherwise the cycles between the first and last
    // crossing are divided by the time between them.
    if (ups.size() < 2) return 0;
    return static_cast<double>(ups.size() - 1) / (ups.back() - ups.front());
}

// Largest absolute value over [from, to); 0 for an empty range.
double PeakOf(const std::vector<double>& swing, size_t from, size_t to) {
    double peak = 0;
    for (size_t k = from; k < to; ++k) peak = std::max(peak, std::abs(swing[k]));
    return peak;
}

ServoConfig GainsRaisedBy(ServoConfig c, double db) {
    const double k = std::pow(10.0, db / 20);
    c.p *= k;
    c.i *= k;
    c.d *= k;
    return c;
}

// Gains raised by the loop's gain margin put the drive on the edge of stability: it oscillates at
// the loop's phase crossover, neither growing nor dying away; 1 dB less dies away.
class LoopMargin : public ::testing::TestWithParam<ServoConfig> {};

TEST_P(LoopMargin, GainsRaisedByItOscillateAtThePhaseCrossover) {
    ServoConfig c = GetParam();
    // lag is set to 0 before both the margin and the swings are computed, so they describe the
    // same drive.
    c.lag = 0;
    // Only crossings from 100 Hz up are considered.
    const PhaseCrossing pc = LoopPhaseCrossing(c, 100);
    ASSERT_GT(pc.marginDb, 0) << "a stable drive";
    const auto edge = SwingAfterAStep(GainsRaisedBy(c, pc.marginDb));
    const size_t n = edge.size();
    // The frequency is taken from the second half of the run only, after 0.6 s.
    const std::vector<double> lastHalf(edge.begin() + static_cast<std::ptrdiff_t>(n / 2), edge.end());
    EXPECT_NEAR(SwingFrequency(lastHalf, 0.00005), pc.hz, 0.01 * pc.hz);
    // Between 0.2 s (the step's other modes gone) and the end the swing keeps its size.
    const double early = PeakOf(edge, n / 10, n / 5), late = PeakOf(edge, 9 * n / 10, n);
    EXPECT_GT(late, 0.7 * early) << "it keeps swinging";
    EXPECT_LT(late, 1.4 * early) << "it does not grow";
    // The check reuses n from the edge run, since both runs sample the same times.
    const auto below = SwingAfterAStep(GainsRaisedBy(c, pc.marginDb - 1));
    EXPECT_LT(PeakOf(below, 9 * n / 10, n), 0.5 * PeakOf(below, n / 10, n / 5)) << "1 dB less dies away";
}

// A drive with a 230 Hz, lightly damped resonance and its own P and D.
ServoConfig Drive230() {
    ServoConfig c = Linear();
    c.resonanceHz = 230;
    c.damping = 0.03;
    c.inertiaRatio = 0.8;
    c.p = 1;
    c.d = 16;
    return c;
}

ServoConfig RigidDrive() {
    ServoConfig c = Linear();
    // An inertia ratio of 0 is taken as a single mass by TwoMass.
    c.inertiaRatio = 0;
    return c;
}

INSTANTIATE_TEST_SUITE_P(Drives, LoopMargin, ::testing::Values(Linear(), Drive230(), RigidDrive()));

TEST(ServoTruth, TheDefaultLoopCrossesMinus180Below350HzWithASmallerMarginThanItsTraceShows) {
    const PhaseCrossing loop = LoopPhaseCrossing(Linear(), 100);
    // The default loop crosses near 347 Hz with a margin of 6.60 dB.
    EXPECT_NEAR(loop.hz, 347.0, 0.5);
    EXPECT_NEAR(loop.marginDb, 6.60, 0.05);
}

// The mechanics against the two-mass plant written out: 1/P = Jm s² + v s + Jl s² (k + cs) / (Jl s² + cs + k).
std::complex<double> TwoMass(const ServoConfig& c, double hz) {
    const std::complex<double> s(0, 2 * std::numbers::pi * hz);
    // The total inertia is the reciprocal of accel. A zero ratio or zero resonance falls back to
    // the rigid 1/(J s² + v s).
    const double total = 1 / c.accel;
    if (c.inertiaRatio == 0 || c.resonanceHz == 0) return 1.0 / (total * s * s + c.viscous * s);
    // The motor gets total/(1 + ratio) and the load the rest: a ratio of 0.8 with a total of 1
    // gives about 0.556 and 0.444.
    const double jm = total / (1 + c.inertiaRatio), jl = total - jm;
    const double wr = 2 * std::numbers::pi * c.resonanceHz, reduced = jm * jl / total;
    // The stiffness and damping place the resonance at wr against the reduced inertia jm·jl/total,
    // with damping ratio c.damping.
    const double k = wr * wr * reduced, cc = 2 * c.damping * wr * reduced;
    return 1.0 / (jm * s * s + c.viscous * s + jl * s * s * (k + cc * s) / (jl * s * s + cc * s + k));
}

TEST(ServoTruth, TheMechanicsAreTheTwoMassPlant) {
    ServoConfig offAngle = Linear();
    offAngle.angle = 100;  // the commutation 100 units off the rotor: cos(2π 100/1024) of the torque
    for (const ServoConfig& c : {Linear(), Drive230(), RigidDrive()}) {
        for (double hz : {1.0, 20.0, 190.0, 230.0, 286.0, 350.0, 700.0, 3000.0}) {
            const auto h = Truth(c, ResponseKind::Mechanics, hz);
            // At each frequency, around and far from the resonances, the ratio to the formula is 1
            // within 1e-9.
            EXPECT_NEAR(std::abs(h / TwoMass(c, hz) - 1.0), 0, 1e-9) << hz;
        }
    }
    const auto h = Truth(offAngle, ResponseKind::Mechanics, 50);
    // Only the magnitude scales, by cos(2π·100/1024) ≈ 0.818.
    EXPECT_NEAR(std::abs(h / TwoMass(offAngle, 50)), std::cos(2 * std::numbers::pi * 100 / 1024), 1e-9);
}

TEST(ServoTruth, AHoldLengthMetAfterManyOddOnesIsStillKept) {
    HoldSteps steps(MakePlant(ServoConfig{}));
    // There are 1000 reads at every multiple of 7 ns up to 7000 ns.
    for (int64_t ns = 1; ns <= 1000; ++ns) steps.For(ns * 7);  // state reads at odd instants
    // A new sample period: computed once, then kept for every tick after it.
    const HoldStep first = steps.For(20'000);
    EXPECT_TRUE(steps.Keeps(20'000));
    EXPECT_EQ(steps.For(20'000).phi, first.phi);
}

TEST(ServoSteps, APositionStepSettlesAtTheTargetAndTracesAsTheFileShowsIt) {
    ModelDrive drive(ServoConfig{});
    // The preset puts position and reference at 5000 before the trace is set up.
    drive.model.PresetPosition(5000);
    drive.Wait(200);
    constexpr int kLength = 10000;  // 1 s at 100 µs: friction leaves the last count to the integral
    drive.model.SetTraceLength(2 * kLength);
    drive.model.SetTraceSelection(servo::kTraceStep);
    // The servo is off while the trace and control modes change. It then runs for 1 s, with the
    // step trace armed until the reference write.
    drive.model.ServoOff();
    drive.Wait(300);
    drive.model.SetTraceMode(servo::kModePosition);
    ASSERT_TRUE(drive.model.SetControlMode(0));
    ASSERT_TRUE(drive.model.ServoOn());
    drive.Wait(1000);
    const int32_t start = drive.model.Reference();
    EXPECT_EQ(start, 5000);
    drive.model.SetReference(start + 1000);
    EXPECT_TRUE(drive.model.Busy());
    // kLength samples at 0.0001 s is 1000 ms.
    drive.Wait(drive.SamplePeriod() * kLength * 1000);
    drive.model.EndTrace();
    drive.Wait(300);
    const auto words = drive.model.TraceWords();
    ASSERT_EQ(words.size(), 2u * kLength);
    for (int n = kLength - 100; n < kLength; ++n) {
        // Each pair is value then error, so their sum is the reference 6000 in every settled
        // sample.
        EXPECT_NEAR(words[2 * n], 6000, 1) << n;
        EXPECT_EQ(words[2 * n] + words[2 * n + 1], 6000) << "value + error is the reference";
    }
    // The first word is still near 5000, so recording began with the step and not before it.
    EXPECT_LT(words[0], 5010) << "the recording starts with the step";
    EXPECT_NEAR(drive.model.Monitor().position, 6000, 1);
    // The trace file is built from the same words and states the target 6000.
    const std::string file =
        kestrin::FormatTraceFile(kestrin::TraceKind::Position, start + 1000, words, kLength, drive.SamplePeriod());
    EXPECT_NE(file.find("#Target pos = 6000\r\n"), std::string::npos);
}

TEST(ServoSteps, AVelocityStepReachesTheVelocity) {
    ModelDrive drive(ServoConfig{});
    constexpr int kLength = 4000;
    drive.model.SetTraceLength(2 * kLength);
    drive.model.SetTraceSelection(servo::kTraceStep);
    drive.model.ServoOff();
    drive.model.SetTraceMode(servo::kModeVelocity);
    // Control mode 1 takes the reference as a velocity.
    ASSERT_TRUE(drive.model.SetControlMode(1));
    ASSERT_TRUE(drive.model.ServoOn());
    drive.Wait(500);
    EXPECT_EQ(drive.model.Reference(), 0);
    drive.model.SetReference(3);  // counts per 100 µs
    drive.Wait(drive.SamplePeriod() * kLength * 1000);
    const auto words = drive.model.TraceWords();
    double mean = 0;
    for (int n = kLength - 1000; n < kLength; ++n) mean += words[2 * n];
    EXPECT_NEAR(mean / 1000, 3, 0.05);
    // The monitor reports the 3 counts per 100 µs as 30,000 per second.
    EXPECT_NEAR(drive.model.Monitor().velocity, 30000, 300);
}

// The clockwise and counter-clockwise energies have their minima on either side of the rotor's
// offset, and the angle written lands on it.
class RotorOffset : public ::testing::TestWithParam<int> {};

TEST_P(RotorOffset, TheWrittenAngleLandsWithinFiveUnits) {
    ServoConfig c;
    c.offset = GetParam();
    ModelDrive drive(c);
    drive.Wait(100);
    ModelDrive::RotorSweep sweep;
    sweep.start = 300 - 100;  // the sweep is centred on 300 whatever the offset
    const auto out = drive.InitialiseRotor(sweep);
    ASSERT_FALSE(out.aborted);
    ASSERT_TRUE(out.result);
    // The clockwise minimum lies more than 10 units above the counter-clockwise one, and their
    // midpoint and the written angle land within 5 of the offset.
    EXPECT_GT(out.result->xCw, out.result->xCcw + 10) << "the direction shows";
    EXPECT_NEAR((out.result->xCw + out.result->xCcw) / 2, c.offset, 5);
    EXPECT_NEAR(out.written, c.offset, 5);
    EXPECT_EQ(drive.model.ReadParameter(servo::kCommutationAngle), static_cast<uint32_t>(out.written));
}

INSTANTIATE_TEST_SUITE_P(Offsets, RotorOffset, ::testing::Values(300, 280, 330));

TEST(RotorOffsetFailure, ATrippingServoEndsAfterThreeRetriesWithTheAngleKept) {
    ServoConfig c;
    c.offset = 300;
    c.errorLimit = 500;  // every move of 1000 counts trips the following error
    ModelDrive drive(c);
    drive.Wait(100);
    // This uses the default sweep. The starting angle is the offset 300, so with no fit the saved
    // angle is written back.
    const auto out = drive.InitialiseRotor({});
    EXPECT_TRUE(out.aborted);
    EXPECT_TRUE(out.angles.empty());
    EXPECT_EQ(out.written, 300) << "the angle found at the start";
}

}  // namespace
}  // namespace drivesim
