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

// Tick marks from nice numbers (1, 2 or 5 times a power of ten): the step that gives at most
// `maxTicks` ticks over the span, the ticks themselves (a tick within rounding of zero is 0), and
// a tick's text with the digits its step needs ("0", "0.25", "10000", never "1e-12").
double NiceStep(AxisSpan span, int maxTicks);
std::vector<double> NiceTicks(AxisSpan span, int maxTicks);
std::string TickLabel(double value, double step);

// The values to label on a logarithmic axis over a positive span: the powers of ten in it while
// it holds two or more, else the nice values (1, 2, 5 times a power of ten) in it while it holds
// two or more, else the linear nice ticks of the span; TickLabel(value, step) gives their texts.
struct LogTicks {
    std::vector<double> values;
    bool decades = false;  // the values are the powers of ten
    double step = 1;
};
LogTicks LogAxisTicks(AxisSpan positive, int maxTicks);

// A zoom of a visible span by `factor` (below 1: in) around `anchor`, in decades on a logarithmic
// axis. A zoom out that covers `home` (give or take rounding) returns exactly `home`, so that
// zooming in and back out comes home without drift.
AxisSpan ZoomSpan(AxisSpan visible, double anchor, double factor, AxisSpan home, bool logarithmic);

// The points of a line to draw `columns` pixel columns wide over the visible x span: per column
// its first and last point and its smallest and largest y (in x order), and the neighbours just
// outside the span so the line runs to the edges. Points of a line whose x does not rise, or a
// line with no more than four points a column, come back as they are.
std::vector<ChartPoint> DecimateToColumns(const std::vector<ChartPoint>& points, AxisSpan visible, int columns,
                                          bool logarithmicX);

// The grid as CSV: a heading of the x and y title per series, then one line per row with the
// cells that are set ("" for the others).
std::string FormatChartCsv(const ChartModel& chart);

}  // namespace kestrin
