#pragma once
// The open loop of a candidate design on the trusted points of a plant, fast enough to be judged
// thousands of times: plant × filter stages × delays is computed once per set of stages, and the
// drive's PID enters linearly, C = P + I / (1 - z⁻¹) + D (1 - z⁻¹), so a new set of gains costs
// one complex multiply-add per term and point.
#include <complex>
#include <span>
#include <vector>

#include "design/filter_set.h"
#include "design/tune_plant.h"

namespace kestrin {

struct PidGains {
    double p = 0, i = 0, d = 0;
};

// Gain and phase of an open loop on a grid, as the margins take them.
struct LoopCurve {
    std::vector<float> frequency;
    std::vector<float> gainDb;
    std::vector<float> phaseDeg;
};

class TuneLoop {
public:
    TuneLoop(const TunePlant& plant, double pidDelay, double iirDelay);

    std::span<const float> Frequency() const { return frequency_; }
    size_t Points() const { return frequency_.size(); }

    // The stages in front of the controller: every defined, applied stage of the set. Its
    // stages' biquads are used; their responses need not lie on this grid.
    void SetStages(const FilterSet& stages);

    // |L| at a frequency inside the trusted range, interpolated over log frequency and log gain
    // between the neighbouring points (at the nearest end outside it).
    double MagnitudeAt(double hz, const PidGains& gains) const;

    // L on every trusted point.
    void Evaluate(const PidGains& gains, LoopCurve& curve) const;

private:
    std::complex<double> LoopAt(size_t k, const PidGains& gains) const;

    std::vector<float> frequency_;
    std::vector<double> theta_;                        // 2π f T of each point
    std::vector<std::complex<double>> plantDelayed_;  // plant × PID delay × filter delay
    std::vector<std::complex<double>> fixed_;         // the same × the stages
    std::vector<std::complex<double>> integral_;      // 1 / (1 - z⁻¹)
    std::vector<std::complex<double>> derivative_;    // 1 - z⁻¹
};

}  // namespace kestrin
