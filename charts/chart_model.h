#pragma once
// What one chart window shows, without any window framework: a grid of rows, each holding one
// (x, y) point per series, the axis titles, a linear or logarithmic x axis and an automatic or
// fixed y range. A chart window only draws it: every point that is set, series by series, with
// the marks and note lines that readers of the data put beside it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin {

struct ChartPoint {
    double x = 0;
    double y = 0;
    bool trusted = true;  // false: the measurement does not vouch for it (drawn hollow)
};

struct ChartValueRange {
    double minimum = 0;
    double maximum = 0;
    int minorDivisions = 0;  // per major division
    int majorDivisions = 0;
};

// A marked place on the chart (a crossover, a step figure) and what it says.
struct ChartMark {
    double x = 0;
    double y = 0;
    std::string label;
};

// What the title of a chart that still shows its sample content says after its name.
inline constexpr const char* kSampleMark = "(ｻﾝﾌﾟﾙ)";

class ChartModel {
public:
    // A new chart: the sample content (4 rows, 1 series: (1, 0), (10, 1), (100, 2), (1000, 3))
    // on a logarithmic x axis.
    explicit ChartModel(std::string title = {});

    // The title it was made with.
    const std::string& Title() const { return title_; }
    // Whether it still shows the sample content: no grid or point was set since it was made. No
    // figure (margins, step marks) belongs on a sample.
    bool IsSample() const { return sample_; }
    // The window's title: the title, and kSampleMark after it while the content is the sample.
    std::string WindowTitle() const;
    const std::string& XTitle() const { return xTitle_; }
    const std::string& YTitle() const { return yTitle_; }
    bool LogarithmicX() const { return logX_; }
    int Rows() const { return rows_; }
    int Series() const { return series_; }
    // Automatic y scaling when empty.
    const std::optional<ChartValueRange>& ValueRange() const { return range_; }
    // Row and series count from 1; nothing for a cell that was not set.
    const std::optional<ChartPoint>& Point(int row, int series) const;
    // The points of one series that are set, in row order.
    std::vector<ChartPoint> SeriesPoints(int series) const;
    // The legend's name of a series (from 1): the one given, else "系列 s".
    std::string SeriesName(int series) const;
    const std::vector<ChartMark>& Marks() const { return marks_; }
    const std::vector<std::string>& Notes() const { return notes_; }

    // A new grid of `rows` x `series` cells, none set.
    void SetRows(int rows, int series);
    // Titles given as nullptr stay; the y axis is linear.
    void SetAxes(const char* xTitle, const char* yTitle, bool logarithmicX);
    // Sets one cell; false (nothing set) when the row or the series lies outside the grid.
    [[nodiscard]] bool SetPoint(int row, int series, double x, double y);
    // As SetPoint with the cell texts of the grid, each read as a number from its start (text
    // without one reads as 0).
    [[nodiscard]] bool SetPointText(int row, int series, std::string_view x, std::string_view y);
    // Marks a cell that is set as not to be trusted; false when it is not set.
    bool MarkUntrusted(int row, int series);
    void SetValueRange(double minimum, double maximum, int minorDivisions, int majorDivisions);
    void SetSeriesNames(std::vector<std::string> names) { names_ = std::move(names); }
    void SetMarks(std::vector<ChartMark> marks) { marks_ = std::move(marks); }
    void SetNotes(std::vector<std::string> notes) { notes_ = std::move(notes); }

private:
    std::optional<size_t> Index(int row, int series) const;
    std::optional<ChartPoint>* Cell(int row, int series);

    std::string title_;
    std::string xTitle_;
    std::string yTitle_;
    bool logX_ = true;
    int rows_ = 0;
    int series_ = 0;
    std::vector<std::optional<ChartPoint>> cells_;  // row-major
    std::optional<ChartValueRange> range_;
    std::vector<std::string> names_;
    std::vector<ChartMark> marks_;
    std::vector<std::string> notes_;
    bool sample_ = false;
};

}  // namespace kestrin
