#include "charts/chart_axes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kestrin {
namespace {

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

AxisSpan DecadeSpan(AxisSpan positive) {
    // A little slack, so that 1000.0000001 read from a file stays in the decade of 1000.
    double low = std::floor(std::log10(positive.low) + 1e-9);
    double high = std::ceil(std::log10(positive.high) - 1e-9);
    if (high <= low) high = low + 1;
    return {std::pow(10.0, low), std::pow(10.0, high)};
}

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
