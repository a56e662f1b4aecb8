/*
 * Tests the notch and low-pass stage designs, matching their coefficients to design values at five
 * decimals. It checks the gain and phase EvaluateResponse gives at a single frequency, reads
 * stability from the pole radius, and compares the two phase folding rules. At evaluates one
 * frequency through a one-point grid, so each response check reads a single gain and phase.
 */
#include "design/biquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kestrin {
namespace {

// The design values are given to five decimals.
constexpr double kFiveDecimals = 1e-5;

// Gain in dB and phase in degrees at one frequency.
struct Response {
    float gain, phase;
};

// Builds a one-point grid and one-element spans so EvaluateResponse fills exactly g and p.
Response At(const Biquad& q, float f) {
    const float grid[] = {f};
    float g = 0, p = 0;
    EvaluateResponse(q, MakeGridPhasors(grid), std::span(&g, 1), std::span(&p, 1));
    return {g, p};
}

// Stability is read from the coefficients: every pole inside the unit circle. Above half the
// 1 kHz sample rate the prewarping turns the poles outward for both kinds, whatever ωn looks like
// in the dialog's 1 to 1000 Hz.
TEST(Biquad, AStageIsStableOnlyWithItsPolesInsideTheUnitCircle) {
    struct Case {
        const char* what;
        Biquad q;
        bool stable;
    };
    // The boundary sits between 499 Hz (stable) and 510 Hz (unstable). Negative damping or width,
    // a NaN coefficient and a zero a0 are all unstable. Very heavy damping gives real poles that
    // stay inside.
    for (const Case& c : {
             Case{"notch 100 Hz", NotchBiquad(100, 0.05, 0.5), true},
             Case{"low-pass 100 Hz", LowPassBiquad(100, 0.7), true},
             Case{"low-pass 1 Hz", LowPassBiquad(1, 0.7), true},
             Case{"low-pass 450 Hz", LowPassBiquad(450, 0.7), true},
             Case{"notch 490 Hz", NotchBiquad(490, 0.1, 0.5), true},
             Case{"low-pass 499 Hz, little damping", LowPassBiquad(499, 0.05), true},
             Case{"low-pass 800 Hz", LowPassBiquad(800, 0.7), false},
             Case{"low-pass 510 Hz", LowPassBiquad(510, 0.7), false},
             Case{"low-pass 1000 Hz", LowPassBiquad(1000, 0.7), false},
             Case{"notch 800 Hz", NotchBiquad(800, 0.05, 0.5), false},
             Case{"notch 600 Hz, wide", NotchBiquad(600, 1, 5), false},
             Case{"low-pass 100 Hz, negative damping", LowPassBiquad(100, -0.2), false},
             Case{"notch 100 Hz, negative width", NotchBiquad(100, 0.05, -0.5), false},
             Case{"low-pass 100 Hz, heavy damping (real poles)", LowPassBiquad(100, 50), true},
             Case{"not a number", Biquad{1, 0, 0, 1, std::nanf(""), 0}, false},
             Case{"a0 of 0", Biquad{}, false},
         }) {
        EXPECT_EQ(IsStable(c.q), c.stable) << c.what << ": pole radius " << PoleRadius(c.q);
    }
    // The 800 Hz low-pass of the report: a2 near 4.98, a pole far outside.
    const Biquad q = LowPassBiquad(800, 0.7);
    // With a0 of 1 and complex poles, the squared pole radius equals a2, so a2 of 4.98 puts the
    // poles near radius 2.23.
    EXPECT_NEAR(q.a2, 4.98, 0.01);
    EXPECT_GT(PoleRadius(q), 2.0);
    // The same rule gives the notch of the next test radius sqrt(0.54572), its a2.
    EXPECT_NEAR(PoleRadius(NotchBiquad(100, 0.05, 0.5)), std::sqrt(0.54572), 1e-5);
}

TEST(Biquad, NotchAt100HzHasTheDesignCoefficientsAndMinus20dB) {
    const Biquad q = NotchBiquad(100, 0.05, 0.5);
    EXPECT_NEAR(q.b0, 0.79558, kFiveDecimals);
    EXPECT_NEAR(q.b1, -1.25052, kFiveDecimals);
    EXPECT_NEAR(q.b2, 0.75015, kFiveDecimals);
    EXPECT_NEAR(q.a0, 1.0, 1e-7);
    EXPECT_NEAR(q.a1, -1.25052, kFiveDecimals);
    EXPECT_NEAR(q.a2, 0.54572, kFiveDecimals);
    const Response r = At(q, 100);
    // Depth is 20·log10(0.05/0.5) = -20 dB at the notch frequency, with zero phase there.
    EXPECT_NEAR(r.gain, -20.0, 1e-3);
    EXPECT_NEAR(r.phase, 0.0, 1e-3);
}

TEST(Biquad, LowPassAt100HzHasTheDesignCoefficientsAndMinus90Degrees) {
    const Biquad q = LowPassBiquad(100, 0.7);
    EXPECT_NEAR(q.b0, 0.06766, kFiveDecimals);
    // The low-pass numerator is symmetric, so b0 and b2 are equal exactly.
    EXPECT_EQ(q.b0, q.b2);
    EXPECT_NEAR(q.b1, 0.13531, kFiveDecimals);
    EXPECT_NEAR(q.a1, -1.14636, kFiveDecimals);
    EXPECT_NEAR(q.a2, 0.41698, kFiveDecimals);
    const Response r = At(q, 100);
    // At its own frequency the gain is 1/(2·0.7) = 0.714, which is -2.92 dB, with -90° of phase.
    EXPECT_NEAR(r.gain, -2.92, 5e-3);
    EXPECT_NEAR(r.phase, -90.0, 1e-3);
}

TEST(Biquad, EqualDampingsGiveAFlatNotch) {
    // With equal dampings, numerator and denominator match, so the gain is 0 dB and the phase 0°
    // at every frequency.
    const Biquad q = NotchBiquad(250, 0.3, 0.3);
    for (float f : {1.0f, 37.0f, 249.0f, 250.0f, 480.0f, 900.0f}) {
        const Response r = At(q, f);
        EXPECT_NEAR(r.gain, 0.0, 1e-4) << f;
        EXPECT_NEAR(r.phase, 0.0, 1e-3) << f;
    }
}

TEST(Biquad, TheNotchDepthAtItsFrequencyFollowsTheDampingRatio) {
    struct Case { double wn, zn1, zn2; };
    for (const Case& c : {Case{50, 0.1, 0.4}, Case{320, 0.02, 0.6}, Case{12.5, 0.5, 0.25}}) {
        const Response r = At(NotchBiquad(c.wn, c.zn1, c.zn2), static_cast<float>(c.wn));
        // For example, 0.1/0.4 gives 20·log10(0.25) = -12.04 dB at 50 Hz.
        EXPECT_NEAR(r.gain, 20 * std::log10(c.zn1 / c.zn2), 2e-3) << c.wn;
        EXPECT_NEAR(r.phase, 0.0, 2e-2) << c.wn;
    }
}

TEST(Biquad, ThePhaseRulesDifferOnlyAt180) {
    // FoldPhase keeps +180 while FoldPredictedPhase turns it into -180; elsewhere both wrap the
    // same way, for example 190 to -170 and -200 to 160.
    struct Case { double in, folded, predicted; };
    for (const Case& c : {Case{180, 180, -180}, Case{-180, -180, -180}, Case{190, -170, -170},
                          Case{-200, 160, 160}, Case{179.5, 179.5, 179.5}, Case{0, 0, 0}}) {
        EXPECT_EQ(FoldPhase(c.in), c.folded) << c.in;
        EXPECT_EQ(FoldPredictedPhase(c.in), c.predicted) << c.in;
    }
}

}  // namespace
}  // namespace kestrin
