/*
 * Checks ChartModel on its own: the sample grid a new chart holds, the 1-based row and series
 * bounds on points, axis titles kept when null is passed, numeric reading of cell texts, untrusted
 * marking and default series names. Each test builds a fresh chart, so no state passes from one
 * test to the next.
 */
#include "charts/chart_model.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrin {
namespace {

TEST(ChartModel, ANewChartShowsTheSampleContent) {
    const ChartModel chart("振幅特性");
    EXPECT_EQ(chart.Title(), "振幅特性");
    // The sample grid is four rows of one series, with x at 1, 10, 100 and 1000 and y at 0 to 3,
    // as the loop checks.
    EXPECT_EQ(chart.Rows(), 4);
    EXPECT_EQ(chart.Series(), 1);
    EXPECT_TRUE(chart.LogarithmicX());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(chart.Point(i + 1, 1)->x, std::pow(10.0, i));
        EXPECT_EQ(chart.Point(i + 1, 1)->y, i);
    }
}

TEST(ChartModel, PointsOutsideTheGridAreRefusedAndNewRowsStartEmpty) {
    ChartModel chart;
    chart.SetRows(3, 2);
    // SetRows empties the grid, so even the sample point at (1, 1) is gone.
    EXPECT_FALSE(chart.Point(1, 1));
    EXPECT_TRUE(chart.SetPoint(3, 2, 5, 6));
    EXPECT_EQ(chart.Point(3, 2)->y, 6);
    // Each pair is just outside one bound: rows 0 and 4 for a three-row grid, series 0 and 3 for
    // two series.
    for (auto [row, series] : {std::pair{0, 1}, {4, 1}, {1, 0}, {1, 3}}) {
        EXPECT_FALSE(chart.SetPoint(row, series, 1, 1)) << row << "," << series;
        EXPECT_FALSE(chart.Point(row, series));
    }
    // Setting the same size again still empties every cell, so the point set above is lost.
    chart.SetRows(3, 2);
    EXPECT_FALSE(chart.Point(3, 2));
}

TEST(ChartModel, AxesKeepTitlesThatAreNotGiven) {
    ChartModel chart;
    chart.SetAxes("周波数", "位相", true);
    // A null x title keeps the previous one, while the logarithmic flag given here replaces the
    // earlier true.
    chart.SetAxes(nullptr, "利得", false);
    EXPECT_EQ(chart.XTitle(), "周波数");
    EXPECT_EQ(chart.YTitle(), "利得");
    EXPECT_FALSE(chart.LogarithmicX());
    // No value range was ever set, so none is reported.
    EXPECT_FALSE(chart.ValueRange());
}

// Cell texts read as numbers from their start, as the graph files hold them.
TEST(ChartModel, CellTextsReadAsLeadingNumbers) {
    ChartModel chart;
    chart.SetRows(3, 1);
    EXPECT_TRUE(chart.SetPointText(1, 1, "12.500000", " -3.25 dB"));
    // An empty text and a text with no leading number both read as 0.
    EXPECT_TRUE(chart.SetPointText(2, 1, "", "abc"));
    EXPECT_EQ(chart.Point(1, 1)->x, 12.5);
    EXPECT_EQ(chart.Point(1, 1)->y, -3.25);
    EXPECT_EQ(chart.Point(2, 1)->x, 0);
    EXPECT_EQ(chart.Point(2, 1)->y, 0);
    // Row 3 stays unset: a series holds only the points that are set, in row order.
    ASSERT_EQ(chart.SeriesPoints(1).size(), 2u);
    EXPECT_EQ(chart.SeriesPoints(1)[0].x, 12.5);
}

TEST(ChartModel, OnlySetPointsCanBeMarkedUntrusted) {
    ChartModel chart;
    chart.SetRows(2, 1);
    (void)chart.SetPoint(1, 1, 1, 1);
    EXPECT_TRUE(chart.MarkUntrusted(1, 1));
    // Row 2 was never set, so it cannot be marked.
    EXPECT_FALSE(chart.MarkUntrusted(2, 1));
    EXPECT_FALSE(chart.Point(1, 1)->trusted);
    (void)chart.SetPoint(1, 1, 2, 2);  // a new value is a new measurement
    EXPECT_TRUE(chart.Point(1, 1)->trusted);
}

TEST(ChartModel, SeriesWithoutANameAreNumbered) {
    ChartModel chart;
    chart.SetSeriesNames({"位置"});
    EXPECT_EQ(chart.SeriesName(1), "位置");
    // Series 2 has no name, so it is given a numbered one from its index.
    EXPECT_EQ(chart.SeriesName(2), "系列 2");
}

}  // namespace
}  // namespace kestrin
