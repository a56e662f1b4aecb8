#pragma once
// The options kestrin and kestrin-cli share for their drives: --simulate and --time-scale.
#include <CLI/CLI.hpp>

#include <cmath>
#include <string>

#include "app/simulated_drives.h"

namespace kestrin {

// A time scale is a plain positive number; CLI11's own check would quote the range of a double.
inline std::string CheckTimeScale(std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() && *end == '\0' && std::isfinite(value) && value > 0) return {};
    return text + " is not a time scale: give a number above 0 (1 is real time, 20 twenty times faster)";
}

inline void AddSimulatorOptions(CLI::App& app, SimulatorOptions& options) {
    app.add_option("--time-scale", options.timeScale,
                   "Make every wait N times shorter (with simulated drives running: their time scale is used)")
        ->check(CLI::Validator(CheckTimeScale, "N>0", "TIME_SCALE"))
        ->each([&options](const std::string&) { options.timeScaleGiven = true; });
    app.add_option("--simulate", options.simulate,
                   "Start a private simulated drive (repeatable): id=N,set=QVE,... (see docs/simulator.md)")
        ->allow_extra_args(false);  // one SPEC per use: a file name after it stays the file
}

}  // namespace kestrin
