/*
 * Turns a ChartModel's points into axis decisions without drawing anything. Span walks every
 * series through Drawable to find an x or y extent, DecadeSpan and LogAxisTicks widen or label a
 * positive span in powers of ten, and NiceStep, NiceTicks and TickLabel pick and print linear
 * ticks. LineRuns, NearestByX and DecimateToColumns work on one series' points; the last one thins
 * a line sorted by x to a few points per pixel column. FormatChartCsv writes the grid row by row.
 * No function keeps state between calls.
 */
#include "charts/chart_axes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace kestrin {
namespace {

// Shared by SpanX and SpanY, with `value` picking the coordinate. The first drawable point seeds
// both ends, so a single point gives a span of zero width. Points are filtered by the chart's x
// scale even for SpanY, so on a logarithmic chart a point at x <= 0 is left out of the y span too.
template <class Value>
std::optional<AxisSpan> Span(const ChartModel& chart, Value value) {
    std::optional<AxisSpan> span;
    for (int s = 1; s <= chart.Series(); ++s) {
        for (const ChartPoint& p : chart.SeriesPoints(s)) {
            if (!Drawable(p, chart.LogarithmicX())) continue;
            const double v = value(p);
            if (!span) span = AxisSpan{v, v};
            span->low = std::min(span->low, v);
            span->high = std::max(span->high, v);
        }
    }
    return span;
}

// A CSV field: quoted, with its quotes doubled, when it holds a separator or a quote.
std::string Field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// %.9g keeps nine significant digits and drops trailing zeros, so 1000 prints as 1000 and 0.1 as
// 0.1.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

}  // namespace

bool Drawable(const ChartPoint& point, bool logarithmicX) {
    return std::isfinite(point.x) && std::isfinite(point.y) && (!logarithmicX || point.x > 0);
}

std::optional<AxisSpan> SpanX(const ChartModel& chart) {
    return Span(chart, [](const ChartPoint& p) { return p.x; });
}

std::optional<AxisSpan> SpanY(const ChartModel& chart) {
    return Span(chart, [](const ChartPoint& p) { return p.y; });
}

// Both ends must be above zero, since log10 of zero or less gives no finite decade.
AxisSpan DecadeSpan(AxisSpan positive) {
    // A little slack, so that 1000.0000001 read from a file stays in the decade of 1000.
    double low = std::floor(std::log10(positive.low) + 1e-9);
    double high = std::ceil(std::log10(positive.high) - 1e-9);
    // A span sitting on one power of ten, such as 100 to 100, gives a floor and a ceiling of 2
    // each; raising high then gives 100 to 1000.
    if (high <= low) high = low + 1;
    return {std::pow(10.0, low), std::pow(10.0, high)};
}

// A run starts at the first drawable point. On an angle chart, a new run also starts at each jump
// above 180 from the previous kept point: 170 then -175 differ by 345 and split, while 10 then -10
// stay joined. Skipped points never break a run.
std::vector<std::vector<ChartPoint>> LineRuns(const ChartModel& chart, int series) {
    const std::optional<ChartValueRange>& range = chart.ValueRange();
    const bool angles = range && range->minimum == -180 && range->maximum == 180;
    std::vector<std::vector<ChartPoint>> runs;
    for (const ChartPoint& p : chart.SeriesPoints(series)) {
        if (!Drawable(p, chart.LogarithmicX())) continue;
        if (runs.empty() || (angles && std::abs(p.y - runs.back().back().y) > 180)) runs.emplace_back();
        runs.back().push_back(p);
    }
    return runs;
}

// On a tie the earlier index is kept, because only a strictly smaller distance replaces the best.
std::optional<size_t> NearestByX(const std::vector<ChartPoint>& points, double x, bool logarithmicX) {
    const auto distance = [&](double px) {
        return logarithmicX ? std::abs(std::log10(px) - std::log10(x)) : std::abs(px - x);
    };
    std::optional<size_t> best;
    for (size_t i = 0; i < points.size(); ++i) {
        if (!Drawable(points[i], logarithmicX)) continue;
        if (!best || distance(points[i].x) < distance(points[*best].x)) best = i;
    }
    return best;
}

