#pragma once
// The graph files read into charts: a frequency file (gain or phase over frequency, "#Reso"
// count line) and a trace file (sample number, value, error, reference; "#Trace  len = " count
// line), and the four charts of the main window with their titles, files and axes.
#include <array>
#include <filesystem>
#include <functional>
#include <optional>

#include "charts/chart_model.h"

namespace kestrin {

enum class GraphChartKind { Frequency, Trace };

// What a read found: whether the file opened, how many data lines it had, how many of them
// fell outside the grid (more lines than the count line announced) and were left out, and
// whether the file ended inside a line (its writer was cut off; that broken line is left out).
struct GraphFileRead {
    bool opened = false;
    int lines = 0;
    int refused = 0;
    bool cut = false;
};

// A count line announces at most this many rows to a grid: a damaged count (2147483647) must not
// take the memory of two thousand million rows. Far more than any measurement writes.
inline constexpr int kMaxGraphRows = 1 << 20;

// Reads a file of `kind` into `chart` line by line. A count line gives the grid its rows (0 when
// its number cannot be read, at most kMaxGraphRows) and the kind's series; "#" lines are skipped; each other line is the
// next row. Without a count line the grid keeps its rows and the file overwrites them from the
// first. A file that cannot be opened leaves the chart as it was.
GraphFileRead ReadGraphChartFile(GraphChartKind kind, const std::filesystem::path& file, ChartModel& chart);

// Reads a chart from a file; nothing when the file holds none.
using ChartFileReader = std::function<std::optional<ChartModel>(const std::filesystem::path&)>;

struct MainChart {
    const char* title;   // window title
    const char* file;    // in the graph folder
    const char* yTitle;
    GraphChartKind kind;
    bool phase;  // y fixed from -180 to 180
};

inline constexpr int kMainCharts = 4;
// Gain, phase, position, velocity: the order of the main window's chart slots.
extern const std::array<MainChart, kMainCharts> kMainChartTable;

// Loads a main chart into `chart` (a new one, or one that showed the file before): its axes, its
// file from `graphFolder` and, for the phase chart, the fixed range whether or not the file was read.
// Marks are cleared; the notes say only whether the file was cut short and how many lines lay
// beyond the count, if any did.
GraphFileRead LoadMainChart(const MainChart& main, const std::filesystem::path& graphFolder, ChartModel& chart);

// Any file of a main chart's kind as a chart of its own ("compare"); nothing when the file cannot
// be opened or holds no point.
std::optional<ChartModel> ReadMainChartFile(const MainChart& main, const std::filesystem::path& file);

}  // namespace kestrin
