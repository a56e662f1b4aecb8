/*
 * Tests reading graph files into a ChartModel, both through LoadMainChart with entries of
 * kMainChartTable and through ReadGraphChartFile with a chart kind. The fixture makes one folder
 * per process and test under the temp directory, writes files into it with CRLF line ends, and
 * removes the folder afterwards. Each test checks the GraphFileRead result (opened, lines,
 * refused, cut) against the chart's grid, axes, value range, notes and sample state.
 */
#include "charts/graph_chart_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace kestrin {
namespace {

namespace fs = std::filesystem;

class GraphChartFile : public testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep concurrent runs and different tests out of each
        // other's folders, which matters because TearDown removes the whole folder.
        folder_ = fs::temp_directory_path() / ("graph_chart_" + std::to_string(::getpid()) + "_" +
                                                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path Write(const char* name, const std::string& text) {
        // Binary mode keeps the CRLF line ends as written, and the temporary stream is closed at
        // the end of the statement, before the path is returned.
        std::ofstream(folder_ / name, std::ios::binary) << text;
        return folder_ / name;
    }
    // A gain file as the sweep writes it: header, "#Reso" count, `lines` data lines.
    std::string GainFile(int count, int lines) {
        std::string text = "#Openloop\r\n#Reso\t" + std::to_string(count) + "\r\n#Freq[Hz]\tGain[dB]\r\n#----\r\n";
        for (int i = 0; i < lines; ++i) {
            char line[64];
            // Data line i holds x = 2(i+1) and y = -0.5i, so with 50 lines the last one is x 100,
            // y -24.5.
            std::snprintf(line, sizeof line, "%f\t%f\r\n", 2.0 * (i + 1), -0.5 * i);
            text += line;
        }
        return text;
    }

    fs::path folder_;
};

TEST_F(GraphChartFile, FiftyPointGainFileOnALogarithmicAxis) {
    Write("open_gain.txt", GainFile(50, 50));
    ChartModel chart("Gain Chart Dialog");
    // Entry 0 of the table finds the open_gain.txt written above, and the read reports that the
    // file opened.
    const GraphFileRead read = LoadMainChart(kMainChartTable[0], folder_, chart);
    EXPECT_TRUE(read.opened);
    EXPECT_EQ(read.lines, 50);
    EXPECT_EQ(read.refused, 0);
    EXPECT_EQ(chart.Rows(), 50);
    EXPECT_EQ(chart.Series(), 1);
    EXPECT_TRUE(chart.LogarithmicX());
    EXPECT_EQ(chart.XTitle(), "周波数");
    EXPECT_EQ(chart.YTitle(), "利得");
    EXPECT_EQ(chart.Point(1, 1)->x, 2.0);
    EXPECT_EQ(chart.Point(50, 1)->x, 100.0);
    EXPECT_EQ(chart.Point(50, 1)->y, -24.5);
    // The gain chart has no fixed value range, unlike the phase chart in the next test.
    EXPECT_FALSE(chart.ValueRange());
}

// Whether or not the file is there, the phase axis runs from -180 to 180 in 6 major divisions of 2.
TEST_F(GraphChartFile, PhaseRangeIsFixedWithOrWithoutItsFile) {
    for (bool present : {false, true}) {
        // The first pass runs before the file is written, so it loads from an empty folder.
        if (present) Write("open_phase.txt", GainFile(3, 3));
        ChartModel chart;
        LoadMainChart(kMainChartTable[1], folder_, chart);
        ASSERT_TRUE(chart.ValueRange()) << present;
        EXPECT_EQ(chart.ValueRange()->minimum, -180);
        EXPECT_EQ(chart.ValueRange()->maximum, 180);
        EXPECT_EQ(chart.ValueRange()->minorDivisions, 2);
        EXPECT_EQ(chart.ValueRange()->majorDivisions, 6);
        EXPECT_EQ(chart.YTitle(), "位相");
        EXPECT_EQ(chart.Rows(), present ? 3 : 4) << "a missing file keeps the sample content";
    }
}

TEST_F(GraphChartFile, TraceShowsTheValueAndTheLastColumnOverTheSample) {
    Write("trace_pos.txt",
          "#POSITION\r\n#Target pos = 100\r\n#Trace  len = 3\r\n#n\tpos[cnt]\terr[cnt]\tref[cnt]\r\n#---\r\n"
          "0\t0\t0\t0\r\n1\t40\t60\t100\r\n2\t90\t10\t100\r\n");
    ChartModel chart;
    const GraphFileRead read = LoadMainChart(kMainChartTable[2], folder_, chart);
    // Only the three data lines count; the '#' lines, including the dash line, are not counted as
    // data.
    EXPECT_EQ(read.lines, 3);
    EXPECT_EQ(chart.Rows(), 3);
    EXPECT_EQ(chart.Series(), 2);
    EXPECT_FALSE(chart.LogarithmicX());
    EXPECT_EQ(chart.XTitle(), "ｻﾝﾌﾟﾙ =>");
    EXPECT_EQ(chart.YTitle(), "位置");
    EXPECT_EQ(chart.SeriesName(2), "指令");
    EXPECT_EQ(chart.Point(2, 1)->x, 1);
    EXPECT_EQ(chart.Point(2, 1)->y, 40);
    EXPECT_EQ(chart.Point(2, 2)->y, 100);
    EXPECT_EQ(chart.Point(3, 1)->y, 90);
}

TEST_F(GraphChartFile, TraceOfLengthZeroDrawsNothing) {
    Write("trace_vel.txt", "#VELOCITY\r\n#Target vel = 5\r\n#Trace  len = 0\r\n#n\tvel\terr\tref\r\n");
    ChartModel chart;
    LoadMainChart(kMainChartTable[3], folder_, chart);
    // A length of 0 gives an empty grid, but both series remain.
    EXPECT_EQ(chart.Rows(), 0);
    EXPECT_EQ(chart.Series(), 2);
    EXPECT_TRUE(chart.SeriesPoints(1).empty());
}

struct CountCase {
    const char* what;
    std::string text;
    int rows, lines, refused;
};

TEST_F(GraphChartFile, CountLinesAndTheLinesBeyondThem) {
    // lines counts the data lines read and refused counts those that found no row: with a count of
    // 2 and 4 lines, 2 are refused, and with no readable count there are no rows, so the single
    // data line is refused.
    const CountCase cases[] = {
        {"a count that cannot be read gives no rows", "#Reso\tmany\r\n1\t2\r\n", 0, 1, 1},
        {"a count line without a tab gives no rows", "#Reso 5\r\n1\t2\r\n", 0, 1, 1},
        {"lines past the count are left out", GainFile(2, 4), 2, 4, 2},
        {"an early end leaves the last rows unset", GainFile(5, 3), 5, 3, 0},
        {"no count line: the sample grid's rows are overwritten", "5\t50\r\n", 4, 1, 0},
        {"a damaged count is held to the largest grid", "#Reso\t2147483647\r\n1\t2\r\n", kMaxGraphRows, 1, 0},
    };
    for (const CountCase& c : cases) {
        const fs::path file = Write("gain.txt", c.text);
        ChartModel chart;
        // Each case rewrites gain.txt and reads it into a fresh chart, which starts with the
        // four-row sample grid.
        const GraphFileRead read = ReadGraphChartFile(GraphChartKind::Frequency, file, chart);
        EXPECT_EQ(chart.Rows(), c.rows) << c.what;
        EXPECT_EQ(read.lines, c.lines) << c.what;
        EXPECT_EQ(read.refused, c.refused) << c.what;
    }
    ChartModel sample;
    (void)ReadGraphChartFile(GraphChartKind::Frequency, Write("gain.txt", "5\t50\r\n"), sample);
    // With no count line the four sample rows stay, and the single data line overwrites row 1
    // only.
    EXPECT_EQ(sample.Point(1, 1)->x, 5);
    EXPECT_EQ(sample.Point(2, 1)->x, 10) << "rows the file has no line for keep their points";
}

TEST_F(GraphChartFile, LineWithoutATabIsAllY) {
    ChartModel chart;
    (void)ReadGraphChartFile(GraphChartKind::Frequency, Write("gain.txt", "#Reso\t1\r\n-7.5\r\n"), chart);
    // The single field is taken as y, and x is 0.
    EXPECT_EQ(chart.Point(1, 1)->x, 0);
    EXPECT_EQ(chart.Point(1, 1)->y, -7.5);
}

TEST_F(GraphChartFile, MissingFileLeavesTheChartAsItWas) {
    ChartModel chart;
    // Opened is false, and the chart keeps its sample grid, its sample state and its sample label.
    EXPECT_FALSE(ReadGraphChartFile(GraphChartKind::Trace, folder_ / "none.txt", chart).opened);
    EXPECT_EQ(chart.Rows(), 4);
    EXPECT_EQ(chart.Point(4, 1)->x, 1000);
    EXPECT_TRUE(chart.IsSample());
    // A sample chart's window title is its title followed by a space and kSampleMark.
    EXPECT_EQ(chart.WindowTitle(), std::string(" ") + kSampleMark);
}

// A file whose writer was cut off inside a line: the broken line is no point (its reference, "10"
// of "100", would be drawn), and the chart says the file is cut short.
TEST_F(GraphChartFile, ALineCutShortIsLeftOutAndNamed) {
    std::string text = "#POSITION\r\n#Target pos = 100\r\n#Trace  len = 16000\r\n#n\tpos\terr\tref\r\n";
    // 5673 whole lines fill rows 1 to 5673, against a stated length of 16000.
    for (int n = 0; n < 5673; ++n) text += std::to_string(n) + "\t100\t0\t100\r\n";
    // The final line has no line end, and its reference field reads 10.
    Write("trace_pos.txt", text + "5673\t100\t0\t10");
    ChartModel chart("Position Chart Dialog");
    const GraphFileRead read = LoadMainChart(kMainChartTable[2], folder_, chart);
    EXPECT_TRUE(read.cut);
    EXPECT_EQ(read.lines, 5673);
    // Row 5674 stays unset in series 2, so the last point of that series is the reference of row
    // 5673, which is 100.
    EXPECT_FALSE(chart.Point(5674, 2));
    EXPECT_EQ(chart.SeriesPoints(2).back().y, 100);
    ASSERT_EQ(chart.Notes().size(), 1u);
    // Both counts appear in the note with thousands separators.
    EXPECT_EQ(chart.Notes()[0], "ﾌｧｲﾙが途中で切れています: 16,000 点中 5,673 点");
    // A file that was read, even one cut short, clears the sample state, so the window title is
    // the chart title alone.
    EXPECT_FALSE(chart.IsSample());
    EXPECT_EQ(chart.WindowTitle(), "Position Chart Dialog");

    // The file without the broken line, loaded into the same chart, clears both the cut flag and
    // the earlier note.
    Write("trace_pos.txt", text);
    EXPECT_FALSE(LoadMainChart(kMainChartTable[2], folder_, chart).cut);
    EXPECT_TRUE(chart.Notes().empty());
}

}  // namespace
}  // namespace kestrin
