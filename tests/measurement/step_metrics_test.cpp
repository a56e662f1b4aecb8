#include "measurement/step_metrics.h"

#include <gtest/gtest.h>

#include <cmath>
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

// A second-order step, zeta 0.5 and omega_n 0.05 rad per sample, sampled once per sample from the
// closed form y(t) = 1 - exp(-zeta wn t) / sqrt(1 - zeta^2) sin(wd t + acos zeta). Figures worked
// from the closed form: overshoot exp(-pi zeta / sqrt(1 - zeta^2)) = 16.303 %, its peak at
// pi / wd = 72.55; 10 % at 9.765 and 90 % at 42.516 (rise 32.751) and the last exit from the 2 %
// band at 161.53, each found by bisection on y(t). Linear interpolation between samples keeps the
// rise within 0.05 samples; the settling time counts whole samples, so it is the exit rounded up.
TEST(StepMetrics, SecondOrderStepMatchesItsClosedForm) {
    const double zeta = 0.5, wn = 0.05, wd = wn * std::sqrt(1 - zeta * zeta), target = 1000;
    const size_t stepAt = 10;
    std::vector<double> response(stepAt, 0.0);
    for (int k = 0; k < 600; ++k)
        response.push_back(target * (1 - std::exp(-zeta * wn * k) / std::sqrt(1 - zeta * zeta) *
                                             std::sin(wd * k + std::acos(zeta))));
    const auto m = ComputeStepMetrics(response, target, stepAt);
    ASSERT_TRUE(m.has_value());
    EXPECT_NEAR(m->overshootPercent, 16.303, 0.01);
    EXPECT_NEAR(static_cast<double>(m->peakSample - stepAt), 72.55, 1.0);
    EXPECT_NEAR(m->riseStartSamples.value_or(-1), 9.765, 0.05);
    EXPECT_NEAR(m->riseSamples.value_or(-1), 32.751, 0.05);
    EXPECT_DOUBLE_EQ(m->settlingSamples.value_or(-1), 162.0);
    EXPECT_NEAR(m->finalError, 0.0, 0.01);
    EXPECT_EQ(StepStart(std::vector<double>(stepAt, 0.0)), 0u);
}

TEST(StepMetrics, NoStepGivesNoFigures) {
    EXPECT_FALSE(ComputeStepMetrics(std::vector<double>{100, 100, 100}, 100, 0).has_value());  // already there
    EXPECT_FALSE(ComputeStepMetrics(std::vector<double>{0, 0, 0}, 100, 2).has_value());        // no sample after
    // A value that is no number gives no figures (no crossing may be computed from it).
    const double nan = std::nan("");
    EXPECT_FALSE(ComputeStepMetrics(std::vector<double>{0, 50, nan, 100}, 100, 0).has_value());
    EXPECT_FALSE(ComputeStepMetrics(std::vector<double>{0, nan, 100}, 100, 0).has_value());
    EXPECT_FALSE(ComputeStepMetrics(std::vector<double>{0, 50, 100}, nan, 0).has_value());
    EXPECT_FALSE(ComputeStepMetrics(std::vector<double>{0, 50, INFINITY}, 100, 0).has_value());
}

}  // namespace
}  // namespace kestrin
