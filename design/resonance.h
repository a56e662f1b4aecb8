#pragma once
// Resonances of a servo plant (position over torque command): the rigid-body line the gain follows
// (-40 dB per decade, a mass), and every peak above it and every dip below it that stands out
// clearly, with its frequency, height and width. Only the trusted points of the plant are looked at.
#include <cstddef>
#include <optional>
#include <vector>

#include "design/tune_plant.h"

namespace kestrin {

// A peak (resonance) or dip (anti-resonance) counts when it lies this far from the rigid-body line
// and rises this far above the ground around it (its prominence).
inline constexpr double kMinResonanceHeightDb = 3.0;
inline constexpr double kMinResonanceProminenceDb = 3.0;
// Points within this distance of the rigid-body line lie on it.
inline constexpr double kRigidLineBandDb = 1.5;

struct RigidBodyLine {
    double gainAt1HzDb = 0;   // the line is gainAt1HzDb - 40 log10(f)
    size_t pointsOnLine = 0;  // trusted points within kRigidLineBandDb of it
    size_t trustedPoints = 0;

    double GainAt(double hz) const;
};

struct Resonance {
    double frequency = 0;  // Hz, the peak (dip) interpolated between the grid points
    double heightDb = 0;   // above the rigid-body line; negative for an anti-resonance
    double widthHz = 0;    // between the points 3 dB below the peak (above the dip)
    // width / (2 frequency): the damping of a second-order peak of that width.
    double damping = 0;
    // False when the peak is too narrow for the grid (no neighbour of the top point lies within
    // 3 dB of it): the width is then the span between those neighbours, an upper bound.
    bool widthResolved = true;
};

struct PlantShape {
    std::optional<RigidBodyLine> line;  // none with fewer than three trusted points
    std::vector<Resonance> resonances;  // rising frequency
    std::vector<Resonance> antiResonances;
};

// The rigid-body line is the -40 dB/decade line on which the most trusted points lie; peaks and
// dips are local extremes of the gain's distance from it that pass both thresholds above. A peak
// at either end of the trusted range cannot be told from a trend and is not reported.
PlantShape FindResonances(const TunePlant& plant);

}  // namespace kestrin
