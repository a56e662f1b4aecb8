/*
 * Computes the seven gain and seven phase series of the PID design from the PID gains, the filter
 * totals and the measured plant on one grid, then copies them into the two charts.
 * ComputeDesignCurves decides which series are active, evaluates the PID biquad on the grid, adds
 * the delay phases and sums plant, PID and filters into the predicted open loop. FillDesignCharts
 * then writes the series into 1-based chart rows and series and overlays the measured open loop
 * from its files. The curves must be computed before the charts are filled.
 */
#include "design/frequency_response.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <string>

namespace kestrin {
namespace {

// Series 7 (0-based 6): the measured open loop, read from its files rather than computed.
constexpr int kMeasured = 6;

// Legend names of the seven series; the two the design never computes stay at 0 and, unnamed, out of
// the legend.
const std::vector<std::string> kGainSeriesNames = {"予測OpenLoop", "ﾌｨﾙﾀ", "PID", "", "PLANT", "",
                                                   "OpenLoop測定"};
const std::vector<std::string> kPhaseSeriesNames = {"予測OpenLoop", "ﾌｨﾙﾀ+遅延", "PID+遅延", "PID", "PLANT",
                                                    "ﾌｨﾙﾀ", "OpenLoop測定"};

void PrepareChart(ChartModel& chart, const char* yTitle, const std::vector<std::string>& names, int rows) {
    chart.SetAxes("周波数", yTitle, true);
    chart.SetRows(rows, kCharacteristicSeries);
    chart.SetSeriesNames(names);
}

// A point of a chart PrepareChart sized for it: inside the grid, so SetPoint never refuses it.
void SetGridPoint(ChartModel& chart, int row, int series, double x, double y) {
    (void)chart.SetPoint(row, series, x, y);
}

}  // namespace

double DelayPhase(float frequencyHz, double delaySeconds) {
    // theta is 2π f τ in radians, and atan2 of (-sin, cos) returns -theta wrapped into one turn.
    // For example, f = 250 Hz and τ = 1 ms give theta ≈ 1.571 rad, which is -90°.
    const double theta = frequencyHz * kTwoPiForDelay * delaySeconds;
    return std::atan2(-std::sin(theta), std::cos(theta)) * kDegreesPerRadianForDelay;
}

void ComputeDesignCurves(const PidDesignValues& v, const PlantOnGrid& plant, const FilterGrid* filters,
                         DesignCurves& c) {
    const size_t n = plant.frequency.size();
    // A specified grid carries no measured plant, so the plant and predicted values are zero there
    // and no open loop is kept.
    const bool measuredGrid = !v.specifiedGrid;
    assert((!measuredGrid || (plant.gainDb.size() == n && plant.phaseDeg.size() == n)) &&
           "a measured grid carries the plant on every point");
    assert((!filters || filters->totalGainDb.size() == n) && "filter totals on the design grid");

    c.frequency.assign(plant.frequency.begin(), plant.frequency.end());
    for (auto& s : c.gain) s.assign(n, 0.0f);
    for (auto& s : c.phase) s.assign(n, 0.0f);
    // Predicted and plant series need a measured grid, and gain series 4 and 6 are never active.
    // Phase series 4 follows the PID box and phase series 6 the filter box.
    c.gainActive = {measuredGrid && v.drawPredicted, v.useFilters, v.drawPid, false, measuredGrid && v.drawPlant,
                    false, v.drawMeasured};
    c.phaseActive = {measuredGrid && v.drawPredicted, v.useFilters, v.drawPid, v.drawPid,
                     measuredGrid && v.drawPlant, v.useFilters, v.drawMeasured};

    // The open loop is filled whatever the draw flags say, so margins can always be computed. It
    // is kept only on a measured grid, and empty vectors tell the caller there is none.
    c.openLoopGain.assign(measuredGrid ? n : 0, 0.0f);
    c.openLoopPhase.assign(measuredGrid ? n : 0, 0.0f);
    std::vector<float> pidGain(n), pidPhase(n);
    // The phasors come from the plant's grid, so the PID response has exactly one value per plant
    // frequency.
    EvaluateResponse(PidBiquad(v.p, v.i, v.d), MakeGridPhasors(plant.frequency), pidGain, pidPhase);

    for (size_t i = 0; i < n; ++i) {
        const float f = plant.frequency[i];
        // The PID phase and the PID delay are folded together. The filters get their own iirDelay,
        // which is applied only to the filter total.
        const float pidPhaseDelayed = static_cast<float>(FoldPhase(pidPhase[i] + DelayPhase(f, v.pidDelay)));
        const float filterGain = filters ? filters->totalGainDb[i] : 0.0f;
        const float filterPhase = filters ? filters->totalPhaseDeg[i] : 0.0f;
        const float filterPhaseDelayed = static_cast<float>(FoldPhase(DelayPhase(f, v.iirDelay) + filterPhase));
        const float plantGain = measuredGrid ? plant.gainDb[i] : 0.0f;
        const float plantPhase = measuredGrid ? plant.phaseDeg[i] : 0.0f;

        const float predictedGain = plantGain + pidGain[i] + filterGain;
        // Without filters the filter delay is left out, so iirDelay has no effect. Gains add in
        // dB: a plant at -20, PID at 6 and filters at -3 give -17 dB.
        const float predictedPhase = plantPhase + pidPhaseDelayed + (filters ? filterPhaseDelayed : 0.0f);
        const float predictedPhaseFolded = static_cast<float>(FoldPredictedPhase(predictedPhase));
        if (measuredGrid) {
            c.openLoopGain[i] = predictedGain;
            c.openLoopPhase[i] = predictedPhaseFolded;
        }
        const float all[2][kCharacteristicSeries] = {
            {predictedGain, filterGain, pidGain[i], 0.0f, plantGain, 0.0f, 0.0f},
            {predictedPhaseFolded, filterPhaseDelayed, pidPhaseDelayed, pidPhase[i], plantPhase, filterPhase, 0.0f},
        };
        for (int s = 0; s < kCharacteristicSeries; ++s) {
            // Series 7 is never written here, so c.gain[6] and c.phase[6] stay zero. The measured
            // loop is added from its files in FillDesignCharts.
            if (c.gainActive[s] && s != kMeasured) c.gain[s][i] = all[0][s];
            if (c.phaseActive[s] && s != kMeasured) c.phase[s][i] = all[1][s];
        }
    }
}

void FillDesignCharts(const DesignCurves& c, const PidDesignValues& v, const Characteristic* measured,
                      ChartModel& gainChart, ChartModel& phaseChart) {
    const int n = static_cast<int>(c.frequency.size());
    PrepareChart(gainChart, kGainChartTitle, kGainSeriesNames, n);
    PrepareChart(phaseChart, kPhaseChartTitle, kPhaseSeriesNames, n);
    phaseChart.SetValueRange(-180, 180, 2, 6);
    for (int i = 0; i < n; ++i) {
        for (int s = 0; s < kCharacteristicSeries; ++s) {
            // With the measured open loop drawn, series 7 gets only the measured points below.
            if (s == kMeasured && v.drawMeasured) continue;
            // Chart rows and series are 1-based: grid point i goes to row i + 1, and series s goes
            // to s + 1.
            SetGridPoint(gainChart, i + 1, s + 1, c.frequency[i], c.gain[s][i]);
            SetGridPoint(phaseChart, i + 1, s + 1, c.frequency[i], c.phase[s][i]);
        }
    }
    if (!v.drawMeasured || !measured) return;
    // Rows past the count, the points read or the grid stay unset.
    const int m = std::min({n, static_cast<int>(measured->Points()), measured->resoCount});
    for (int i = 0; i < m; ++i) {
        // For example, with 400 grid points, 350 points read and a resoCount of 300, only the
        // first 300 rows get series 7.
        SetGridPoint(gainChart, i + 1, kMeasured + 1, measured->frequency[i], measured->gainDb[i]);
        SetGridPoint(phaseChart, i + 1, kMeasured + 1, measured->frequency[i], measured->phaseDeg[i]);
    }
}

}  // namespace kestrin
