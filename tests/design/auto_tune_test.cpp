#include "design/auto_tune.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "design/biquad.h"
#include "tests/design/tune_test_support.h"

namespace kestrin {
namespace {

using test::SyntheticPlant;
using test::TwoMass;

constexpr TwoMass kDefault{350, 0.05, 0.5};
constexpr TwoMass kLow{120, 0.02, 0.8};
const PidDesignValues kDelays{};

// Margins of the exact loop of a design on the synthetic plant, on a dense grid, computed here
// from complex values alone: the smallest phase margin, the smallest gain margin where the loop
// crosses the negative real axis inside the unit circle, and the largest |1 / (1 + L)|.
struct DenseMargins {
    double pm = 1e9, gm = 1e9, ms = 0;
};

DenseMargins Exact(const std::vector<TwoMass>& modes, const TunedDesign& d) {
    const Biquad pid = PidBiquad(d.values.p, d.values.i, d.values.d);
    const FilterSet stages = MakeFilterSet(d.stages, std::vector<float>{1.0f});
    DenseMargins m;
    std::complex<double> previous;
    for (int k = 0; k <= 4000; ++k) {
        const double f = std::pow(450.0, k / 4000.0);
        const double theta = f * kTwoPiForResponse * kDesignPeriod;
        std::complex<double> l = test::SyntheticPlantAt(f, modes) * BiquadResponse(pid, theta) *
                                 std::polar(1.0, -2 * M_PI * f * (d.values.pidDelay + d.values.iirDelay));
        for (int s = 0; s < stages.Count(); ++s) l *= BiquadResponse(stages.Slot(s).biquad, theta);
        m.ms = std::max(m.ms, 1 / std::abs(1.0 + l));
        if (k > 0 && (std::abs(previous) >= 1) != (std::abs(l) >= 1)) m.pm = std::min(m.pm, 180 + std::arg(l) * 180 / M_PI);
        if (k > 0 && (previous.imag() >= 0) != (l.imag() >= 0) && l.real() < 0 && std::abs(l) < 1)
            m.gm = std::min(m.gm, -20 * std::log10(std::abs(l)));
        previous = l;
    }
    return m;
}

void ExpectHolds(const DenseMargins& m, const TuneTargets& t) {
    EXPECT_GE(m.pm, t.phaseMarginDeg - 0.5);
    EXPECT_GE(m.gm, t.gainMarginDb - 0.3);
    EXPECT_LE(m.ms, t.maxSensitivity + 0.03);
}

TEST(AutoTune, TheSearchModelIsTheDialogsPrediction) {
    const TunePlant plant = SyntheticPlant({kDefault});
    const std::vector<FilterLine> stages = {{FilterType::Notch, 350, 0.02, 0.3}, {FilterType::LowPass, 300, 0.7, 0}};
    PidDesignValues v = kDelays;
    v.p = 3;
    v.i = 0.05;
    v.d = 60;
    TuneLoop loop(plant, v.pidDelay, v.iirDelay);
    loop.SetStages(MakeFilterSet(stages, loop.Frequency()));
    LoopCurve fast;
    loop.Evaluate({v.p, v.i, v.d}, fast);
    const LoopCurve dialog = PredictedLoop(plant, v, stages);
    ASSERT_EQ(fast.frequency.size(), dialog.frequency.size());
    for (size_t k = 0; k < fast.frequency.size(); ++k) {
        EXPECT_NEAR(fast.gainDb[k], dialog.gainDb[k], 0.01) << fast.frequency[k];
        EXPECT_NEAR(WrapDegrees(fast.phaseDeg[k] - dialog.phaseDeg[k]), 0, 0.05) << fast.frequency[k];
    }
}

TEST(AutoTune, GainsForACrossoverPutTheLoopAtZeroDbThere) {
    TuneLoop loop(SyntheticPlant({}), kDelays.pidDelay, kDelays.iirDelay);
    const PidGains g = GainsForCrossover(loop, 80, 0.2, 0.05);
    EXPECT_NEAR(loop.MagnitudeAt(80, g), 1.0, 1e-9);
    // Derivative corner at 16 Hz, integral corner at 4 Hz, in the drive's per-sample units.
    EXPECT_NEAR(g.d / g.p, 1 / (2 * M_PI * 0.001 * 16), 1e-3 * g.d / g.p);
    EXPECT_NEAR(g.i / g.p, 2 * M_PI * 0.001 * 4, 1e-6);
}

struct PlantCase {
    const char* what;
    std::vector<TwoMass> modes;
};

TEST(AutoTune, DesignsHoldTheTargetsOnTheExactLoop) {
    const std::vector<PlantCase> cases = {
        {"rigid", {}}, {"one resonance", {kDefault}}, {"two resonances", {kLow, kDefault}}};
    const TuneTargets targets;
    for (const PlantCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Dense enough that the grid resolves the sharpest peak (ζ 0.02 at 120 Hz): margins are
        // only as good as the grid they are read from.
        const TuneOutcome out = AutoTune(SyntheticPlant(c.modes, 400), targets, kDelays);
        ASSERT_TRUE(out.design) << out.failure;
        EXPECT_TRUE(out.design->judgement.Meets());
        ExpectHolds(Exact(c.modes, *out.design), targets);
        for (const TwoMass& mode : c.modes) {
            const bool notched = std::any_of(out.design->stages.begin(), out.design->stages.end(), [&](auto& s) {
                return s.type == FilterType::Notch && std::abs(s.omega - mode.resonanceHz) < 0.03 * mode.resonanceHz;
            });
            EXPECT_TRUE(notched) << mode.resonanceHz;
        }
    }
}

TEST(AutoTune, ANotchBuysCrossover) {
    // The notch the search places lets the loop cross higher than the best PID alone.
    const TunePlant plant = SyntheticPlant({kLow});
    const TuneOutcome tuned = AutoTune(plant, {}, kDelays);
    ASSERT_TRUE(tuned.design);
    TuneLoop loop(plant, kDelays.pidDelay, kDelays.iirDelay);
    LoopCurve curve;
    double bestWithoutStages = 0;
    for (double fc = 5; fc < 300; fc *= 1.01) {
        for (double ri : kIntegralRatios) {
            for (double rd : kDerivativeRatios) {
                const PidGains g = GainsForCrossover(loop, fc, rd, ri);
                loop.Evaluate(g, curve);
                const LoopJudgement j = JudgeLoop(curve, g, {});
                if (j.Meets()) bestWithoutStages = std::max(bestWithoutStages, j.crossoverHz);
            }
        }
    }
    EXPECT_GT(tuned.design->judgement.crossoverHz, 1.2 * bestWithoutStages);
}

TEST(AutoTune, StricterTargetsLowerTheCrossover) {
    const TunePlant plant = SyntheticPlant({kDefault});
    const TuneOutcome loose = AutoTune(plant, {}, kDelays);
    const TuneOutcome strict = AutoTune(plant, {60, 10, 1.4}, kDelays);
    ASSERT_TRUE(loose.design && strict.design);
    EXPECT_LT(strict.design->judgement.crossoverHz, loose.design->judgement.crossoverHz);
    ExpectHolds(Exact({kDefault}, *strict.design), {60, 10, 1.4});
}

TEST(AutoTune, TheSameRoundGivesTheSameDesign) {
    const TunePlant plant = SyntheticPlant({kLow, kDefault}, 200, 0.2);
    const TuneOutcome a = AutoTune(plant, {}, kDelays), b = AutoTune(plant, {}, kDelays);
    ASSERT_TRUE(a.design && b.design);
    EXPECT_EQ(a.design->values, b.design->values);
    EXPECT_EQ(a.evaluations, b.evaluations);
}

TEST(AutoTune, TargetsOutOfReachAreRefusedWithTheClosestDesign) {
    const TuneOutcome out = AutoTune(SyntheticPlant({kDefault}), {89, 8, 1.6}, kDelays);
    EXPECT_FALSE(out.design);
    EXPECT_NE(out.failure.find("the targets cannot be met"), std::string::npos) << out.failure;
    EXPECT_NE(out.failure.find("phase margin"), std::string::npos) << out.failure;
}

TEST(AutoTune, APlantWithoutAClearCrossoverIsRefused) {
    TunePlant flat = SyntheticPlant({});
    for (float& g : flat.gainDb) g = -20;  // no mass line to put a crossover on
    const TuneOutcome out = AutoTune(flat, {}, kDelays);
    EXPECT_FALSE(out.design);
    EXPECT_NE(out.failure.find("no clear crossover"), std::string::npos) << out.failure;

    TunePlant sparse = SyntheticPlant({}, 7);
    EXPECT_NE(AutoTune(sparse, {}, kDelays).failure.find("no clear crossover"), std::string::npos);
}

LoopCurve Curve(std::vector<float> gain, std::vector<float> phase) {
    LoopCurve c;
    for (size_t k = 0; k < gain.size(); ++k) c.frequency.push_back(static_cast<float>(10 * (k + 1)));
    c.gainDb = std::move(gain);
    c.phaseDeg = std::move(phase);
    return c;
}

bool Violates(const LoopJudgement& j, TuneLimit limit) {
    return std::find(j.violated.begin(), j.violated.end(), limit) != j.violated.end();
}

TEST(AutoTune, OnlyTheIntegratorsMayTurnThePhaseAboveZeroDb) {
    const PidGains g{1, 0.01, 10};
    // From -270° (drawn +90°) up through -180° at +20 dB, then down to -130° at the crossover.
    const LoopCurve normal = Curve({40, 20, 10, 3, -3, -20}, {90, 170, -170, -140, -130, -160});
    EXPECT_FALSE(Violates(JudgeLoop(normal, g, {30, 6, 2}), TuneLimit::ExtraCrossing));
    // The same, but the phase turns back below -180° at +10 dB and on to -386° at the crossover:
    // wrapped, that crossover shows a phase margin of 154°.
    const LoopCurve encircling = Curve({40, 20, 10, 3, -3, -20}, {90, 170, -170, 170, -26, -60});
    const LoopJudgement j = JudgeLoop(encircling, g, {30, 6, 2});
    EXPECT_TRUE(Violates(j, TuneLimit::ExtraCrossing));
    // First seen above -180°: a single crossing down through it above 0 dB is one too many.
    const LoopCurve falling = Curve({20, 10, 3, -3, -20}, {-150, -170, 170, 150, 100});
    EXPECT_TRUE(Violates(JudgeLoop(falling, g, {30, 6, 2}), TuneLimit::ExtraCrossing));
}

}  // namespace
}  // namespace kestrin
