/*
 * Checks the chart axis helpers. These cover decade spans and log ticks for frequency axes, round
 * linear ticks and their labels, zooming that comes back exactly to the home span, and
 * nearest-point lookup. They also cover splitting angle lines where the angle wraps, decimation
 * that keeps every column's extremes, and CSV export. ChartModel holds rows of points per series,
 * filled by SetRows and SetPoint with rows and series counted from 1. SetAxes and SetValueRange
 * change how SpanX, SpanY and LineRuns read those points.
 */
#include "charts/chart_axes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>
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
        // Each edge goes out to a power of ten: 3..450 becomes 1..1000, a low just above 1000 goes
        // down to 1000, and 10..10 becomes 10..100, so the span is never empty.
        const AxisSpan span = DecadeSpan({c.low, c.high});
        // The tolerance is relative because the bounds are powers of ten that need not be exact in
        // floating point.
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
    // With a logarithmic x axis only row 2 counts: row 1's x of 0 has no logarithm, and row 3's
    // NaN y leaves it out too, so both spans come from x 2, y -1.
    chart.SetAxes(nullptr, nullptr, true);
    EXPECT_EQ(SpanX(chart)->low, 2);
    EXPECT_EQ(SpanX(chart)->high, 2);
    EXPECT_EQ(SpanY(chart)->high, -1);
    chart.SetAxes(nullptr, nullptr, false);
    // On a linear axis the x of 0 counts again, and the NaN y is still left out, so y tops out at
    // 5.
    EXPECT_EQ(SpanX(chart)->low, 0);
    EXPECT_EQ(SpanY(chart)->high, 5);
    // With zero rows there is no span at all.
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
    // With a range of 360, the step from 179 to -178 (357 degrees) is taken as a wrap and breaks
    // the line after the first two points.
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
    // In decades, log10 40 ≈ 1.60 is 0.60 from 10 and only 0.40 from 100.
    EXPECT_EQ(NearestByX(points, 40, true), 1u);
    EXPECT_EQ(NearestByX(points, 5000, true), 2u);
    // A lone point at x 0 has no logarithm, so there is no index, and an empty list gives none
    // either.
    EXPECT_FALSE(NearestByX({{0, 1}}, 1, true));
    EXPECT_FALSE(NearestByX({}, 1, false));
}

// The ranges a zoom leaves behind, e.g. 0.8^3 then 1.25^3 of 0 to 10000 around a cursor.
TEST(ChartAxes, TicksAreNiceNumbersOfTheVisibleSpan) {
    struct Case {
        AxisSpan span;
        double step;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {{-1.0000000000023e-12 * 3, 10105.1}, 2000, {"0", "2000", "4000", "6000", "8000", "10000"}},
        {{-0.3000000001, 0.2999999}, 0.1, {"-0.3", "-0.2", "-0.1", "0", "0.1", "0.2"}},
        {{251.3, 298.7}, 10, {"260", "270", "280", "290"}},
        {{-1234.5, -1210}, 5, {"-1230", "-1225", "-1220", "-1215", "-1210"}},
        {{0.00123, 0.00171}, 0.0001, {"0.0013", "0.0014", "0.0015", "0.0016", "0.0017"}},
    };
    for (const Case& c : cases) {
        // In every case here the step is the smallest 1, 2 or 5 times a power of ten at least the
        // span over 7. For example, 47.4 / 7 ≈ 6.8 gives 10, and 24.5 / 7 = 3.5 gives 5.
        EXPECT_DOUBLE_EQ(NiceStep(c.span, 7), c.step) << c.span.low << ".." << c.span.high;
        std::vector<std::string> labels;
        for (double tick : NiceTicks(c.span, 7)) {
            // A millionth of a step of slack allows for rounding at edges such as -0.3000000001.
            EXPECT_GE(tick, c.span.low - c.step * 1e-6);
            EXPECT_LE(tick, c.span.high + c.step * 1e-6);
            labels.push_back(TickLabel(tick, c.step));
        }
        EXPECT_EQ(labels, c.labels) << c.span.low << ".." << c.span.high;
    }
    // TickLabel rounds to the step's precision, so leftovers such as 1e-12 or -5.5e-17 print as a
    // plain 0 with no sign.
    EXPECT_EQ(TickLabel(1.02318e-12, 2000), "0");
    EXPECT_EQ(TickLabel(-5.5e-17, 0.1), "0");
    EXPECT_EQ(TickLabel(0.30000000000000004, 0.1), "0.3");
    EXPECT_EQ(TickLabel(2, 0.5), "2") << "no trailing zeros";
    EXPECT_EQ(TickLabel(10, 0.5), "10");
    EXPECT_EQ(TickLabel(-2.5, 0.5), "-2.5");
}

