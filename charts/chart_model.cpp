/*
 * Stores the grid as one row-major vector of optional points. Index maps a row and series counted
 * from 1 to a slot and refuses anything outside the grid. Point and SeriesPoints read through
 * Index, while SetPoint, SetPointText and MarkUntrusted write through Cell. The constructor is the
 * only place that sets the sample flag. SetRows and every successful SetPoint clear it, so the
 * constructor must set it after filling its points.
 */
#include "charts/chart_model.h"

#include <cmath>

#include "base/text_number.h"

namespace kestrin {

// The sample points are x 1, 10, 100, 1000 with y 0 to 3. sample_ is set last because the calls
// before it clear it.
ChartModel::ChartModel(std::string title) : title_(std::move(title)) {
    SetRows(4, 1);
    // The sample points lie inside the grid just made, so none is refused.
    for (int i = 0; i < 4; ++i) (void)SetPoint(i + 1, 1, std::pow(10.0, i), i);
    sample_ = true;
}

std::string ChartModel::WindowTitle() const { return sample_ ? title_ + " " + kSampleMark : title_; }

std::optional<size_t> ChartModel::Index(int row, int series) const {
    if (row < 1 || row > rows_ || series < 1 || series > series_) return std::nullopt;
    // Row 2, series 3 of a 3-series grid lands at 1 × 3 + 2 = 5.
    return static_cast<size_t>(row - 1) * series_ + (series - 1);
}

std::optional<ChartPoint>* ChartModel::Cell(int row, int series) {
    const std::optional<size_t> i = Index(row, series);
    return i ? &cells_[*i] : nullptr;
}

const std::optional<ChartPoint>& ChartModel::Point(int row, int series) const {
    // An out-of-range cell returns a reference to this shared empty value rather than to a
    // temporary, so the reference stays valid.
    static const std::optional<ChartPoint> kNone;
    const std::optional<size_t> i = Index(row, series);
    return i ? cells_[*i] : kNone;
}

std::vector<ChartPoint> ChartModel::SeriesPoints(int series) const {
    std::vector<ChartPoint> points;
    for (int row = 1; row <= rows_; ++row)
        if (const std::optional<ChartPoint>& p = Point(row, series)) points.push_back(*p);
    return points;
}

std::string ChartModel::SeriesName(int series) const {
    if (series >= 1 && static_cast<size_t>(series) <= names_.size()) return names_[series - 1];
    return "系列 " + std::to_string(series);
}

void ChartModel::SetRows(int rows, int series) {
    // Negative counts become zero, giving an empty grid; every earlier point is discarded.
    sample_ = false;
    rows_ = rows < 0 ? 0 : rows;
    series_ = series < 0 ? 0 : series;
    cells_.assign(static_cast<size_t>(rows_) * series_, std::nullopt);
}

void ChartModel::SetAxes(const char* xTitle, const char* yTitle, bool logarithmicX) {
    if (xTitle) xTitle_ = xTitle;
    if (yTitle) yTitle_ = yTitle;
    logX_ = logarithmicX;
}

bool ChartModel::SetPoint(int row, int series, double x, double y) {
    std::optional<ChartPoint>* cell = Cell(row, series);
    if (!cell) return false;
    sample_ = false;
    *cell = ChartPoint{x, y};
    return true;
}

bool ChartModel::SetPointText(int row, int series, std::string_view x, std::string_view y) {
    return SetPoint(row, series, LeadingDouble(x), LeadingDouble(y));
}

// A later SetPoint on the same cell makes a fresh ChartPoint, whose trusted is true, so this mark
// is lost.
bool ChartModel::MarkUntrusted(int row, int series) {
    std::optional<ChartPoint>* cell = Cell(row, series);
    if (!cell || !*cell) return false;
    (*cell)->trusted = false;
    return true;
}

// Values are stored unchecked. LineRuns treats exactly -180 to 180 as an angle chart.
void ChartModel::SetValueRange(double minimum, double maximum, int minorDivisions, int majorDivisions) {
    range_ = ChartValueRange{minimum, maximum, minorDivisions, majorDivisions};
}

}  // namespace kestrin
