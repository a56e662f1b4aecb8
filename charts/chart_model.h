#pragma once
// What one chart window shows, without any window framework: a grid of rows, each holding one
// (x, y) point per series, the axis titles, a linear or logarithmic x axis and an automatic or
// fixed y range. A chart window only draws it: every point that is set, series by series.
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

struct ChartPoint {
    double x = 0;
    double y = 0;
};

struct ChartValueRange {
    double minimum = 0;
    double maximum = 0;
    int minorDivisions = 0;  // per major division
    int majorDivisions = 0;
};

class ChartModel {
public:
    // A new chart: the sample content (4 rows, 1 series: (1, 0), (10, 1), (100, 2), (1000, 3))
    // on a logarithmic x axis.
    explicit ChartModel(std::string title = {});

    // Window title.
    const std::string& Title() const { return title_; }
    const std::string& XTitle() const { return xTitle_; }
    const std::string& YTitle() const { return yTitle_; }
    bool LogarithmicX() const { return logX_; }
    int Rows() const { return rows_; }
    int Series() const { return series_; }
    // Automatic y scaling when empty.
    const std::optional<ChartValueRange>& ValueRange() const { return range_; }
    // Row and series count from 1; nothing for a cell that was not set.
    const std::optional<ChartPoint>& Point(int row, int series) const;

    // A new grid of `rows` x `series` cells, none set.
    void SetRows(int rows, int series);
    // Titles given as nullptr stay; the y axis is linear.
    void SetAxes(const char* xTitle, const char* yTitle, bool logarithmicX);
    // Sets one cell; false (nothing set) when the row or the series lies outside the grid.
    [[nodiscard]] bool SetPoint(int row, int series, double x, double y);
    void SetValueRange(double minimum, double maximum, int minorDivisions, int majorDivisions);

private:
    std::string title_;
    std::string xTitle_;
    std::string yTitle_;
    bool logX_ = true;
    int rows_ = 0;
    int series_ = 0;
    std::vector<std::optional<ChartPoint>> cells_;  // row-major
    std::optional<ChartValueRange> range_;
};

}  // namespace kestrin