TEST(ChartAxes, LogarithmicAxisLabelsEverySpanWithTwoOrMoreValues) {
    struct Case {
        AxisSpan span;
        bool decades;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {{1, 1000}, true, {"1", "10", "100", "1000"}},
        {{0.01, 1}, true, {"0.01", "0.1", "1"}},
        {{15, 600}, false, {"20", "50", "100", "200", "500"}},  // one power of ten only
        {{250, 300}, false, {"250", "260", "270", "280", "290", "300"}},  // inside one decade
        {{3, 9}, false, {"3", "4", "5", "6", "7", "8", "9"}},
    };
    for (const Case& c : cases) {
        // Spans of two or more decades get one tick per decade. Narrower ones get values within
        // the decades, for example 20, 50, 100, 200, 500 for 15..600.
        const LogTicks ticks = LogAxisTicks(c.span, 7);
        EXPECT_EQ(ticks.decades, c.decades) << c.span.low << ".." << c.span.high;
        std::vector<std::string> labels;
        for (double v : ticks.values) labels.push_back(TickLabel(v, ticks.step));
        EXPECT_EQ(labels, c.labels) << c.span.low << ".." << c.span.high;
    }
}

TEST(ChartAxes, ZoomingInAndBackOutReturnsExactlyHome) {
    for (const bool log : {false, true}) {
        const AxisSpan home = log ? AxisSpan{1, 1000} : AxisSpan{-0.3, 10000};
        const double anchor = log ? 37.3 : 1234.567;
        AxisSpan view = home;
        // Three zooms by 0.8 around the anchor shrink the span to 0.512 of home, under the 0.6
        // checked.
        for (int i = 0; i < 3; ++i) view = ZoomSpan(view, anchor, 0.8, home, log);
        EXPECT_LT(view.high - view.low, (home.high - home.low) * 0.6);
        EXPECT_GT(view.low, home.low);
        for (int i = 0; i < 3; ++i) view = ZoomSpan(view, anchor, 1 / 0.8, home, log);
        // Exact equality: zooming back out must snap to home rather than land near it through
        // rounding.
        EXPECT_EQ(view.low, home.low) << log;
        EXPECT_EQ(view.high, home.high) << log;
    }
    // Zoomed out from a view panned aside: it does not cover home, so it is not snapped.
    const AxisSpan aside = ZoomSpan({50, 60}, 55, 1.25, {0, 100}, false);
    // A span 10 wide times 1.25 is 12.5 around 55 at its middle, so 55 − 6.25 = 48.75 and 55 +
    // 6.25 = 61.25.
    EXPECT_DOUBLE_EQ(aside.low, 48.75);
    EXPECT_DOUBLE_EQ(aside.high, 61.25);
}

