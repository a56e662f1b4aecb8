/*
 * Tests ComputeStabilityMargins on sampled open-loop gain and phase: gain crossovers with their
 * phase margins, phase crossovers with their gain margins, the sensitivity peak, and the text and
 * table forms of the result. DelayedIntegrator gives a loop whose margins are known in closed
 * form, and Sample evaluates it on a logarithmic grid from 1 to 900 Hz. Small hand-made arrays
 * probe several crossings, a wrapping phase, conditional stability, unusable points and angle
 * wrapping.
 */
#include "design/stability_margins.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "design/frequency_grid.h"

namespace kestrin {
namespace {

// L(s) = (2π fc / s) e^{-sτ}: crossover at fc, phase margin 90 - 360 fc τ, phase crossover at
// 1 / (4τ) with a gain margin of 20 log10(1 / (4 τ fc)).
struct DelayedIntegrator {
    // fc is the crossover in Hz and tau the delay in seconds.
    double fc, tau;
    std::complex<double> At(double f) const {
        const std::complex<double> s(0, 2 * M_PI * f);
        return 2 * M_PI * fc / s * std::exp(-s * tau);
    }
};

struct Loop {
    std::vector<float> f, gain, phase;
};

// std::arg returns phase in (-180°, 180°], so the sampled phase wraps just as a measured one does.
Loop Sample(const DelayedIntegrator& l, int points) {
    Loop loop;
    loop.f = SpecifiedGrid(1, 900, points);
    for (float f : loop.f) {
        const auto h = l.At(f);
        loop.gain.push_back(static_cast<float>(20 * std::log10(std::abs(h))));
        loop.phase.push_back(static_cast<float>(std::arg(h) * 180 / M_PI));
    }
    return loop;
}

TEST(StabilityMargins, ADelayedIntegratorHasItsKnownMargins) {
    // fc 50 and τ 0.001 give a phase margin of 90 - 360·50·0.001 = 72°, a phase crossover at 1 /
    // (4·0.001) = 250 Hz, and a gain margin of 20 log10(5) ≈ 13.98 dB.
    const DelayedIntegrator l{50, 0.001};
    const Loop loop = Sample(l, 120);
    const StabilityMargins m = ComputeStabilityMargins(loop.f, loop.gain, loop.phase);
    ASSERT_EQ(m.gainCrossovers.size(), 1u);
    EXPECT_NEAR(m.gainCrossovers[0].frequency, 50, 0.05);
    EXPECT_NEAR(m.gainCrossovers[0].phaseMarginDeg, 72, 0.05);
    ASSERT_EQ(m.phaseCrossovers.size(), 1u);  // the phase wraps at 250 Hz and again past 900 Hz
    EXPECT_NEAR(m.phaseCrossovers[0].frequency, 250, 0.5);
    EXPECT_NEAR(m.phaseCrossovers[0].gainMarginDb, 20 * std::log10(5.0), 0.02);

    // A brute-force log sweep in 0.01 % steps finds the true peak of |1/(1+L)|; the computed Ms
    // must match it within 0.5 % and its frequency within 2 %.
    double peak = 0, at = 0;
    for (double f = 1; f <= 900; f *= 1.0001) {
        const double s = 1 / std::abs(1.0 + l.At(f));
        if (s > peak) peak = s, at = f;
    }
    ASSERT_TRUE(m.sensitivityPeak);
    EXPECT_NEAR(m.sensitivityPeak->ms, peak, peak * 0.005);
    EXPECT_NEAR(m.sensitivityPeak->frequency, at, at * 0.02);
}

TEST(StabilityMargins, TheSmallestMarginIsTheCriticalOne) {
    // Gain crossing 0 dB three times; the phase lies at -150, -100, -170 at the three crossings.
    const std::vector<float> f = {10, 20, 30, 40, 50, 60, 70};
    // The three crossings have phase margins of 30°, 80° and 10°. The last crossing lies between
    // 50 and 60 Hz, where the gain passes 0 halfway, at sqrt(50·60) ≈ 54.77 Hz. The phase never
    // reaches -180°, so no gain margin can be measured.
    const std::vector<float> gain = {10, -10, -10, 10, 10, -10, -10};
    const std::vector<float> phase = {-150, -150, -100, -100, -170, -170, -170};
    const StabilityMargins m = ComputeStabilityMargins(f, gain, phase);
    ASSERT_EQ(m.gainCrossovers.size(), 3u);
    EXPECT_NEAR(m.CriticalGainCrossover()->phaseMarginDeg, 10, 1e-9);
    EXPECT_TRUE(m.phaseCrossovers.empty());
    const auto text = DescribeStabilityMargins(m);
    EXPECT_EQ(text[0], "gain crossover 54.77 Hz, phase margin 10.0° (smallest of 3 crossovers)");
    EXPECT_EQ(text[1], "phase crossover: none below 0 dB between 10.00 and 70.00 Hz (gain margin not measurable there)");
}

TEST(StabilityMargins, APhaseThatWrapsIsFollowedAcrossTheWrap) {
    // -170, -178 then +178 (that is -182): one crossing of -180 between 20 and 30 Hz.
    const std::vector<float> f = {10, 20, 30, 40};
    // At the crossing, the gain is interpolated halfway from -6 to -10 dB, which gives -8 dB and
    // thus a margin of 8 dB; the frequency is 20·sqrt(1.5) ≈ 24.5 Hz.
    const std::vector<float> gain = {-3, -6, -10, -14};
    const std::vector<float> phase = {-170, -178, 178, 170};
    const StabilityMargins m = ComputeStabilityMargins(f, gain, phase);
    ASSERT_EQ(m.phaseCrossovers.size(), 1u);
    const double t = 0.5;  // -178 -> -182 crosses -180 half-way (in log frequency)
    EXPECT_NEAR(m.phaseCrossovers[0].frequency, std::pow(10, std::log10(20) + t * std::log10(1.5)), 1e-6);
    EXPECT_NEAR(m.phaseCrossovers[0].gainMarginDb, 8, 1e-6);
    EXPECT_TRUE(m.gainCrossovers.empty());
}

TEST(StabilityMargins, APhaseCrossoverAbove0dBIsReportedAsConditionalStability) {
    // A servo loop: the phase passes -180 at 10 Hz with +15 dB (integrators), and again at 300 Hz
    // with -7 dB. The gain margin is the 7 dB; the 15 dB is how far the gain may fall.
    const std::vector<float> f = {5, 20, 100, 200, 400};
    // Between 5 and 20 Hz, the phase passes -180° while the gain is still above 0 dB, which makes
    // that crossing conditional. Between 200 and 400 Hz it passes halfway, where the gain is -7
    // dB; that crossing is the critical one.
    const std::vector<float> gain = {25, 5, -3, -5, -9};
    const std::vector<float> phase = {-200, -160, -130, -170, -190};
    const StabilityMargins m = ComputeStabilityMargins(f, gain, phase);
    ASSERT_EQ(m.phaseCrossovers.size(), 2u);
    ASSERT_TRUE(m.CriticalPhaseCrossover());
    EXPECT_GT(m.CriticalPhaseCrossover()->frequency, 200);
    EXPECT_NEAR(m.CriticalPhaseCrossover()->gainMarginDb, 7, 0.5);
    ASSERT_TRUE(m.ConditionalPhaseCrossover());
    EXPECT_LT(m.ConditionalPhaseCrossover()->frequency, 20);
    const auto text = DescribeStabilityMargins(m);
    ASSERT_EQ(text.size(), 4u);
    EXPECT_THAT(text[1], ::testing::StartsWith("phase crossover "));
    EXPECT_THAT(text[1], ::testing::HasSubstr(", gain margin 7."));
    EXPECT_THAT(text[2], ::testing::HasSubstr("conditionally stable"));
}

TEST(StabilityMargins, UnusablePointsAreLeftOut) {
    // Four points are dropped: f 0, the repeated 10, the NaN frequency and the infinite phase.
    // That leaves 10 Hz at +5 dB and 20 Hz at -5 dB, which cross halfway in log frequency at
    // sqrt(200) ≈ 14.14 Hz.
    const std::vector<float> f = {0, 10, 10, 20, NAN, 40};
    const std::vector<float> gain = {5, 5, 99, -5, 0, -10};
    const std::vector<float> phase = {0, -90, 0, -90, 0, INFINITY};
    const StabilityMargins m = ComputeStabilityMargins(f, gain, phase);
    EXPECT_EQ(m.points, 2u);
    ASSERT_EQ(m.gainCrossovers.size(), 1u);
    EXPECT_NEAR(m.gainCrossovers[0].frequency, std::sqrt(200.0), 1e-4);
    EXPECT_EQ(DescribeStabilityMargins(ComputeStabilityMargins({}, {}, {})), std::vector<std::string>{"no usable points"});
}

TEST(StabilityMargins, AnglesWrapIntoTheHalfOpenRange) {
    struct Case { double in, out; };
    // The wrap target is (-180°, 180°]: -180 and 540 both map to 180, and 725 maps to 5.
    for (const Case& c : {Case{180, 180}, Case{-180, 180}, Case{540, 180}, Case{-190, 170}, Case{725, 5}, Case{0, 0}}) {
        EXPECT_DOUBLE_EQ(WrapDegrees(c.in), c.out) << c.in;
    }
}

TEST(StabilityMargins, TheTableRowShowsTheCriticalMarginsOrDashes) {
    // With 400 points, the margins round to the closed-form values. The gain margin of 13.98 dB
    // shows as "14.0 dB", and the last cell, Ms, starts with "1.".
    const Loop loop = Sample(DelayedIntegrator{50, 0.001}, 400);
    const StabilityMargins m = ComputeStabilityMargins(loop.f, loop.gain, loop.phase);
    const auto row = MarginTableRow(&m);
    EXPECT_EQ(row[0], "50.00 Hz");
    EXPECT_EQ(row[1], "72.0°");
    EXPECT_EQ(row[2], "250.00 Hz");
    EXPECT_EQ(row[3], "14.0 dB");
    EXPECT_THAT(row[4], ::testing::StartsWith("1."));
    // A null result fills every cell with a dash.
    const auto none = MarginTableRow(nullptr);
    for (const std::string& cell : none) EXPECT_EQ(cell, "-");
}

}  // namespace
}  // namespace kestrin
