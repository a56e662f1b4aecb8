#pragma once
// kestrin-cli tune --round: the tuning round on one drive.
#include <string>

#include "app/app_context.h"
#include "app/drive_round.h"
#include "design/auto_tune.h"

namespace kestrin::cli {

struct TuneRoundSettings {
    TuneTargets targets;
    int deviceId = 1;
    std::string commandSet = "QVE";
    RoundSweepSettings sweep;
    int stepCounts = 1000;
};

// The exit status: 0 tuned; 1 no design, the design did not go in, or cancelled (the saved design
// back); 2 a command set without the gain table; 5 a measurement failed or the loop sings.
int RunTuneRound(const TuneRoundSettings& settings, AppContext& context);

}  // namespace kestrin::cli
