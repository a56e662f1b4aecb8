#pragma once
// Stability margins of an open-loop characteristic L (gain dB and phase degrees over frequency,
// measured or predicted): gain crossovers with their phase margins, phase crossovers with their
// gain margins, and the peak of the sensitivity 1/|1 + L|. Between grid points gain and
// (unwrapped) phase are interpolated linearly over log frequency.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrin {

struct GainCrossover {
    double frequency;       // Hz, |L| = 0 dB
    double phaseMarginDeg;  // 180 + phase of L there, in (-180, 180]
};

struct PhaseCrossover {
    double frequency;     // Hz, phase of L = ±180
    double gainMarginDb;  // -gain of L there
};

struct SensitivityPeak {
    double frequency;  // Hz
    double ms;         // max |1 / (1 + L)|
    double db;         // 20 log10 ms
};

struct StabilityMargins {
    size_t points = 0;  // usable grid points
    double lowest = 0;  // frequency range examined, Hz
    double highest = 0;
    std::vector<GainCrossover> gainCrossovers;    // in frequency order
    std::vector<PhaseCrossover> phaseCrossovers;  // in frequency order
    std::optional<SensitivityPeak> sensitivityPeak;

    // The crossovers an engineer judges by: the smallest phase margin, and the smallest gain margin
    // among the phase crossovers where the gain lies below 0 dB (how far the gain may rise).
    std::optional<GainCrossover> CriticalGainCrossover() const;
    std::optional<PhaseCrossover> CriticalPhaseCrossover() const;
    // A phase crossover where the gain lies above 0 dB (a servo's integrators put one at low
    // frequencies): the loop is conditionally stable, and lowering the gain by the excess closest
    // to 0 dB makes it unstable.
    std::optional<PhaseCrossover> ConditionalPhaseCrossover() const;
};

// Points with a frequency that is not above the previous one, or with a value that is not
// finite, are left out.
StabilityMargins ComputeStabilityMargins(std::span<const float> frequency, std::span<const float> gainDb,
                                         std::span<const float> phaseDeg);

// Three lines: gain crossover and phase margin, phase crossover and gain margin, sensitivity peak.
std::vector<std::string> DescribeStabilityMargins(const StabilityMargins& margins);

// The design window's table row of one open loop: gain crossover (Hz), phase margin, phase
// crossover (Hz), gain margin, sensitivity peak; "-" where the curve has none, all "-" for no curve.
inline constexpr int kMarginColumns = 5;
std::array<std::string, kMarginColumns> MarginTableRow(const StabilityMargins* margins);

// An angle brought into (-180, 180].
double WrapDegrees(double degrees);

}  // namespace kestrin
