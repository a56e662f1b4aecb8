#pragma once
// What the main window's charts show beside the measured data: the step figures of a trace and
// the stability margins of the open loop, as marks on the curves and note lines above them, and
// the points the sweep's quality file does not vouch for.
#include <filesystem>
#include <vector>

#include "charts/chart_model.h"
#include "design/tune_plant.h"

namespace kestrin {

// A trace chart (series 1 the response, series 2 the reference, one row per sample): marks at
// 10 % and 90 % of the step, at the peak beyond the target and where the response settles, and a
// note with rise time, overshoot, settling time and the error left. Nothing is added without a step.
void MarkStepResponse(ChartModel& trace);

// The open loop of a gain and a phase chart, paired row by row where both hold the same
// frequency: gain crossovers marked on the gain chart with their phase margins, phase crossovers
// on the phase chart with their gain margins, the critical margins and the sensitivity peak as
// notes on both, and the points whose quality line lies below the trusted signal-to-noise figure
// marked untrusted on both.
void MarkOpenLoop(ChartModel& gain, ChartModel& phase, const std::vector<QualityPoint>& quality);

// The open-loop sweep's quality lines in `graphFolder`; none when the file is missing.
std::vector<QualityPoint> ReadOpenLoopQuality(const std::filesystem::path& graphFolder);

}  // namespace kestrin
