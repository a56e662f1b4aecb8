/*
 * Loads the measurement text files into a ChartModel. ReadGraphChartFile walks the lines once: a
 * count line sizes the grid, '#' lines are skipped, and every other line becomes the next row
 * through SetDataLine. LoadMainChart and ReadMainChartFile call PrepareMainChart first, so titles,
 * legend names and the phase range are set whatever the read finds. LoadMainChart then turns the
 * GraphFileRead result into the chart's notes. ReadMainChartFile reads into a fresh model and
 * gives nothing when no point was set.
 */
#include "charts/graph_chart_file.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/text_lines.h"
#include "base/text_number.h"

namespace kestrin {
namespace {

constexpr const char* kFrequencyTitle = "周波数";
constexpr const char* kSampleTitle = "ｻﾝﾌﾟﾙ =>";
constexpr const char* kReferenceName = "指令";

// A frequency file has one series (the y column); a trace file has two: its second column and its
// last.
int SeriesOf(GraphChartKind kind) { return kind == GraphChartKind::Frequency ? 1 : 2; }

// The count a count line announces; nothing for any other line.
std::optional<int> CountLine(GraphChartKind kind, std::string_view line) {
    if (kind == GraphChartKind::Frequency) {
        // The marker may stand anywhere in the line; the count is read from the text after the
        // first tab.
        if (line.find("#Reso") == std::string_view::npos) return std::nullopt;
        return LeadingInteger(AfterFirstTab(line));
    }
    if (line.find("#Trace  len = ") == std::string_view::npos) return std::nullopt;
    // The count is the last blank-separated word. The marker itself holds blanks, so rfind never
    // fails on a line that got this far.
    return LeadingInteger(line.substr(line.rfind(' ') + 1));
}

// One data line as the next row: x before the first tab, then the series' texts. A frequency
// line without a tab is all y; a trace line gives the second column and the last one.
bool SetDataLine(GraphChartKind kind, std::string_view line, int row, ChartModel& chart) {
    const size_t tab = line.find('\t');
    // With no tab, x stays empty and the whole line is the y text.
    const std::string_view x = tab == std::string_view::npos ? std::string_view{} : line.substr(0, tab);
    const std::string_view rest = tab == std::string_view::npos ? line : line.substr(tab + 1);
    if (kind == GraphChartKind::Frequency) return chart.SetPointText(row, 1, x, rest);
    const std::string_view second = rest.substr(0, rest.find('\t'));
    const size_t lastTab = line.rfind('\t');
    // Example: "3\t0.5\t0.01\t0.6" gives x "3", series 1 "0.5" and series 2 "0.6". For "3\t0.5"
    // the last tab is the first one, so both series get "0.5".
    const std::string_view last = lastTab == std::string_view::npos ? std::string_view{} : line.substr(lastTab + 1);
    const bool first = chart.SetPointText(row, 1, x, tab == std::string_view::npos ? std::string_view{} : second);
    // Series 2 is written first as the left operand, so both calls always run; the row counts as
    // set only if both succeed.
    return chart.SetPointText(row, 2, x, last) && first;
}

// Titles, axes, legend names and the phase chart's fixed range of a main chart.
void PrepareMainChart(const MainChart& main, ChartModel& chart) {
    const bool frequency = main.kind == GraphChartKind::Frequency;
    chart.SetAxes(frequency ? kFrequencyTitle : kSampleTitle, main.yTitle, frequency);
    if (frequency) chart.SetSeriesNames({main.yTitle});
    else chart.SetSeriesNames({main.yTitle, kReferenceName});
    // With 6 major divisions of 2 parts each, the phase axis has major ticks every 60 degrees,
    // from -180 to 180.
    if (main.phase) chart.SetValueRange(-180, 180, 2, 6);
}

std::string RefusedNote(const GraphFileRead& read, int rows) {
    char text[160];
    // The first number is the grid's rows and the second is the refused lines. A message longer
    // than the buffer is cut at 159 bytes.
    std::snprintf(text, sizeof text, "点数 %d を超える %d 行は表示していません", rows, read.refused);
    return text;
}

std::string CutNote(const GraphFileRead& read, int rows) {
    // Rows first, then the data lines that were read.
    return "ﾌｧｲﾙが途中で切れています: " + GroupedCount(rows) + " 点中 " + GroupedCount(read.lines) + " 点";
}

}  // namespace

const std::array<MainChart, kMainCharts> kMainChartTable = {{
    {"Gain Chart Dialog", "open_gain.txt", "利得", GraphChartKind::Frequency, false},
    {"Phase Chart Dialog", "open_phase.txt", "位相", GraphChartKind::Frequency, true},
    {"Position Chart Dialog", "trace_pos.txt", "位置", GraphChartKind::Trace, false},
    {"Velocity Chart Dialog", "trace_vel.txt", "速度", GraphChartKind::Trace, false},
}};

GraphFileRead ReadGraphChartFile(GraphChartKind kind, const std::filesystem::path& file, ChartModel& chart) {
    GraphFileRead read;
    const std::optional<TextLines> text = ReadTextLines(file);
    // An unreadable file returns opened false and leaves the chart untouched.
    if (!text) return read;
    read.opened = true;
    read.cut = text->cut;
    for (const std::string& line : text->lines) {
        // Count lines begin with '#', so they must be checked before the '#' skip below. Otherwise
        // they would be dropped as comments.
        if (const std::optional<int> count = CountLine(kind, line)) {
            // A damaged count such as 2147483647 is held to kMaxGraphRows (1048576 rows).
            chart.SetRows(std::min(*count, kMaxGraphRows), SeriesOf(kind));
            continue;
        }
        // An empty line is not skipped: it takes a row number like any data line.
        if (!line.empty() && line.front() == '#') continue;
        ++read.lines;
        // Rows are numbered from 1 in file order. A line the grid will not take counts as refused,
        // and reading goes on.
        if (!SetDataLine(kind, line, read.lines, chart)) ++read.refused;
    }
    return read;
}

GraphFileRead LoadMainChart(const MainChart& main, const std::filesystem::path& graphFolder, ChartModel& chart) {
    // Preparing before the read keeps the axes and the phase range even when the file fails to
    // open.
    PrepareMainChart(main, chart);
    const GraphFileRead read = ReadGraphChartFile(main.kind, graphFolder / main.file, chart);
    chart.SetMarks({});
    chart.SetNotes({});
    std::vector<std::string> notes;
    // Rows() is read after the file, so a count line in it is already applied.
    if (read.cut) notes.push_back(CutNote(read, chart.Rows()));
    if (read.refused > 0) notes.push_back(RefusedNote(read, chart.Rows()));
    chart.SetNotes(std::move(notes));
    return read;
}

std::optional<ChartModel> ReadMainChartFile(const MainChart& main, const std::filesystem::path& file) {
    ChartModel chart(main.title);
    PrepareMainChart(main, chart);
    // With zero rows every data line is refused unless a count line resizes the grid. The
    // emptiness check below then returns nothing.
    chart.SetRows(0, SeriesOf(main.kind));  // a file without a count line shows nothing
    if (!ReadGraphChartFile(main.kind, file, chart).opened || chart.SeriesPoints(1).empty()) return std::nullopt;
    return chart;
}

}  // namespace kestrin
