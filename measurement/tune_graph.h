#pragma once
// The automatic tuning of a graph folder, the one entry the command line and other callers use:
// it reads the measured open loop, plant, their quality and timing files, makes the plant to
// design against (the loop estimate's, on a fine grid through the fitted mechanics, else the
// measured plant), checks that the sweep covers the loop, runs the search and predicts, for the
// drive's present gains and for the design, the margins, a step and a load disturbance.
// Framework-free; nothing is written.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "design/auto_tune.h"
#include "measurement/servo_time_run.h"

namespace kestrin {

struct TuneRequest {
    TuneTargets targets;
    double currentLimit = kDefaultCurrentLimit;  // torque units, for the predicted step
};

// What one design is predicted to do.
struct PredictedFigures {
    LoopJudgement judgement;             // its open loop on the plant's fine grid
    std::optional<TimeRunFigures> time;  // with the fitted mechanics; none without a loop estimate
};

struct TuneReport {
    TunePlant plant;           // designed against: the measured points and the fine grid between them
    std::string basis;         // what that plant is
    bool marginsProven = false;  // false: judged on the measured open loop's points, not the loop gain
    // What the engineer must know: points left out and why, a sweep that does not cover the loop,
    // gains read from the traces.
    std::vector<std::string> notes;
    PidDesignValues present;   // the drive's gains during the sweeps (read from the traces where it can)
    std::optional<ServoTimeModel> timeModel;  // what the time runs use; none without a loop estimate
    TuneOutcome outcome;
    std::optional<PredictedFigures> presentFigures, tunedFigures;
    std::string refusal;       // why there is no design; empty with one
    bool missingInput = false; // the refusal is that the graph folder holds no plant

    bool HasDesign() const { return refusal.empty() && outcome.design.has_value(); }
};

TuneReport TuneGraphFolder(const std::filesystem::path& graphFolder, const TuneRequest& request);

}  // namespace kestrin
