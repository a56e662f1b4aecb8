#pragma once
// The drive's timing behind a frequency sweep, kept beside its characteristic files: the sample
// period of the current loop (read from the drive), the position-loop period and each point's
// injection rate. The loop estimate needs them to know where the drive holds and samples what.
//
// File (CR LF): "#Timing", "#SamplePeriod\t<s>", "#ControlPeriod\t<s>", "#Freq\tInjectionRate",
// the rule, then one "<effective Hz>\t<samples per second>" line per measured point.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "measurement/injection_rate.h"

namespace kestrin {

// The drive's position loop (and the recording) runs at 1 kHz.
inline constexpr double kControlPeriod = 0.001;

struct SweepTiming {
    double samplePeriod = 0;  // s
    double controlPeriod = kControlPeriod;
    struct Point {
        double hz;
        double injectionRate;  // samples per second
    };
    std::vector<Point> points;
};

const char* SweepTimingFileName(bool plant);
std::string SweepTimingHeader(double samplePeriod);
std::string SweepTimingLine(double hz, const InjectionRate& rate);

// Nothing when the file cannot be read or names no positive sample and control period.
std::optional<SweepTiming> ReadSweepTiming(const std::filesystem::path& path);

}  // namespace kestrin
