// The loop estimate fed with the simulated drive's analytic traces gives back its analytic loop
// gain and mechanics: two independent computations of the same drive (frequency-domain folding
// against the lifted state-space model) that must agree.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "design/frequency_grid.h"
#include "measurement/injection_rate.h"
#include "design/tune_loop.h"
#include "measurement/loop_estimate.h"
#include "measurement/loop_estimate_files.h"
#include "measurement/open_loop.h"
#include "sim/servo/servo_response.h"

namespace drivesim {
namespace {

// Gain in dB of a complex response.
double Db(std::complex<double> h) { return 20 * std::log10(std::abs(h)); }
// The angle of the quotient gives the phase difference within ±180°, so no wrap arises from
// subtracting two separate angles.
double DegreesBetween(std::complex<double> a, std::complex<double> b) {
    return std::arg(a / b) * 180 / std::numbers::pi;
}

// Reads the drive's analytic response at the injection rate used for that frequency. A missing
// value fails the test and is replaced by 1.0 so that the comparison loops can run on.
std::complex<double> Truth(const ServoConfig& c, ResponseKind kind, double hz) {
    const auto h = TrueResponse(c, kind, hz, kestrin::InjectionRateFor(hz).samplesPerSecond);
    EXPECT_TRUE(h) << hz;
    return h.value_or(1.0);
}

struct Mechanics {
    std::string name;
    ServoConfig config;
};

// Starts from the default drive without friction and applies the one change that the name selects.
// "default" matches no branch and is left unchanged.
ServoConfig Linear(const std::string& change) {
    ServoConfig c;
    c.friction = 0;
    if (change == "rigid") c.inertiaRatio = 0;
    if (change == "230") {
        c.resonanceHz = 230;
        c.damping = 0.03;
        c.inertiaRatio = 0.8;
        c.p = 1;
        c.d = 16;
    }
    if (change == "ts5") c.samplePeriodByte = 5;
    return c;
}

// The estimate from the drive's analytic open loop and plant at 60 points from 1 to 450 Hz.
std::optional<kestrin::LoopEstimate> EstimateOf(const ServoConfig& c) {
    std::vector<kestrin::MeasuredPair> pairs;
    const auto list = kestrin::LogFrequencyList(1, 450, 60);
    EXPECT_TRUE(list);
    for (double hz : list.value_or(std::vector<double>{})) {
        // Uses the frequency the disturbance actually injects, so the truth and the estimate are
        // compared at the same point.
        const double f = kestrin::MakeDisturbance(hz, 2000)->effectiveHz;
        pairs.push_back({f, kestrin::InjectionRateFor(f).samplesPerSecond, Truth(c, ResponseKind::OpenLoop, f),
                         Truth(c, ResponseKind::Plant, f)});
    }
    // The period byte counts 10 µs steps, so "ts5" gives 50 µs. The delay is the sum of the PID
    // and IIR delays.
    const kestrin::LoopTiming timing{c.samplePeriodByte * 1e-5, 0.001, c.pidDelay + c.iirDelay};
    auto e = kestrin::EstimateLoop(timing, pairs);
    // Exactly one estimated point is required per measured pair.
    EXPECT_TRUE(e && e->points.size() == pairs.size());
    return e;
}

class EstimateFromTruth : public ::testing::TestWithParam<std::string> {};

TEST_P(EstimateFromTruth, GivesBackTheLoopAndTheMechanics) {
    const ServoConfig c = Linear(GetParam());
    const auto e = EstimateOf(c);
    ASSERT_TRUE(e);
    // Keeps the worst deviation over all points for each of the four comparisons.
    double worstDb = 0, worstDeg = 0, worstMechDb = 0, worstMechDeg = 0;
    for (const auto& p : e->points) {
        const auto loop = Truth(c, ResponseKind::Loop, p.hz), mech = Truth(c, ResponseKind::Mechanics, p.hz);
        worstDb = std::max(worstDb, std::abs(Db(p.loop) - Db(loop)));
        worstDeg = std::max(worstDeg, std::abs(DegreesBetween(p.loop, loop)));
        worstMechDb = std::max(worstMechDb, std::abs(Db(p.mechanics) - Db(mech)));
        worstMechDeg = std::max(worstMechDeg, std::abs(DegreesBetween(p.mechanics, mech)));
    }
    EXPECT_LT(worstDb, 0.001);
    EXPECT_LT(worstDeg, 0.01);
    EXPECT_LT(worstMechDb, 0.001);
    EXPECT_LT(worstMechDeg, 0.01);
    EXPECT_LT(e->iterations, 20) << "the fit settles";
}

// The tuner's prediction on the design plant of the estimate, with the drive's own gains and
// delays, is the loop gain the drive closes.
TEST_P(EstimateFromTruth, DesignPlantPredictsTheTrueLoop) {
    const ServoConfig c = Linear(GetParam());
    const auto e = EstimateOf(c);
    ASSERT_TRUE(e);
    // The design plant is built from the estimate with the drive's own delays, so any mismatch
    // comes from the estimate alone.
    const kestrin::TunePlant plant = kestrin::MakeTunePlant(kestrin::DesignPlant(*e, c.pidDelay, c.iirDelay), {});
    kestrin::LoopCurve predicted;
    kestrin::TuneLoop(plant, c.pidDelay, c.iirDelay).Evaluate({c.p, c.i, c.d}, predicted);
    // The prediction must hold one value per estimated point, because index k pairs it with
    // e->points[k].
    ASSERT_EQ(predicted.frequency.size(), e->points.size());
    double worstDb = 0, worstDeg = 0;
    for (size_t k = 0; k < predicted.frequency.size(); ++k) {
        const auto loop = Truth(c, ResponseKind::Loop, e->points[k].hz);
        // Rebuilds the complex response from gain in dB and phase in degrees, so it can be
        // compared like the truth.
        const auto h = std::polar(std::pow(10.0, predicted.gainDb[k] / 20), predicted.phaseDeg[k] * std::numbers::pi / 180);
        worstDb = std::max(worstDb, std::abs(Db(h) - Db(loop)));
        worstDeg = std::max(worstDeg, std::abs(DegreesBetween(h, loop)));
    }
    EXPECT_LT(worstDb, 0.002);
    EXPECT_LT(worstDeg, 0.02);
}

// Covers the defaults, a rigid load, a 230 Hz resonance with its own gains, and a 50 µs sample
// period.
INSTANTIATE_TEST_SUITE_P(FourMechanics, EstimateFromTruth, ::testing::Values("default", "rigid", "230", "ts5"));

}  // namespace
}  // namespace drivesim
