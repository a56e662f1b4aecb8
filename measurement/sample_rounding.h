#pragma once
// How the measurements turn computed values into drive numbers.
#include <cmath>
#include <cstdint>
#include <limits>

namespace kestrin {

// Cut toward zero to an int; outside the int range (or not a number) saturated rather than
// undefined.
inline int TruncateToInt(double value) {
    if (std::isnan(value)) return 0;
    if (value >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (value <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// Rounded half away from zero and kept as its low 16 bits, as a table sample is stored.
inline int16_t RoundToSample(double value) {
    const int rounded = TruncateToInt(value >= 0 ? value + 0.5 : value - 0.5);
    return static_cast<int16_t>(static_cast<uint16_t>(rounded & 0xFFFF));
}

}  // namespace kestrin
