#pragma once
// What the automatic tuning designs against in a graph folder: the plant the loop estimate makes
// from the measured open loop and plant and their timing, which predicts the loop gain the drive
// closes, or else the measured plant, which predicts the measured open loop. kestrin-cli tune and
// the tuning round choose it the same way.
#include <filesystem>
#include <optional>
#include <string>

#include "design/pid_values.h"
#include "design/tune_plant.h"

namespace kestrin {

// The plant designed against and what it stands for.
struct DesignBasis {
    TunePlant plant;
    std::string what;
};

// The estimate's plant when the graph folder holds what it needs, else the measured plant; `why`
// says why there is no estimate. Nothing without a measured plant.
std::optional<DesignBasis> ChooseDesignBasis(const std::filesystem::path& graph, const PidDesignValues& delays,
                                             std::string& why);

}  // namespace kestrin
