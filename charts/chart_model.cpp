#include "charts/chart_model.h"

#include <cmath>

namespace kestrin {

ChartModel::ChartModel(std::string title) : title_(std::move(title)) {
    SetRows(4, 1);
    // The sample points lie inside the grid just made, so none is refused.
    for (int i = 0; i < 4; ++i) (void)SetPoint(i + 1, 1, std::pow(10.0, i), i);
}

const std::optional<ChartPoint>& ChartModel::Point(int row, int series) const {
    static const std::optional<ChartPoint> kNone;
    if (row < 1 || row > rows_ || series < 1 || series > series_) return kNone;
    return cells_[static_cast<size_t>(row - 1) * series_ + (series - 1)];
}

void ChartModel::SetRows(int rows, int series) {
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
    if (row < 1 || row > rows_ || series < 1 || series > series_) return false;
    cells_[static_cast<size_t>(row - 1) * series_ + (series - 1)] = ChartPoint{x, y};
    return true;
}

void ChartModel::SetValueRange(double minimum, double maximum, int minorDivisions, int majorDivisions) {
    range_ = ChartValueRange{minimum, maximum, minorDivisions, majorDivisions};
}

}  // namespace kestrin
