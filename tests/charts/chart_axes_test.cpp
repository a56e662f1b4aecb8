#include "charts/chart_axes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrin {
namespace {

TEST(ChartAxes, DecadesAroundTheData) {
    struct Case {
        double low, high, wantLow, wantHigh;
    };
    const Case cases[] = {
        {3, 450, 1, 1000},       // a sweep's range
        {1, 1000, 1, 1000},      // exact decades stay
        {0.5, 0.8, 0.1, 1},      // below 1
        {10, 10, 10, 100},       // one frequency still gets a decade
        {1000.0000001, 2000, 1000, 10000},
    };
    for (const Case& c : cases) {
        const AxisSpan span = DecadeSpan({c.low, c.high});
        EXPECT_NEAR(span.low, c.wantLow, c.wantLow * 1e-12) << c.low << ".." << c.high;
        EXPECT_NEAR(span.high, c.wantHigh, c.wantHigh * 1e-12) << c.low << ".." << c.high;
    }
}

TEST(ChartAxes, LogarithmicAxisSpansOnlyPositiveFrequencies) {
    ChartModel chart;
    chart.SetRows(3, 1);
    (void)chart.SetPoint(1, 1, 0, 5);    // no place on a logarithmic axis
    (void)chart.SetPoint(2, 1, 2, -1);
    (void)chart.SetPoint(3, 1, 300, std::numeric_limits<double>::quiet_NaN());
    chart.SetAxes(nullptr, nullptr, true);
    EXPECT_EQ(SpanX(chart)->low, 2);
    EXPECT_EQ(SpanX(chart)->high, 2);
    EXPECT_EQ(SpanY(chart)->high, -1);
    chart.SetAxes(nullptr, nullptr, false);
    EXPECT_EQ(SpanX(chart)->low, 0);
    EXPECT_EQ(SpanY(chart)->high, 5);
    chart.SetRows(0, 1);
    EXPECT_FALSE(SpanX(chart));
}

TEST(ChartAxes, AngleChartsBreakTheirLinesWhereTheAngleWraps) {
    ChartModel chart;
    chart.SetAxes(nullptr, nullptr, false);
    chart.SetRows(5, 1);
    const double phase[] = {170, 179, -178, -150, 0};
    for (int i = 0; i < 5; ++i) (void)chart.SetPoint(i + 1, 1, i, phase[i]);
    EXPECT_EQ(LineRuns(chart, 1).size(), 1u) << "a chart of no fixed range joins every point";
    chart.SetValueRange(-180, 180, 2, 6);
    const auto runs = LineRuns(chart, 1);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].size(), 2u);
    EXPECT_EQ(runs[1].front().y, -178);
    EXPECT_EQ(runs[1].back().y, 0) << "150 degrees in one step is a change, not a wrap";
}

TEST(ChartAxes, NearestPointInDecadesOnALogarithmicAxis) {
    const std::vector<ChartPoint> points = {{10, 0}, {100, 1}, {1000, 2}};
    // 40 is nearer to 10 in hertz, nearer to 100 in decades.
    EXPECT_EQ(NearestByX(points, 40, false), 0u);
    EXPECT_EQ(NearestByX(points, 40, true), 1u);
    EXPECT_EQ(NearestByX(points, 5000, true), 2u);
    EXPECT_FALSE(NearestByX({{0, 1}}, 1, true));
    EXPECT_FALSE(NearestByX({}, 1, false));
}

TEST(ChartAxes, CsvHoldsEverySeriesAndLeavesUnsetCellsEmpty) {
    ChartModel chart;
    chart.SetAxes("ｻﾝﾌﾟﾙ =>", "位置", false);
    chart.SetSeriesNames({"位置", "指令, 目標"});
    chart.SetRows(2, 2);
    (void)chart.SetPoint(1, 1, 0, 1.5);
    (void)chart.SetPoint(1, 2, 0, 100);
    (void)chart.SetPoint(2, 1, 1, 2.25);
    EXPECT_EQ(FormatChartCsv(chart),
              "ｻﾝﾌﾟﾙ =>,位置,ｻﾝﾌﾟﾙ =>,\"指令, 目標\"\r\n"
              "0,1.5,0,100\r\n"
              "1,2.25,,\r\n");
}

}  // namespace
}  // namespace kestrin
