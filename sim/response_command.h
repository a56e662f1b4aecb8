#pragma once
// veldrix-sim response --drive SPEC --kind plant|open FREQ...: the drive's true response.
#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace drivesim {

struct ResponseRequest {
    std::string spec;
    std::string kind;
    std::vector<double> frequencies;
};

// Adds the subcommand, which fills `request` when parsed.
CLI::App* AddResponseCommand(CLI::App& app, ResponseRequest& request);
// Prints freq<TAB>gain_dB<TAB>phase_deg per frequency; the exit code (2 bad SPEC, 1 no truth).
int RunResponseCommand(const ResponseRequest& request);

}  // namespace drivesim