// For a span of 0 to 7 with maxTicks 5: raw is 7 / 4 = 1.75 and magnitude is 1, so 1 is too small
// and 2 is the step. An empty, inverted or infinite width falls back to 1.
double NiceStep(AxisSpan span, int maxTicks) {
    const double width = span.high - span.low;
    if (!(width > 0) || !std::isfinite(width)) return 1;
    const double raw = width / std::max(maxTicks - 1, 1);
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (m * magnitude >= raw * (1 - 1e-9)) return m * magnitude;
    // Reached when raw lies above 5 times its magnitude: raw 7 gives magnitude 1 and a step of 10.
    return 10 * magnitude;
}

// For 0 to 7 with maxTicks 5, the step is 2 and the ticks are 0, 2, 4 and 6; 8 lies beyond 7. The
// 1e-9 slack keeps an end that falls on a step within rounding as a tick.
std::vector<double> NiceTicks(AxisSpan span, int maxTicks) {
    const double step = NiceStep(span, maxTicks);
    std::vector<double> ticks;
    if (!std::isfinite(span.low) || !std::isfinite(span.high)) return ticks;
    // Each tick as a whole number of steps, not a sum of steps: no drift from adding.
    const double first = std::ceil(span.low / step - 1e-9);
    for (double k = first; k * step <= span.high + step * 1e-9 && ticks.size() <= static_cast<size_t>(maxTicks); ++k)
        ticks.push_back(std::abs(k) < 0.5 ? 0.0 : k * step);
    return ticks;
}

// The decimals follow the step's power of ten. Step 0.5 gives floor(log10 0.5) = -1, so one
// decimal, and 2.5 prints as "2.5". Step 10000 clamps to zero decimals.
std::string TickLabel(double value, double step) {
    if (std::abs(value) < std::abs(step) * 1e-6) return "0";
    const int decimals = std::clamp(static_cast<int>(-std::floor(std::log10(std::abs(step)) + 1e-9)), 0, 15);
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string label = text;
    if (label.find('.') == std::string::npos) return label;
    label.erase(label.find_last_not_of('0') + 1);  // "2.50" is "2.5", "2.0" is "2"
    if (label.back() == '.') label.pop_back();
    return label;
}

// For 3 to 450, only 10 and 100 are powers inside the span, so decades win with step 10. For 3 to
// 40, only 10 is a power inside, so the nice values 5, 10 and 20 are used, with step 1 taken from
// 5.
LogTicks LogAxisTicks(AxisSpan positive, int maxTicks) {
    LogTicks ticks;
    const auto inside = [&](double v) { return v >= positive.low * (1 - 1e-9) && v <= positive.high * (1 + 1e-9); };
    const double firstDecade = std::floor(std::log10(positive.low) + 1e-9);
    const double lastDecade = std::ceil(std::log10(positive.high) - 1e-9);
    std::vector<double> decades, niceValues;
    for (double d = firstDecade; d <= lastDecade; ++d) {
        const double power = std::pow(10.0, d);
        if (inside(power)) decades.push_back(power);
        for (double m : {1.0, 2.0, 5.0})
            if (inside(m * power)) niceValues.push_back(m * power);
    }
    if (decades.size() >= 2) {
        ticks.values = decades;
        ticks.decades = true;
        ticks.step = decades.front();
    } else if (niceValues.size() >= 2) {
        ticks.values = niceValues;
        ticks.step = std::pow(10.0, std::floor(std::log10(niceValues.front()) + 1e-9));
    } else {
        ticks.values = NiceTicks(positive, maxTicks);
        ticks.step = NiceStep(positive, maxTicks);
    }
    return ticks;
}

