#pragma once
// The characteristics the PID design shows: the digital PID, the filter totals, the measured
// plant and the open loop predicted from them, as seven gain and seven phase series on one grid,
// and the two charts (gain and phase) filled with them and with the measured open loop.
#include <array>
#include <span>
#include <vector>

#include "charts/chart_model.h"
#include "design/biquad.h"
#include "design/characteristic_file.h"
#include "design/filter_set.h"
#include "design/pid_values.h"

namespace kestrin {

// 2π and degrees per radian of the delay phases (float-derived constants).
inline constexpr double kTwoPiForDelay = 6.283184051513672;
inline constexpr double kDegreesPerRadianForDelay = 57.29579096338472;

inline constexpr int kCharacteristicSeries = 7;
inline constexpr const char* kGainChartTitle = "振幅特性";
inline constexpr const char* kPhaseChartTitle = "位相特性";

// Phase of a pure delay: -360 f τ brought into (-180, 180].
double DelayPhase(float frequencyHz, double delaySeconds);

// Series index s (0-based) holds series s + 1 of the charts:
//  gain:  1 predicted open loop, 2 filter totals, 3 PID, 4 zero, 5 plant, 6 zero, 7 measured
//  phase: 1 predicted open loop, 2 filters with delay, 3 PID with delay, 4 PID, 5 plant,
//         6 filters without delay, 7 measured
// A series whose check box (or grid mode) does not call for it holds zeros and is not `active`.
struct DesignCurves {
    std::vector<float> frequency;
    std::array<std::vector<float>, kCharacteristicSeries> gain;
    std::array<std::vector<float>, kCharacteristicSeries> phase;
    std::array<bool, kCharacteristicSeries> gainActive{};
    std::array<bool, kCharacteristicSeries> phaseActive{};
    // The predicted open loop whatever the check boxes say (its margins are always shown); empty
    // on a specified grid, which carries no plant.
    std::vector<float> openLoopGain;
    std::vector<float> openLoopPhase;
};

// The grid with the measured plant on it (plant gain and phase empty on a specified grid).
struct PlantOnGrid {
    std::span<const float> frequency;
    std::span<const float> gainDb;
    std::span<const float> phaseDeg;
};

// Computes every series; `filters` is null while no filter stage can exist (the filter dialog
// was never made), else its totals must lie on the same grid.
void ComputeDesignCurves(const PidDesignValues& values, const PlantOnGrid& plant, const FilterGrid* filters,
                         DesignCurves& curves);

// Fills the two charts: titles and axes, one row per grid point and 7 series, the phase chart
// fixed at -180..180; series 7 from `measuredOpenLoop` (when drawn) for its points.
void FillDesignCharts(const DesignCurves& curves, const PidDesignValues& values,
                      const Characteristic* measuredOpenLoop, ChartModel& gainChart, ChartModel& phaseChart);

}  // namespace kestrin
