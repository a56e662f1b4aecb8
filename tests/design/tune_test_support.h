#pragma once
// Synthetic servo plants for the tuning tests: a mass (-40 dB/decade, 49 dB at 1 Hz) with
// two-mass resonances, the half-sample delay of the drive's hold, and seeded gain noise.
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "design/frequency_grid.h"
#include "design/tune_plant.h"

namespace kestrin::test {

struct TwoMass {
    double resonanceHz;
    double damping;
    double inertiaRatio;  // the anti-resonance lies at resonanceHz / sqrt(1 + ratio)

    double AntiResonanceHz() const { return resonanceHz / std::sqrt(1 + inertiaRatio); }
};

inline constexpr double kSyntheticGainAt1HzDb = 49.0;

inline std::complex<double> SyntheticPlantAt(double hz, const std::vector<TwoMass>& modes) {
    const std::complex<double> s(0, 2 * M_PI * hz);
    const double k = std::pow(10.0, kSyntheticGainAt1HzDb / 20) * std::pow(2 * M_PI, 2);
    std::complex<double> g = k / (s * s) * std::exp(-s * 0.0005);  // position over torque: phase -180
    for (const TwoMass& m : modes) {
        const double wr = 2 * M_PI * m.resonanceHz, wa = 2 * M_PI * m.AntiResonanceHz();
        g *= (s * s / (wa * wa) + 2 * m.damping * s / wa + 1.0) / (s * s / (wr * wr) + 2 * m.damping * s / wr + 1.0);
    }
    return g;
}

// `points` logarithmic points from 1 to 450 Hz, every one trusted; gain noise of `noiseDb` RMS.
inline TunePlant SyntheticPlant(const std::vector<TwoMass>& modes, int points = 200, double noiseDb = 0,
                                unsigned seed = 1) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, noiseDb);
    TunePlant plant;
    plant.frequency = SpecifiedGrid(1, 450, points);
    for (float f : plant.frequency) {
        const std::complex<double> g = SyntheticPlantAt(f, modes);
        plant.gainDb.push_back(static_cast<float>(20 * std::log10(std::abs(g)) + (noiseDb > 0 ? noise(random) : 0)));
        plant.phaseDeg.push_back(static_cast<float>(std::arg(g) * 180 / M_PI));
        plant.trust.push_back(PointTrust::Trusted);
    }
    return plant;
}

// The plant without point i.
inline TunePlant Without(TunePlant plant, size_t i) {
    plant.frequency.erase(plant.frequency.begin() + static_cast<long>(i));
    plant.gainDb.erase(plant.gainDb.begin() + static_cast<long>(i));
    plant.phaseDeg.erase(plant.phaseDeg.begin() + static_cast<long>(i));
    plant.trust.erase(plant.trust.begin() + static_cast<long>(i));
    return plant;
}

inline size_t NearestPoint(const TunePlant& plant, double hz) {
    size_t best = 0;
    for (size_t i = 1; i < plant.Points(); ++i)
        if (std::abs(std::log(plant.frequency[i] / hz)) < std::abs(std::log(plant.frequency[best] / hz))) best = i;
    return best;
}

}  // namespace kestrin::test