// A noisy line with spikes: every column's smallest and largest y survive, and the ends.
TEST(ChartAxes, DecimationKeepsEachColumnsExtremesAndTheEnds) {
    std::vector<ChartPoint> line;
    // The period-7 and period-3 ripples on the sine keep neighbouring y values apart, so each
    // column has distinct extremes to lose.
    for (int i = 0; i < 32768; ++i) line.push_back({static_cast<double>(i), std::sin(i * 0.01) * 100 + (i % 7) - (i % 3 == 0 ? 5 : 0)});
    line[12345].y = 1e6;
    line[20000].y = -1e6;
    const int columns = 500;
    for (const AxisSpan visible : {AxisSpan{0, 32767}, AxisSpan{10000.5, 20000.5}, AxisSpan{-100, 40000}}) {
        const std::vector<ChartPoint> kept = DecimateToColumns(line, visible, columns, false);
        // The bound allows four points a column plus two, for the neighbours outside the edges
        // checked below.
        EXPECT_LE(kept.size(), 4u * columns + 2);
        EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end(), [](auto& a, auto& b) { return a.x < b.x; }));
        // Per column of the visible span: the extremes of the full line are in what is kept.
        std::map<int, std::pair<double, double>> full, shown;
        // The last column is clamped, so x equal to visible.high falls in column 499 rather than
        // 500.
        const auto column = [&](double x) { return std::min(columns - 1, static_cast<int>((x - visible.low) / ((visible.high - visible.low) / columns))); };
        const auto extremes = [&](const std::vector<ChartPoint>& points, std::map<int, std::pair<double, double>>& out) {
            for (const ChartPoint& p : points) {
                if (p.x < visible.low || p.x > visible.high) continue;
                auto [it, fresh] = out.try_emplace(column(p.x), p.y, p.y);
                it->second = {std::min(it->second.first, p.y), std::max(it->second.second, p.y)};
            }
        };
        extremes(line, full);
        extremes(kept, shown);
        EXPECT_EQ(shown, full);
        // The line reaches the edges: the first and last points inside, and a neighbour outside where there is one.
        const auto inside = std::find_if(line.begin(), line.end(), [&](auto& p) { return p.x >= visible.low; });
        EXPECT_EQ(kept.front().x, inside == line.begin() ? line.front().x : (inside - 1)->x);
        // When the span ends inside the line, the last kept x is the first point past the edge;
        // for example, 20000.5 gives 20001.
        EXPECT_EQ(kept.back().x, visible.high >= line.back().x ? line.back().x : std::ceil(visible.high));
    }
    const std::vector<ChartPoint> few = {{1, 1}, {2, 5}, {3, 2}};
    // One column and three points: with four or fewer in a column, nothing is dropped.
    EXPECT_EQ(DecimateToColumns(few, {1, 3}, 1, false).size(), 3u) << "no more than four points a column stay as they are";
}

TEST(ChartAxes, DecimationOnALogarithmicAxisUsesColumnsInDecades) {
    std::vector<ChartPoint> sweep;
    // 4000 x values spaced evenly in log10 from 1 to 1000, so each decade holds about 1333 points.
    for (int i = 0; i < 4000; ++i) sweep.push_back({std::pow(10.0, 3.0 * i / 3999), static_cast<double>(i % 5)});
    const std::vector<ChartPoint> kept = DecimateToColumns(sweep, {1, 1000}, 100, true);
    EXPECT_LE(kept.size(), 400u);
    EXPECT_EQ(kept.front().x, 1);
    EXPECT_EQ(kept.back().x, sweep.back().x);
    // Each decade has as many columns: the first decade keeps as many points as the last.
    const auto count = [&](double low, double high) {
        return std::count_if(kept.begin(), kept.end(), [&](auto& p) { return p.x >= low && p.x < high; });
    };
    // With as many columns per decade, the first and last decades keep counts within 16 of each
    // other.
    EXPECT_NEAR(count(1, 10), count(100, 1000), 16);
    std::vector<ChartPoint> unordered = sweep;
    std::swap(unordered[5], unordered[6]);
    // Swapping two neighbouring points makes x fall back once, and then every point is returned.
    EXPECT_EQ(DecimateToColumns(unordered, {1, 1000}, 100, true).size(), sweep.size()) << "an x that falls back is drawn whole";
}

TEST(ChartAxes, CsvHoldsEverySeriesAndLeavesUnsetCellsEmpty) {
    ChartModel chart;
    chart.SetAxes("ｻﾝﾌﾟﾙ =>", "位置", false);
    chart.SetSeriesNames({"位置", "指令, 目標"});
    chart.SetRows(2, 2);
    (void)chart.SetPoint(1, 1, 0, 1.5);
    (void)chart.SetPoint(1, 2, 0, 100);
    (void)chart.SetPoint(2, 1, 1, 2.25);
    // Each series gets an x,y column pair headed by the x axis title and its own name. A name with
    // a comma is quoted, every row ends in CR LF, and row 2's unset series-2 cells stay empty.
    EXPECT_EQ(FormatChartCsv(chart),
              "ｻﾝﾌﾟﾙ =>,位置,ｻﾝﾌﾟﾙ =>,\"指令, 目標\"\r\n"
              "0,1.5,0,100\r\n"
              "1,2.25,,\r\n");
}

}  // namespace
}  // namespace kestrin
