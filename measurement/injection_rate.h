#pragma once
// The rate at which the open-loop measurement has the drive play its disturbance table, and the
// trace mode that selects it; the simulated drive's true response uses the same rule.
#include <cstdint>

namespace kestrin {

struct InjectionRate {
    double samplesPerSecond;
    uint8_t traceMode;
};

// Up to and including 10 Hz: 1000 samples/s (mode 5); above: 10000 samples/s (mode 6).
inline InjectionRate InjectionRateFor(double hz) {
    return hz <= 10.0 ? InjectionRate{1000.0, 5} : InjectionRate{10000.0, 6};
}

}  // namespace kestrin
