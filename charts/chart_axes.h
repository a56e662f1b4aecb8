#pragma once
// The decisions a chart window makes about its data without drawing it: which points an axis can
// show, the span of the data, the decades a logarithmic axis covers, the point nearest to the
// cursor, and the grid as CSV text.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "charts/chart_model.h"

namespace kestrin {

struct AxisSpan {
    double low = 0;
    double high = 0;
};

// Finite, and with a positive x on a logarithmic x axis.
bool Drawable(const ChartPoint& point, bool logarithmicX);

// The span of x (or of y) over the drawable points of every series; nothing without one.
std::optional<AxisSpan> SpanX(const ChartModel& chart);
std::optional<AxisSpan> SpanY(const ChartModel& chart);

// Whole decades around a positive span: 3 to 450 gives 1 to 1000; a span within one decade
// boundary still covers a decade.
AxisSpan DecadeSpan(AxisSpan positive);

// The drawable points of a series as the runs a line joins. On an angle chart (its y fixed from
// -180 to 180) a step of more than 180 between neighbours is the angle wrapping, not a change, so
// the line breaks there.
std::vector<std::vector<ChartPoint>> LineRuns(const ChartModel& chart, int series);

// The index of the drawable point whose x lies nearest to `x` (measured in decades on a
// logarithmic axis); nothing when no point is drawable.
std::optional<size_t> NearestByX(const std::vector<ChartPoint>& points, double x, bool logarithmicX);

// The grid as CSV: a heading of the x and y title per series, then one line per row with the
// cells that are set ("" for the others).
std::string FormatChartCsv(const ChartModel& chart);

}  // namespace kestrin
