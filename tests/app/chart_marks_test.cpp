#include "app/chart_marks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "design/stability_margins.h"

namespace kestrin {
namespace {

// A trace chart of a second-order step (zeta 0.5, omega_n 0.05 rad per sample) from 0 to 1000 at
// sample 10: overshoot 16.3 %, 10 % at 9.765 samples after the step (closed form, see the step
// figures' own test).
ChartModel SecondOrderTrace() {
    const double zeta = 0.5, wn = 0.05, wd = wn * std::sqrt(1 - zeta * zeta);
    ChartModel trace;
    trace.SetAxes("ｻﾝﾌﾟﾙ =>", "位置", false);
    trace.SetRows(600, 2);
    for (int n = 0; n < 600; ++n) {
        const int k = n - 10;
        const double y = k <= 0 ? 0 : 1000 * (1 - std::exp(-zeta * wn * k) / std::sqrt(1 - zeta * zeta) * std::sin(wd * k + std::acos(zeta)));
        (void)trace.SetPoint(n + 1, 1, n, y);
        (void)trace.SetPoint(n + 1, 2, n, n < 10 ? 0 : 1000);
    }
    return trace;
}

const ChartMark* Labelled(const ChartModel& chart, const std::string& label) {
    for (const ChartMark& m : chart.Marks())
        if (m.label == label) return &m;
    return nullptr;
}

TEST(ChartMarks, StepFiguresMarkTheTrace) {
    ChartModel trace = SecondOrderTrace();
    MarkStepResponse(trace);
    ASSERT_EQ(trace.Marks().size(), 4u);
    const ChartMark* rise = Labelled(trace, "10%");
    ASSERT_TRUE(rise);
    EXPECT_NEAR(rise->x, 10 + 9.765, 0.05);
    EXPECT_DOUBLE_EQ(rise->y, 100);
    ASSERT_TRUE(Labelled(trace, "90%"));
    EXPECT_NEAR(Labelled(trace, "90%")->x, 10 + 42.516, 0.05);
    const ChartMark* peak = Labelled(trace, "+16.3%");
    ASSERT_TRUE(peak);
    EXPECT_NEAR(peak->x, 10 + 72.55, 1.0);
    EXPECT_NEAR(peak->y, 1163.0, 0.5);
    ASSERT_TRUE(Labelled(trace, "整定"));
    EXPECT_EQ(Labelled(trace, "整定")->x, 10 + 162);
    ASSERT_EQ(trace.Notes().size(), 2u);
    EXPECT_NE(trace.Notes()[0].find("立上り(10-90%) 32.8 ｻﾝﾌﾟﾙ"), std::string::npos) << trace.Notes()[0];
    EXPECT_NE(trace.Notes()[0].find("ｵｰﾊﾞｰｼｭｰﾄ 16.3%"), std::string::npos) << trace.Notes()[0];
    EXPECT_NE(trace.Notes()[1].find("整定(2%) 162.0 ｻﾝﾌﾟﾙ"), std::string::npos) << trace.Notes()[1];
}

// A value that is no number (a damaged file read as "nan") before the 10 % crossing: that point is
// left out of the figures, which stay what the other points give; no index is made of it.
TEST(ChartMarks, APointThatIsNoNumberIsLeftOut) {
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        ChartModel trace = SecondOrderTrace();
        (void)trace.SetPoint(16, 1, 15, bad);
        MarkStepResponse(trace);
        const ChartMark* rise = Labelled(trace, "10%");
        ASSERT_TRUE(rise) << bad;
        EXPECT_NEAR(rise->x, 10 + 9.765, 0.05) << bad;
        ASSERT_TRUE(Labelled(trace, "整定")) << bad;
        EXPECT_EQ(Labelled(trace, "整定")->x, 10 + 162) << bad;
    }
}

TEST(ChartMarks, NoStepNoMarks) {
    ChartModel flat;
    flat.SetRows(3, 2);
    for (int row = 1; row <= 3; ++row) {
        (void)flat.SetPoint(row, 1, row, 5);
        (void)flat.SetPoint(row, 2, row, 5);
    }
    ChartModel sample;  // one series: no reference
    ChartModel empty;
    empty.SetRows(0, 2);
    for (ChartModel* chart : {&flat, &sample, &empty}) {
        MarkStepResponse(*chart);
        EXPECT_TRUE(chart->Marks().empty());
        EXPECT_TRUE(chart->Notes().empty());
    }
}

// An open loop falling 20 dB per decade through 0 dB at 10 Hz with its phase at -120 there and
// reaching -180 at 1000 Hz, where the gain is -40 dB: phase margin 60°, gain margin 40 dB. Gain
// and phase are linear in log frequency, as the margins interpolate, so the crossings are exact.
struct OpenLoopCharts {
    ChartModel gain, phase;
};

OpenLoopCharts LinearOpenLoop() {
    OpenLoopCharts c;
    c.gain.SetRows(34, 1);
    c.phase.SetRows(34, 1);
    for (int k = 0; k < 34; ++k) {
        const double decades = k / 10.0, f = std::pow(10.0, decades);
        (void)c.gain.SetPoint(k + 1, 1, f, 20 - 20 * decades);
        (void)c.phase.SetPoint(k + 1, 1, f, WrapDegrees(-90 - 30 * decades));
    }
    return c;
}

TEST(ChartMarks, OpenLoopCrossoversAndMargins) {
    OpenLoopCharts c = LinearOpenLoop();
    MarkOpenLoop(c.gain, c.phase, {});
    ASSERT_EQ(c.gain.Marks().size(), 1u);
    EXPECT_NEAR(c.gain.Marks()[0].x, 10, 1e-3);
    EXPECT_EQ(c.gain.Marks()[0].y, 0);
    EXPECT_EQ(c.gain.Marks()[0].label, "PM 60.0°");
    ASSERT_EQ(c.phase.Marks().size(), 1u);
    EXPECT_NEAR(c.phase.Marks()[0].x, 1000, 0.1);
    EXPECT_EQ(c.phase.Marks()[0].y, -180) << "the curve reaches the crossover from below";
    EXPECT_EQ(c.phase.Marks()[0].label, "GM 40.0 dB");
    ASSERT_FALSE(c.gain.Notes().empty());
    EXPECT_EQ(c.gain.Notes()[0], "位相余裕 60.0° (10.00 Hz)   利得余裕 40.0 dB (1000.00 Hz)");
    EXPECT_EQ(c.gain.Notes(), c.phase.Notes());
}

// A quality line below the trusted figure makes its point hollow on both charts; lines for other
// frequencies, and good lines, do not.
TEST(ChartMarks, QualityLinesMarkUntrustedPoints) {
    OpenLoopCharts c = LinearOpenLoop();
    const float f2 = static_cast<float>(c.gain.Point(2, 1)->x), f3 = static_cast<float>(c.gain.Point(3, 1)->x);
    MarkOpenLoop(c.gain, c.phase, {{1.0f, 20.0f}, {f2, -3.0f}, {f3, 15.0f}});
    for (const ChartModel* chart : {&c.gain, &c.phase}) {
        EXPECT_TRUE(chart->Point(1, 1)->trusted);
        EXPECT_FALSE(chart->Point(2, 1)->trusted);
        EXPECT_TRUE(chart->Point(3, 1)->trusted);
    }
}

TEST(ChartMarks, ChartsWithoutCommonPointsGetNoMargins) {
    OpenLoopCharts c = LinearOpenLoop();
    c.phase.SetRows(0, 1);
    MarkOpenLoop(c.gain, c.phase, {});
    EXPECT_TRUE(c.gain.Marks().empty());
    EXPECT_TRUE(c.gain.Notes().empty());
    EXPECT_TRUE(ReadOpenLoopQuality("/nonexistent/graph").empty());
}

}  // namespace
}  // namespace kestrin
