#include "measurement/injection_signal.h"

#include <cmath>
#include <cstdio>

#include "measurement/sample_rounding.h"

namespace kestrin {
namespace {

constexpr int kMaxPeriods = 29;
constexpr double kMinSamples = 100.0;
// "More than 100 samples" in whole numbers: a count that is 100 but for the last bit of f × Ts
// (2000 Hz at the 100 µs the drive reports gives 100.00000000000001) does not qualify.
constexpr double kSampleTolerance = 1e-9;
constexpr double kTwoPi = 6.28318;

std::string DumpLine(int index, int value) {
    char line[48];
    std::snprintf(line, sizeof line, "%04d %08X %04X\r\n", index, InjectionSampleAddress(index),
                  static_cast<unsigned>(value));
    return line;
}

// The sample with its two bytes exchanged, read as a signed 16-bit number.
int Swapped(int16_t sample) {
    const auto u = static_cast<uint16_t>(sample);
    return static_cast<int16_t>(static_cast<uint16_t>(u << 8 | u >> 8));
}

}  // namespace

std::optional<InjectionFit> FitInjectionFrequency(double hz, double ts) {
    const double x = hz * ts;
    if (!(x > 0) || !std::isfinite(x)) return std::nullopt;
    for (int k = 1; k <= kMaxPeriods; ++k) {
        const double n = k / x;
        if (n > kMinSamples + kSampleTolerance) return InjectionFit{k, n, k / ((n + 0.5) * ts)};
    }
    return std::nullopt;
}

std::optional<std::vector<int16_t>> BuildInjectionTable(const InjectionFit& fit, double amplitude, double ts) {
    const double end = fit.periods / fit.frequency;
    std::vector<int16_t> table;
    if (!(end > 0)) return table;
    double t = 0.0;
    do {
        if (table.size() == kInjectionTableSamples) return std::nullopt;
        table.push_back(RoundToSample(amplitude * std::sin(kTwoPi * fit.frequency * t)));
        t += ts;
    } while (t < end);
    return table;
}

std::string WriteInjectionDump(const InjectionFit& fit, double ts, double amplitude, std::span<const int16_t> table) {
    char header[1100];  // room for any double printed with %f
    std::snprintf(header, sizeof header, "Freq=%f,Sapmle=%f,Value=%f,count=%d\r\n", fit.frequency, ts, amplitude,
                  static_cast<int>(table.size()));
    std::string text = header;
    for (size_t i = 0; i < table.size(); ++i) text += DumpLine(static_cast<int>(i), Swapped(table[i]));
    return text;
}

std::string ReadInjectionDumpHeader() { return "read injecton data\r\n"; }

std::string ReadInjectionDumpLine(int index, uint8_t value) { return DumpLine(index, value); }

}  // namespace kestrin
