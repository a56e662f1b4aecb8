#pragma once
// What lies behind a drive's measured open loop and plant: the loop gain the drive closes and its
// mechanics (motor position per torque command), estimated from the two traces and the drive's
// timing.
//
// The drive samples the position at the start of each controller period T, switches the
// controller output at the first current tick (period Ts) at or after its delay τ and holds it
// for T; the injection is held at its own rate; the recorded pair is taken at τ: the output (open
// loop) or the position (plant) against the output plus the injection sample of that instant. So
// the open-loop trace gives the output per injection r exactly, and with it the plant trace gives
// the position at τ per injection. Both are the mechanics P seen through the holds, and sampling
// folds every frequency f + n/T onto f: P at the measured f is solved for point by point, P at
// the folded frequencies (all above the measured range) comes from a two-mass model fitted to
// the estimate, and fit and estimate are repeated until the estimate stays. The loop gain is the
// position sample per output, G, times the controller, which the traces give as minus the output
// per position sample: L = -r G / (r G + D), D the position sample per injection.
//
// Assumptions: both traces were taken with the same gains and filters (the controller is read
// from them, not from a parameter file); the drive is linear (no friction, current limit or
// commutation effects); above the measured range the mechanics are the fitted two-mass model.
#include <complex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrin {

struct LoopTiming {
    double samplePeriod = 0;   // s, the current loop: torque taken and held per tick
    double controlPeriod = 0;  // s, the position loop
    double outputDelay = 0;    // s from the position sample to the output and the recorded pair
};

// One frequency measured in both traces, as their files give them: the open loop is minus the
// output over the torque command, the plant the position over the torque command.
struct MeasuredPair {
    double hz = 0;
    double injectionRate = 0;  // samples per second
    std::complex<double> openLoop, plant;
};

// Motor and load as two masses on a spring, seen from the motor:
// 1/P(s) = v s + Jm s² + Jl s² (ωa² + 2ζωa s) / (s² + 2ζωa s + ωa²), ωa the anti-resonance;
// Jl = 0 is a rigid drive.
struct TwoMassModel {
    double viscous = 0, motorInertia = 0, loadInertia = 0;
    double antiResonance = 1;  // rad/s
    double damping = 0;
    std::complex<double> At(double omega) const;
};

struct EstimatedPoint {
    double hz = 0;
    std::complex<double> loop, mechanics;
    // The position sample per controller output, holds and folding included: the loop gain is
    // this times the controller (PID and filters), whatever gains and filters that controller has.
    std::complex<double> positionPerOutput;
    // What the folded frequencies (all above the measured range, taken from the fitted model)
    // contribute to the measured values, relative to them.
    double foldedShare = 0;
    // The point leans on its folded frequencies and the fitted model cannot stand for them: the
    // folded part is large and the point lies far from the model. Mechanics the sweep cannot
    // reach (a resonance above its top) show through it; margins and resonances leave it out.
    bool unsupported = false;
};

struct LoopEstimate {
    std::vector<EstimatedPoint> points;
    TwoMassModel model;  // fitted to the mechanics; it stands for the folded frequencies
    int iterations = 0;
};

// Nothing when the timing describes no drive that repeats every controller period (Ts must
// divide T, the delay lie within T) or fewer than four points are given: `why` says which.
// The drive's controller as the traces show it (the loop over the position sample per output),
// fitted with a PID P + I / (1 - z⁻¹) + D (1 - z⁻¹) on the points `use` marks; `misfit` is the
// RMS relative distance (filter stages in the drive show as a large one). Nothing when the fit is
// singular or gives a negative gain.
struct ControllerFit {
    double p = 0, i = 0, d = 0;
    double misfit = 0;
};
std::optional<ControllerFit> FitController(const LoopEstimate& estimate, const std::vector<bool>& use);

// The position sample per controller output of the fitted model alone, holds and folding
// included: what positionPerOutput would be at a frequency between or beyond the measured points.
std::complex<double> ModelPositionPerOutput(const LoopTiming& timing, double hz, const TwoMassModel& model);

std::optional<LoopEstimate> EstimateLoop(const LoopTiming& timing, std::span<const MeasuredPair> pairs,
                                         std::string* why = nullptr);

}  // namespace kestrin
