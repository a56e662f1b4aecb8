/*
 * Tests FindResonances on synthetic servo plants from tune_test_support.h: a rigid mass, one or
 * two two-mass modes, gain noise, a peak missing its top point, a spike on an untrusted point, a
 * peak at the end of the range, a peak narrower than the grid, and too few trusted points. The
 * result holds a fitted line, resonances in frequency order with their width and height, and
 * anti-resonances.
 */
#include "design/resonance.h"

#include <gtest/gtest.h>

#include "tests/design/tune_test_support.h"

namespace kestrin {
namespace {

using test::SyntheticPlant;
using test::TwoMass;

// kDefault's anti-resonance lies at 350 / sqrt(1.5) ≈ 285.8 Hz, and kLow's at 120 / sqrt(1.8) ≈
// 89.4 Hz.
constexpr TwoMass kDefault{350, 0.05, 0.5};
constexpr TwoMass kLow{120, 0.02, 0.8};

// Damping may be off by a factor of up to 1.6 either way: for ζ 0.05, anything from about 0.031 to
// 0.08 passes. The peak must also rise more than 6 dB.
void ExpectFound(const Resonance& r, double hz, double damping, double frequencyTolerance) {
    EXPECT_NEAR(r.frequency, hz, frequencyTolerance * hz);
    // The -3 dB width of a peak beside its anti-resonance is close to, not exactly, 2 ζ f.
    EXPECT_GT(r.damping, damping / 1.6);
    EXPECT_LT(r.damping, damping * 1.6);
    EXPECT_GT(r.heightDb, 6);
}

TEST(Resonance, ARigidPlantHasItsLineAndNoPeak) {
    const PlantShape shape = FindResonances(SyntheticPlant({}));
    ASSERT_TRUE(shape.line);
    EXPECT_NEAR(shape.line->gainAt1HzDb, test::kSyntheticGainAt1HzDb, 0.5);
    // With no modes, every trusted point lies on the fitted line.
    EXPECT_EQ(shape.line->pointsOnLine, shape.line->trustedPoints);
    EXPECT_TRUE(shape.resonances.empty());
    EXPECT_TRUE(shape.antiResonances.empty());
}

TEST(Resonance, OneResonanceWithItsAntiResonance) {
    const PlantShape shape = FindResonances(SyntheticPlant({kDefault}));
    ASSERT_EQ(shape.resonances.size(), 1u);
    ExpectFound(shape.resonances[0], 350, 0.05, 0.02);
    EXPECT_TRUE(shape.resonances[0].widthResolved);
    ASSERT_EQ(shape.antiResonances.size(), 1u);
    EXPECT_NEAR(shape.antiResonances[0].frequency, kDefault.AntiResonanceHz(), 0.02 * kDefault.AntiResonanceHz());
    EXPECT_LT(shape.antiResonances[0].heightDb, -6);
}

TEST(Resonance, TwoResonancesInFrequencyOrder) {
    const PlantShape shape = FindResonances(SyntheticPlant({kLow, kDefault}, 300));
    ASSERT_EQ(shape.resonances.size(), 2u);
    ExpectFound(shape.resonances[0], 120, 0.02, 0.02);
    ExpectFound(shape.resonances[1], 350, 0.05, 0.02);
    EXPECT_EQ(shape.antiResonances.size(), 2u);
}

TEST(Resonance, NoiseAddsNoPeaks) {
    for (unsigned seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE(seed);
        // Noise of 0.3 dB RMS under seeds 1 to 5; the frequency tolerance widens from 2 % to 3 %.
        const PlantShape shape = FindResonances(SyntheticPlant({kLow, kDefault}, 300, 0.3, seed));
        ASSERT_EQ(shape.resonances.size(), 2u);
        EXPECT_NEAR(shape.resonances[0].frequency, 120, 0.03 * 120);
        EXPECT_NEAR(shape.resonances[1].frequency, 350, 0.03 * 350);
        EXPECT_EQ(shape.antiResonances.size(), 2u);
    }
}

TEST(Resonance, APeakWithoutItsTopPointIsStillFound) {
    const TunePlant full = SyntheticPlant({kDefault});
    // The point nearest 350 Hz is removed, and the tolerance widens to 4 %.
    const PlantShape shape = FindResonances(test::Without(full, test::NearestPoint(full, 350)));
    ASSERT_EQ(shape.resonances.size(), 1u);
    EXPECT_NEAR(shape.resonances[0].frequency, 350, 0.04 * 350);
}

TEST(Resonance, AnUntrustedPointIsNoPeak) {
    TunePlant plant = SyntheticPlant({});
    const size_t i = test::NearestPoint(plant, 60);
    // A 20 dB spike on the point nearest 60 Hz, marked LowSignal, is ignored.
    plant.gainDb[i] += 20;
    plant.trust[i] = PointTrust::LowSignal;
    EXPECT_TRUE(FindResonances(plant).resonances.empty());
    plant.trust[i] = PointTrust::Trusted;  // the same point trusted stands out as a peak
    ASSERT_EQ(FindResonances(plant).resonances.size(), 1u);
}

TEST(Resonance, APeakAtTheEndOfTheRangeIsNotReported) {
    // The resonance at 460 Hz lifts the last points; they rise to the range's end.
    const PlantShape shape = FindResonances(SyntheticPlant({{470, 0.05, 0.5}}));
    EXPECT_TRUE(shape.resonances.empty());
}

TEST(Resonance, APeakTooNarrowForTheGridGetsTheGridSpacingAsWidth) {
    // 30 points from 1 to 450 Hz: about 23 % between points, far wider than a peak of ζ 0.005.
    const PlantShape shape = FindResonances(SyntheticPlant({{200, 0.005, 0.5}}, 30));
    ASSERT_EQ(shape.resonances.size(), 1u);
    // At 200 Hz, a ζ of 0.005 gives a -3 dB width of about 2 Hz, far below the grid spacing. The
    // reported width is therefore over 60 Hz and marked as not resolved.
    EXPECT_FALSE(shape.resonances[0].widthResolved);
    EXPECT_GT(shape.resonances[0].widthHz, 0.3 * 200);
}

TEST(Resonance, TooFewTrustedPointsGiveNoLine) {
    TunePlant plant = SyntheticPlant({}, 20);
    // Only the first two of 20 points stay trusted, which is too few to fit a line.
    for (size_t i = 2; i < plant.Points(); ++i) plant.trust[i] = PointTrust::LowSignal;
    EXPECT_FALSE(FindResonances(plant).line);
}

}  // namespace
}  // namespace kestrin
