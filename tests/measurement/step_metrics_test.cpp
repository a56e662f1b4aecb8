#include "measurement/step_metrics.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrin {
namespace {

constexpr double kNone = -1;  // the figure is not reached

struct StepCase {
    const char* what;
    std::vector<double> response;
    double target;
    size_t stepAt;
    double rise, overshoot, settling, finalError;  // by hand
};

// Worked by hand: times in samples from stepAt, the rise interpolated between samples.
const StepCase kCases[] = {
    // 10 % at 0.5 (between 0 and 20), 90 % at 2 + 0.3 / 0.4 = 2.75; 104 passes 100 by 4; sample 5
    // is the last outside 100 +- 2.
    {"rising with overshoot", {0, 0, 20, 60, 100, 104, 100, 100}, 100, 1, 2.25, 4.0, 5, 0},
    // A step down by 200: 10 % at 1 + 0.1 / 0.5 = 1.2, 90 % at 2 + 0.4 / 0.55; 790 passes 800 by 10
    // (5 %); sample 3 is the last outside 800 +- 4.
    {"falling with overshoot", {1000, 1000, 900, 790, 800, 800}, 800, 0, 2 + 0.4 / 0.55 - 1.2, 5.0, 4, 0},
    // Stops at 70 %: no 90 %, never inside the band, 30 left.
    {"short of the target", {0, 0, 50, 60, 70}, 100, 1, kNone, 0.0, kNone, 30},
    // Settles 1 short of the target (inside 100 +- 2), no overshoot.
    {"settled with an error", {0, 50, 95, 99, 99}, 100, 0, 1.0 + 0.4 / 0.45 - 0.2, 0.0, 3, 1},
};

class StepMetricsCase : public testing::TestWithParam<StepCase> {};

TEST_P(StepMetricsCase, MatchesTheHandWorkedFigures) {
    const StepCase& c = GetParam();
    const auto m = ComputeStepMetrics(c.response, c.target, c.stepAt);
    ASSERT_TRUE(m.has_value()) << c.what;
    if (c.rise == kNone) EXPECT_FALSE(m->riseSamples.has_value()) << c.what;
    else EXPECT_NEAR(m->riseSamples.value_or(-99), c.rise, 1e-9) << c.what;
    EXPECT_NEAR(m->overshootPercent, c.overshoot, 1e-9) << c.what;
    if (c.settling == kNone) EXPECT_FALSE(m->settlingSamples.has_value()) << c.what;
    else EXPECT_NEAR(m->settlingSamples.value_or(-99), c.settling, 1e-9) << c.what;
    EXPECT_DOUBLE_EQ(m->finalError, c.finalError) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Steps, StepMetricsCase, testing::ValuesIn(kCases));

TEST(StepMetrics, NoStepGivesNoFigures) {
    EXPECT_FALSE(ComputeStepMetrics(std::vector<double>{100, 100, 100}, 100, 0).has_value());  // already there
    EXPECT_FALSE(ComputeStepMetrics(std::vector<double>{0, 0, 0}, 100, 2).has_value());        // no sample after
}

}  // namespace
}  // namespace kestrin
