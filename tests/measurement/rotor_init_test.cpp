/*
 * Checks the rotor-alignment helpers against hand-worked numbers. It covers the angle arithmetic,
 * the parabola fit of error energy against angle, and the centre taken from the clockwise and
 * counter-clockwise minima. It also covers the text report built from those fits and the sum of
 * squared trace words.
 */
#include "measurement/rotor_init.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrin {
namespace {

// Samples curvature·(x−minimumAt)²+floor at each x, so a fit has a known vertex and curvature to
// recover.
std::vector<double> Parabolic(const std::vector<double>& x, double minimumAt, double curvature, double floor) {
    std::vector<double> y;
    for (double v : x) y.push_back(curvature * (v - minimumAt) * (v - minimumAt) + floor);
    return y;
}

TEST(RotorAngles, DefaultTrialAndDriveAngles) {
    EXPECT_EQ(DefaultAngle(0, 100, 5), 200);
    EXPECT_EQ(DefaultAngle(10, 25, 4), 47);
    EXPECT_EQ(DefaultAngle(100, -25, 4), 63) << "the division cuts toward zero";
    EXPECT_EQ(TrialAngle(0, 100, 4), 400);
    // The expected values wrap into 0..1023: 1100−1024 gives 76, and −1 gives 1023.
    EXPECT_EQ(DriveAngle(1100), 76);
    EXPECT_EQ(DriveAngle(-1), 1023);
    EXPECT_EQ(AlignmentAngle(0), 768);
    // 300+768 = 1068, which wraps to 1068−1024 = 44.
    EXPECT_EQ(AlignmentAngle(300), 44);
}

TEST(RotorFit, AParabolaThroughItsPointsIsFoundAgain) {
    const std::vector<double> x = {0, 100, 200, 300, 400};
    const auto p = FitParabola(x, Parabolic(x, 210.7, 3.5, 1e6));
    ASSERT_TRUE(p);
    // c0 is checked against the curvature, so it is the coefficient of the squared term.
    EXPECT_NEAR(p->c0, 3.5, 1e-9);
    EXPECT_NEAR(*ParabolaMinimum(*p), 210.7, 1e-6);
}

TEST(RotorFit, TheCenterIsHalfTheDistanceCutThenAddedAndCut) {
    const std::vector<double> x = {0, 100, 200, 300, 400};
    const auto r = FitRotorOffset(x, Parabolic(x, 210.7, 2, 500), Parabolic(x, 190.2, 1, 700));
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->xCw, 210.7, 1e-6);
    EXPECT_NEAR(r->xCcw, 190.2, 1e-6);
    // The minima are 20.5 apart. Half of that, 10.25, cuts to 10, and 190.2+10 = 200.2 cuts to
    // 200.
    EXPECT_EQ(r->center, 200);
    const auto lines = RotorReport(x, Parabolic(x, 210.7, 2, 500), Parabolic(x, 190.2, 1, 700), *r, 200);
    // Two header lines, one row per angle (five here), then six summary lines.
    ASSERT_EQ(lines.size(), 2u + 5u + 6u);
    EXPECT_EQ(lines[0], "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-");
    EXPECT_EQ(lines[1], "angle\t : CW err\t : CCW err");
    // At angle 0, CW gives 2·210.7²+500 = 89288.98, printed as 89289; CCW gives 190.2²+700 =
    // 36876.04, printed as 36876.
    EXPECT_EQ(lines[2], "0\t : 89289\t : 36876");
    // −842.8 is −2·2·210.7, the linear term of the expanded CW parabola.
    EXPECT_EQ(lines[7].rfind("## CW function\r\ny = 2.000000x^2 + -842.800000x + ", 0), 0u) << lines[7];
    EXPECT_EQ(lines[9], "## differential value\r\nCW = 210.700000\r\nCCW = 190.200000");
    EXPECT_EQ(lines[10], "## center  = 200");
    EXPECT_EQ(lines[11], "## default = 200");
    EXPECT_EQ(lines[12], "## offset  = 0");
}

TEST(RotorFit, WithoutAMinimumThereIsNoAngle) {
    // Only two distinct angles are given, so no parabola is fitted.
    EXPECT_FALSE(FitParabola(std::vector<double>{100, 100, 200, 200}, std::vector<double>{1, 2, 3, 4}))
        << "two distinct angles";
    const std::vector<double> x = {0, 100, 200};
    // A downward parabola still fits, but it has no minimum.
    const auto down = FitParabola(x, Parabolic(x, 100, -1, 0));
    ASSERT_TRUE(down);
    EXPECT_FALSE(ParabolaMinimum(*down));
    EXPECT_FALSE(ParabolaMinimum(*FitParabola(x, std::vector<double>{1, 2, 3}))) << "a straight line";
    // The whole offset fails when either direction has no minimum.
    EXPECT_FALSE(FitRotorOffset(x, Parabolic(x, 100, 1, 0), Parabolic(x, 100, -1, 0)));
}

TEST(RotorFit, TheReportTakesSixteenBitCenters) {
    RotorResult r;
    // The report shows the centre as a signed 16-bit value, and the offset is centre minus
    // default: 4464−(−3) = 4467.
    r.center = 70000;  // 70000 - 65536 = 4464
    const auto lines = RotorReport({}, {}, {}, r, -3);
    EXPECT_EQ(lines[lines.size() - 3], "## center  = 4464");
    EXPECT_EQ(lines[lines.size() - 2], "## default = -3");
    EXPECT_EQ(lines[lines.size() - 1], "## offset  = 4467");
}

TEST(RotorEnergy, SquaresOfTheFirstWords) {
    const int16_t words[] = {3, -4, 100, 7};
    EXPECT_EQ(ErrorEnergy(words, 2), 25);
    // The count of 10 is held to the four words present: 9+16+10000+49.
    EXPECT_EQ(ErrorEnergy(words, 10), 25 + 10000 + 49) << "no more words than recorded";
    const int16_t big[] = {-32768, -32768};
    // The expected 2³¹ is one past the largest 32-bit signed int.
    EXPECT_EQ(ErrorEnergy(big, 2), 2.0 * 32768 * 32768);
}

}  // namespace
}  // namespace kestrin
