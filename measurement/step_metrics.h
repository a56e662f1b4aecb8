#pragma once
// The figures of a step response: rise time (10 % to 90 % of the step), overshoot, settling time
// (into a band of 2 % of the step around the target, for good) and the error left at the end.
// Times are in samples from the sample where the step is commanded, interpolated between samples
// for the rise; multiply by the sample period for seconds.
#include <cstddef>
#include <optional>
#include <span>

namespace kestrin {

inline constexpr double kSettlingBand = 0.02;  // of the step

struct StepMetrics {
    double step = 0;                       // target minus the response where the step begins
    std::optional<double> riseStartSamples;  // where the response first reaches 10 %
    std::optional<double> riseSamples;     // none when the response never reaches 90 %
    double overshootPercent = 0;           // of the step, beyond the target; 0 when it never passes it
    size_t peakSample = 0;                 // index of the sample furthest beyond the target
    std::optional<double> settlingSamples;  // none when the last sample lies outside the band
    double finalError = 0;                 // target minus the last sample
};

// `response` sampled once per sample period; the step towards `target` is commanded at sample
// `stepAt`. Nothing when no sample follows the step, the response already stands at the target or
// a value is not finite.
std::optional<StepMetrics> ComputeStepMetrics(std::span<const double> response, double target, size_t stepAt);

// The sample at which a step was commanded: the first whose reference differs from the first
// sample's (0 when the reference never changes: the step came before the recording).
size_t StepStart(std::span<const double> reference);

}  // namespace kestrin