// Both ends move by the same factor in axis units: visible 0 to 10, anchor 5 and factor 0.5 give
// 2.5 to 7.5. Only a zoom out can snap to home, and only when the result contains home within a
// billionth of its width. On a logarithmic axis, the anchor and the ends must be positive.
AxisSpan ZoomSpan(AxisSpan visible, double anchor, double factor, AxisSpan home, bool logarithmic) {
    const auto to = [&](double v) { return logarithmic ? std::log10(v) : v; };
    const auto from = [&](double v) { return logarithmic ? std::pow(10.0, v) : v; };
    const double a = to(anchor), low = a - (a - to(visible.low)) * factor, high = a + (to(visible.high) - a) * factor;
    const double slack = (to(home.high) - to(home.low)) * 1e-9;
    if (factor > 1 && low <= to(home.low) + slack && high >= to(home.high) - slack) return home;
    return {from(low), from(high)};
}

std::vector<ChartPoint> DecimateToColumns(const std::vector<ChartPoint>& points, AxisSpan visible, int columns,
                                          bool logarithmicX) {
    const auto byX = [](const ChartPoint& a, const ChartPoint& b) { return a.x < b.x; };
    // These are the cases returned unchanged; the sortedness test matters because the binary
    // searches below rely on it.
    if (columns <= 0 || points.size() <= 4 * static_cast<size_t>(columns) || !(visible.high > visible.low) ||
        (logarithmicX && !(visible.low > 0)) || !std::is_sorted(points.begin(), points.end(), byX))
        return points;
    const auto place = [&](double x) { return logarithmicX ? std::log10(x) : x; };
    // Columns are equal widths of the visible span in axis units. columnOf clamps to the last
    // column, so a point at exactly visible.high does not land one column past the end.
    const double left = place(visible.low), columnWidth = (place(visible.high) - left) / columns;
    const auto first = std::lower_bound(points.begin(), points.end(), ChartPoint{visible.low, 0}, byX);
    const auto end = std::upper_bound(first, points.end(), ChartPoint{visible.high, 0}, byX);
    std::vector<ChartPoint> kept;
    kept.reserve(4 * static_cast<size_t>(columns) + 2);
    if (first != points.begin()) kept.push_back(*(first - 1));
    for (auto column = first; column != end;) {
        const auto columnOf = [&](const ChartPoint& p) {
            return std::min(columns - 1, static_cast<int>((place(p.x) - left) / columnWidth));
        };
        const int c = columnOf(*column);
        auto next = column, low = column, high = column;
        for (; next != end && columnOf(*next) == c; ++next) {
            if (next->y < low->y) low = next;
            if (next->y > high->y) high = next;
        }
        // First, the extremes in the order they come, last; each point once.
        std::array<std::vector<ChartPoint>::const_iterator, 4> order = {column, std::min(low, high), std::max(low, high), next - 1};
        for (size_t i = 0; i < order.size(); ++i)
            if (i == 0 || order[i] != order[i - 1]) kept.push_back(*order[i]);
        column = next;
    }
    if (end != points.end()) kept.push_back(*end);
    return kept;
}

// Each series takes two columns, x then y. An unset cell writes an empty pair so that later
// columns stay aligned. Lines end in CRLF, and a chart with no series gives a bare CRLF per row.
std::string FormatChartCsv(const ChartModel& chart) {
    std::string text;
    for (int s = 1; s <= chart.Series(); ++s) {
        if (s > 1) text += ',';
        text += Field(chart.XTitle()) + ',' + Field(chart.SeriesName(s));
    }
    text += "\r\n";
    for (int row = 1; row <= chart.Rows(); ++row) {
        for (int s = 1; s <= chart.Series(); ++s) {
            if (s > 1) text += ',';
            if (const std::optional<ChartPoint>& p = chart.Point(row, s)) text += Number(p->x) + ',' + Number(p->y);
            else text += ',';
        }
        text += "\r\n";
    }
    return text;
}

}  // namespace kestrin
