#include "measurement/step_metrics.h"

#include <algorithm>
#include <cmath>

namespace kestrin {
namespace {

// Where the response first reaches `fraction` of the step, interpolated between two samples; in
// samples from `stepAt`.
std::optional<double> FirstCrossing(std::span<const double> y, size_t stepAt, double step, double fraction) {
    const double y0 = y[stepAt];
    const auto progress = [&](size_t n) { return (y[n] - y0) / step; };
    for (size_t n = stepAt + 1; n < y.size(); ++n) {
        if (progress(n) < fraction) continue;
        const double before = progress(n - 1), after = progress(n);
        return static_cast<double>(n - 1 - stepAt) + (fraction - before) / (after - before);
    }
    return std::nullopt;
}

}  // namespace

std::optional<StepMetrics> ComputeStepMetrics(std::span<const double> response, double target, size_t stepAt) {
    if (stepAt + 1 >= response.size() || response[stepAt] == target) return std::nullopt;
    // A value that is no number (a damaged file) has no place on the step: no figure is made of it.
    const auto finite = [](double v) { return std::isfinite(v); };
    if (!finite(target) || !std::all_of(response.begin(), response.end(), finite)) return std::nullopt;
    StepMetrics m;
    m.step = target - response[stepAt];
    const std::optional<double> t10 = FirstCrossing(response, stepAt, m.step, 0.1);
    const std::optional<double> t90 = FirstCrossing(response, stepAt, m.step, 0.9);
    m.riseStartSamples = t10;
    if (t10 && t90) m.riseSamples = *t90 - *t10;

    const double sign = m.step > 0 ? 1.0 : -1.0;
    double beyond = 0;
    m.peakSample = stepAt;
    for (size_t n = stepAt; n < response.size(); ++n) {
        if (sign * (response[n] - target) <= beyond) continue;
        beyond = sign * (response[n] - target);
        m.peakSample = n;
    }
    m.overshootPercent = 100.0 * beyond / std::abs(m.step);

    // The settling time ends after the last sample outside the band.
    const double band = kSettlingBand * std::abs(m.step);
    size_t settled = stepAt;
    for (size_t n = stepAt; n < response.size(); ++n)
        if (std::abs(response[n] - target) > band) settled = n + 1;
    if (settled < response.size()) m.settlingSamples = static_cast<double>(settled - stepAt);
    m.finalError = target - response.back();
    return m;
}

size_t StepStart(std::span<const double> reference) {
    for (size_t n = 1; n < reference.size(); ++n)
        if (reference[n] != reference[0]) return n;
    return 0;
}

}  // namespace kestrin
