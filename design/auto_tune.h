#pragma once
// Automatic tuning: from a plant to notch filters at its resonances, a low-pass where it helps, and
// the PID gains that put the gain crossover as high as the targets allow, judged on the open loop
// the design dialog predicts (plant × PID × stages × the drive's delays).
//
// The search is deterministic. The PID is searched as a crossover frequency fc with a shape: the
// derivative corner at rd fc and the integral corner at ri fc; P follows from |L(fc)| = 1. For one
// set of stages, fc steps down a coarse geometric grid from the top of the trusted range until a
// shape meets the targets, then bisects between that step and the one above. The stages are chosen
// one at a time from a few candidates each (coordinate descent), keeping a candidate only when it
// raises the crossover.
#include <optional>
#include <string>
#include <vector>

#include "design/pid_values.h"
#include "design/resonance.h"
#include "design/stability_margins.h"
#include "design/tune_loop.h"
#include "design/tune_plant.h"

namespace kestrin {

struct TuneTargets {
    double phaseMarginDeg = 45;
    double gainMarginDb = 8;
    double maxSensitivity = 1.6;  // Ms, 4.1 dB
};

// What can keep a design from its targets.
enum class TuneLimit {
    NoCrossover,    // the gain does not cross 0 dB inside the trusted range
    PhaseMargin,    // at some gain crossover
    GainMargin,     // at a phase crossover below 0 dB
    LowGainMargin,  // at a phase crossover above 0 dB: conditional stability too close
    // The phase passes ±180° above 0 dB other than the once the integrators ask for: the loop
    // would encircle -1 (or rest on a conditional stability in the middle of its band).
    ExtraCrossing,
    Sensitivity,    // Ms
    MeasuredRange,  // the gain at the top of the trusted range is not gain-margin below 0 dB
    GainRange,      // P, I or D beyond the dialog's range
};
const char* TuneLimitName(TuneLimit limit);

// An open loop judged against the targets.
struct LoopJudgement {
    StabilityMargins margins;
    double crossoverHz = 0;  // the lowest gain crossover; 0 without one
    std::vector<TuneLimit> violated;
    double shortfall = 0;  // sum of the violations, each relative to its target

    bool Meets() const { return violated.empty(); }
};
LoopJudgement JudgeLoop(const LoopCurve& loop, const PidGains& gains, const TuneTargets& targets);

// The PID of a crossover frequency and a shape: D/P puts the derivative corner at rd fc, I/P the
// integral corner at ri fc, and P makes |L(fc)| = 1 with the loop's present stages.
PidGains GainsForCrossover(const TuneLoop& loop, double fc, double rd, double ri);

// The stages the search may give one resonance: off (nothing) or notches at its frequency of a
// few widths (Zn2) and depths (Zn1 = Zn2 × 10^(-depth / 20)).
std::vector<std::optional<FilterLine>> NotchCandidates(const Resonance& resonance);
// The low-pass candidates for a crossover: off, or a few cut-offs above it and dampings.
std::vector<std::optional<FilterLine>> LowPassCandidates(double crossoverHz);

// The shapes the search tries: integral ratios first that give the most integral action.
inline constexpr double kIntegralRatios[] = {0.1, 0.05, 0.02};
inline constexpr double kDerivativeRatios[] = {0.05, 0.08, 0.13, 0.2, 0.33, 0.5, 0.8, 1.3};

struct TunedDesign {
    PidDesignValues values;          // P, I, D; the delays designed with
    std::vector<FilterLine> stages;  // slot order
    LoopJudgement judgement;         // of the predicted open loop on the trusted points
    // What more gain (3 %) would break: the constraints that bind.
    std::vector<TuneLimit> binding;
};

struct TuneOutcome {
    PlantShape shape;
    std::optional<TunedDesign> design;
    std::string failure;       // why there is no design
    long evaluations = 0;      // open loops judged
};

// The stages of a design as a filter set on a grid.
FilterSet MakeFilterSet(const std::vector<FilterLine>& stages, std::span<const float> grid);

// The open loop the design dialog predicts for a design, on the plant's trusted points.
LoopCurve PredictedLoop(const TunePlant& plant, const PidDesignValues& values, const std::vector<FilterLine>& stages);

// The whole round. `delays` gives the PID and filter delays (its gains are not used).
TuneOutcome AutoTune(const TunePlant& plant, const TuneTargets& targets, const PidDesignValues& delays);

}  // namespace kestrin
