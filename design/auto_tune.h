#pragma once
// Automatic tuning: from a plant to notch filters at its resonances, a low-pass where it helps, and
// the PID gains, judged on the open loop the design dialog predicts (plant × PID × stages × the
// drive's delays).
//
// What it asks of a design, in order: the margin targets; load disturbances rejected at least as
// well as the drive's present gains reject them (the integral action I, which alone sets how much
// position error a torque step leaves summed over time: ∫e dt = torque / (I / T)), or as well as
// the targets allow where they allow less; then the highest gain crossover.
//
// The search is deterministic. The PID is searched as a crossover frequency fc, a derivative
// corner rd fc (free: the factory's sits near 10 Hz) and an integral gain; P follows from
// |L(fc)| = 1, so P, I and D move independently. For one set of stages, fc steps down a coarse
// geometric grid from the top of the trusted range until a derivative corner meets the targets
// with the integral action asked for, then bisects between that step and the one above. The
// stages are chosen one at a time from a few candidates each (coordinate descent): notches at
// each resonance's fitted peak of several depths and widths, and a low-pass; a candidate is kept
// only when it raises the crossover.
#include <functional>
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
// The same with the integral gain given instead of its corner (at least kMinIntegralRatio fc).
PidGains GainsForIntegral(const TuneLoop& loop, double fc, double rd, double integral);

// The stages the search may give one resonance: off (nothing) or notches at its frequency of a
// few widths (Zn2) and depths (Zn1 = Zn2 × 10^(-depth / 20)), shallow ones first.
std::vector<std::optional<FilterLine>> NotchCandidates(const Resonance& resonance);
// The low-pass candidates for a crossover: off, or a few cut-offs above it and dampings.
std::vector<std::optional<FilterLine>> LowPassCandidates(double crossoverHz);

// The shapes the search tries: derivative corners as multiples of the crossover, and the integral
// corners the search for the most integral action tries.
inline constexpr double kDerivativeRatios[] = {0.1, 0.13, 0.16, 0.2, 0.25, 0.32, 0.4, 0.5, 0.65, 0.8};
inline constexpr double kIntegralRatios[] = {0.03, 0.06, 0.1, 0.15, 0.22, 0.3, 0.4, 0.55};
inline constexpr double kMinIntegralRatio = 0.02;
// The integral action asked for: this much more than the present gains' where the targets allow.
inline constexpr double kIntegralGain = 1.1;
// Without present gains: this share of the most the targets allow.
inline constexpr double kIntegralShareOfMost = 0.9;
// A disturbance IAE this much above the least found still counts as the best rejection.
inline constexpr double kIaeSlack = 1.05;
// Where no design within the disturbance goal steps as well as the present gains, the goal widens
// to this many times the present gains' IAE (never more) before the step is given up.
inline constexpr double kIaeCeiling = 1.9;

struct TunedDesign {
    PidDesignValues values;          // P, I, D; the delays designed with
    std::vector<FilterLine> stages;  // slot order
    LoopJudgement judgement;         // of the predicted open loop on the trusted points
    // What more gain (3 %) would break: the constraints that bind.
    std::vector<TuneLimit> binding;
};

struct TuneOutcome {
    PlantShape shape;
    double mostIntegral = 0;   // the largest I meeting the targets with the first stages
    double integralFloor = 0;  // the I every design kept at least
    // With a time judge: the present gains' disturbance IAE, the least the search found meeting the
    // targets, and the most every design was allowed.
    double presentIae = 0, leastIae = 0, iaeGoal = 0;
    bool stepGivenUp = false;  // no design met the targets with a step as good as the present one
    std::optional<TunedDesign> design;
    std::string failure;       // why there is no design
    long evaluations = 0;      // open loops judged
};

// The stages of a design as a filter set on a grid.
FilterSet MakeFilterSet(const std::vector<FilterLine>& stages, std::span<const float> grid);

// The open loop the design dialog predicts for a design, on the plant's trusted points.
LoopCurve PredictedLoop(const TunePlant& plant, const PidDesignValues& values, const std::vector<FilterLine>& stages);

// What a design does in time, beside its margins, where the caller can run the loop (a model of
// the mechanics): the position error a load torque step leaves summed over time (IAE; infinite
// when the loop runs away), and whether a step is as good as the present gains' step.
struct TimeJudge {
    std::function<double(const PidDesignValues&, const std::vector<FilterLine>&)> disturbance;
    std::function<bool(const PidDesignValues&, const std::vector<FilterLine>&)> stepAcceptable;
};

// The whole round. `present` gives the PID and filter delays and the gains the drive runs now: the
// design keeps kIntegralGain times their integral action where the targets allow, else the most
// they allow (I 0: kIntegralShareOfMost of the most).
//
// With a time judge the disturbance is judged by its IAE instead of I alone (too much integral
// action rings, and the error's sum stays while its absolute sum grows): the design leaves at
// most the present IAE / kIntegralGain where the targets allow that, else within kIaeSlack of the
// least any design meeting them leaves, and its step must be acceptable.
TuneOutcome AutoTune(const TunePlant& plant, const TuneTargets& targets, const PidDesignValues& present,
                     const TimeJudge* time = nullptr);

}  // namespace kestrin
