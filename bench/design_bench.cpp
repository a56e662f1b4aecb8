// Times "show characteristics" of the PID design on 1000 grid points with eight filter stages:
// the stages evaluated on the grid and summed, the PID and the delays, the seven gain and seven
// phase series and both charts filled. design_bench.py computes the same with NumPy; both print
// the time per show and a checksum of the predicted open loop.
//   design_bench [repeats]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/clock.h"
#include "charts/chart_model.h"
#include "design/filter_set.h"
#include "design/frequency_response.h"

namespace {

using namespace kestrin;

constexpr int kPoints = 1000;

// The synthetic plant and stages; design_bench.py builds the same.
struct Workload {
    std::vector<float> frequency, plantGain, plantPhase;
    Characteristic openLoop;
    PidDesignValues values;
};

Workload MakeWorkload() {
    Workload w;
    for (int i = 0; i < kPoints; ++i) {
        const double f = std::pow(10.0, i * std::log10(900.0) / (kPoints - 1));
        w.frequency.push_back(static_cast<float>(f));
        w.plantGain.push_back(static_cast<float>(30.0 - 40.0 * std::log10(f)));
        w.plantPhase.push_back(static_cast<float>(-90.0 - 80.0 * f / (f + 40.0)));
    }
    w.openLoop = {w.frequency, w.plantGain, w.plantPhase, kPoints};
    w.values.drawPid = w.values.useFilters = w.values.drawPlant = w.values.drawPredicted = w.values.drawMeasured = true;
    return w;
}

void SetStages(FilterSet& set, const std::vector<float>& grid) {
    set.SetCount(kFilterSlots);
    for (int k = 0; k < kFilterSlots; ++k) {
        const bool notch = k % 2 == 0;
        set.SetStage(k, true, notch ? FilterType::Notch : FilterType::LowPass, 60.0 + 55.0 * k, 0.05 + 0.01 * k,
                     0.5, grid);
    }
}

double Seconds(int64_t counts) { return static_cast<double>(counts) / Clock::CounterFrequency(); }

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const Workload w = MakeWorkload();
    FilterSet set;
    SetStages(set, w.frequency);
    FilterGrid grid;
    DesignCurves curves;
    ChartModel gain(kGainChartTitle), phase(kPhaseChartTitle);
    const PlantOnGrid plant{w.frequency, w.plantGain, w.plantPhase};

    const Clock clock;
    std::vector<double> times;
    for (int r = 0; r < repeats; ++r) {
        const int64_t start = clock.Counter();
        grid.Refill(w.frequency);  // a grid that changed: every stage again
        set.RecomputeAll(grid);
        ComputeDesignCurves(w.values, plant, &grid, curves);
        FillDesignCharts(curves, w.values, &w.openLoop, gain, phase);
        times.push_back(Seconds(clock.Counter() - start));
    }
    std::sort(times.begin(), times.end());
    double checksum = 0;
    for (int row = 1; row <= kPoints; ++row) checksum += gain.Point(row, 1)->y + phase.Point(row, 1)->y;
    std::printf("show_us %.1f\nchecksum %.6f\n", times[times.size() / 2] * 1e6, checksum);
    return 0;
}
