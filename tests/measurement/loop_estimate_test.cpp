// The timing a sweep records, and what the loop estimate refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../design/design_test_support.h"
#include "measurement/loop_estimate.h"
#include "measurement/loop_estimate_files.h"
#include "measurement/sweep_timing.h"

namespace kestrin {
namespace {

using SweepTimingFile = test::GraphFolderTest;

// The header is written from the sample period alone, yet it carries a control period of 1 ms.
// InjectionRateFor gives 1000 at 2 Hz and 10000 at 300.3003 Hz, and both points read back with
// those rates.
TEST_F(SweepTimingFile, ReadsBackWhatTheSweepWrote) {
    Write("open_timing.txt", SweepTimingHeader(0.00005) + SweepTimingLine(2, InjectionRateFor(2)) +
                                 SweepTimingLine(300.3003, InjectionRateFor(300.3003)));
    EXPECT_EQ(Read("open_timing.txt").rfind("#Timing\r\n#SamplePeriod\t0.000050\r\n#ControlPeriod\t0.001000\r\n", 0), 0u);
    const auto t = ReadSweepTiming(File("open_timing.txt"));
    ASSERT_TRUE(t);
    EXPECT_DOUBLE_EQ(t->samplePeriod, 0.00005);
    EXPECT_DOUBLE_EQ(t->controlPeriod, 0.001);
    ASSERT_EQ(t->points.size(), 2u);
    EXPECT_DOUBLE_EQ(t->points[0].injectionRate, 1000);
    EXPECT_DOUBLE_EQ(t->points[1].hz, 300.3003);
    EXPECT_DOUBLE_EQ(t->points[1].injectionRate, 10000);
}

// A sample period of 0 in the header, or no file at all, gives an empty optional rather than a
// timing.
TEST_F(SweepTimingFile, ASweepThatCouldNotReadTheSamplePeriodGivesNoTiming) {
    Write("plant_timing.txt", SweepTimingHeader(0) + SweepTimingLine(100, InjectionRateFor(100)));
    EXPECT_FALSE(ReadSweepTiming(File("plant_timing.txt")));
    EXPECT_FALSE(ReadSweepTiming(File("missing.txt")));
}

std::vector<MeasuredPair> Points(int n) {
    std::vector<MeasuredPair> pairs;
    // Frequencies run 10, 20, 30 … Hz and every other value is identical, so only the number of
    // points differs between the cases below.
    for (int k = 0; k < n; ++k) pairs.push_back({10.0 * (k + 1), 10000, {2, 1}, {0.01, 0.001}});
    return pairs;
}

TEST(LoopEstimate, RefusesTimingThatDoesNotRepeatEachPeriodAndTooFewPoints) {
    struct Case {
        LoopTiming timing;
        int points;
        const char* why;
    };
    // Each case holds the sample period, the control period and the value the messages call the
    // delay. EstimateLoop must refuse every case and put the quoted word into why. For example, 1
    // ms / 0.3 ms is 3.33, so no whole number of samples fills a control period.
    const Case cases[] = {
        {{0.0003, 0.001, 0.000325}, 8, "divide"},  // Ts 0.3 ms does not divide 1 ms
        {{0.0001, 0.001, 0.001}, 8, "delay"},      // the output would come a period late
        {{0.0001, 0.001, -0.0001}, 8, "delay"},
        {{0, 0.001, 0.000325}, 8, "divide"},
        {{0.0001, 0.001, 0.000325}, 3, "fewer than four"},
    };
    for (const Case& c : cases) {
        std::string why;
        const auto pairs = Points(c.points);
        EXPECT_FALSE(EstimateLoop(c.timing, pairs, &why)) << c.why;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

class LoopEstimateFolder : public test::GraphFolderTest {
protected:
    // Four points at 10, 20, 40 and 80 Hz are written both as the open-loop traces and through
    // WritePlant.
    void WriteTraces() const {
        const std::vector<float> f{10, 20, 40, 80}, g{20, 10, 0, -10}, p{100, 120, 150, 170};
        WriteCharacteristic("open_gain.txt", "open_phase.txt", 4, f, g, p);
        WritePlant(f, g, p);
    }
    void WriteTiming(const char* name, double ts) const {
        std::string text = SweepTimingHeader(ts);
        // The timing lists the same four frequencies the traces hold, each with the rate
        // InjectionRateFor gives it.
        for (double hz : {10.0, 20.0, 40.0, 80.0}) text += SweepTimingLine(hz, InjectionRateFor(hz));
        Write(name, text);
    }
};

// Only the plant's timing exists, so the estimate stops, names the missing open-loop timing file
// and writes no loop file.
TEST_F(LoopEstimateFolder, TracesWithoutTheirTimingGiveNoEstimateAndSaySo) {
    WriteTraces();
    WriteTiming("plant_timing.txt", 0.0001);
    std::string why;
    EXPECT_FALSE(WriteLoopEstimate(graph_, 0.000325, why));
    EXPECT_NE(why.find("open_timing.txt"), std::string::npos) << why;
    EXPECT_FALSE(std::filesystem::exists(File("loop_gain.txt")));
}

TEST_F(LoopEstimateFolder, TracesTakenAtDifferentSamplePeriodsGiveNoEstimate) {
    WriteTraces();
    WriteTiming("open_timing.txt", 0.0001);
    WriteTiming("plant_timing.txt", 0.00005);
    std::string why;
    EXPECT_FALSE(WriteLoopEstimate(graph_, 0.000325, why));
    EXPECT_NE(why.find("different sample periods"), std::string::npos) << why;
}

TEST_F(LoopEstimateFolder, WritesBothPairsInTheCharacteristicFormat) {
    WriteTraces();
    WriteTiming("open_timing.txt", 0.0001);
    WriteTiming("plant_timing.txt", 0.0001);
    std::string why;
    // 0.000325 is the same third timing value the accepted LoopTiming cases use. With 0.1 ms
    // timing on both sides, four files are written, each headed with resolution 4. The loop pair
    // reads back with all four points, up to 80 Hz.
    const auto written = WriteLoopEstimate(graph_, 0.000325, why);
    ASSERT_TRUE(written) << why;
    EXPECT_EQ(written->files.size(), 4u);
    EXPECT_EQ(Read("loop_gain.txt").rfind("#Loop\r\n#Reso\t4\r\n#Freq\tGain\r\n", 0), 0u);
    EXPECT_EQ(Read("mech_phase.txt").rfind("#Mechanics\r\n#Reso\t4\r\n#Freq\tPhase\r\n", 0), 0u);
    const auto loop = ReadMeasuredCharacteristic(LoopEstimateFiles(graph_));
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->Points(), 4u);
    EXPECT_FLOAT_EQ(loop->frequency[3], 80);
}

}  // namespace
}  // namespace kestrin
