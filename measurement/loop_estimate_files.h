#pragma once
// The loop estimate of a graph folder: the measured open loop and plant with the timing each
// sweep recorded beside them, paired point by point, estimated, and written beside them in the
// characteristic format: loop_gain.txt / loop_phase.txt ("#Loop") and mech_gain.txt /
// mech_phase.txt ("#Mechanics", motor position per torque command).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "design/characteristic_file.h"
#include "measurement/loop_estimate.h"

namespace kestrin {

CharacteristicPaths LoopEstimateFiles(const std::filesystem::path& graphFolder);
CharacteristicPaths MechanicsEstimateFiles(const std::filesystem::path& graphFolder);

struct WrittenEstimate {
    Characteristic loop;
    Characteristic mechanics;
    std::vector<std::filesystem::path> files;
};

// `outputDelay` is the drive's PID + IIR delay. Nothing when the traces, their timing or the
// estimate are missing or a file cannot be written: `why` says which.
std::optional<WrittenEstimate> WriteLoopEstimate(const std::filesystem::path& graphFolder, double outputDelay,
                                                 std::string& why);

}  // namespace kestrin
