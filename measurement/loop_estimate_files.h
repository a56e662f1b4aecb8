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

// The estimate of the graph folder's measured open loop and plant. `outputDelay` is the drive's
// PID + IIR delay. Nothing when the traces, their timing or the estimate are missing: `why` says
// which.
std::optional<LoopEstimate> EstimateGraphFolder(const std::filesystem::path& graphFolder, double outputDelay,
                                                std::string& why);

// The plant a design predicts the true loop from: the position sample per controller output with
// the design's PID and IIR delays taken out, so that plant × delays × filters × PID, the design's
// open loop, is the loop gain the drive closes.
Characteristic DesignPlant(const LoopEstimate& estimate, double pidDelay, double iirDelay);

// The estimate of the graph folder written beside its traces. Nothing when it cannot be made or
// a file cannot be written: `why` says which.
std::optional<WrittenEstimate> WriteLoopEstimate(const std::filesystem::path& graphFolder, double outputDelay,
                                                 std::string& why);

}  // namespace kestrin
