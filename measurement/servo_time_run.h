#pragma once
// A time run of a servo loop on the mechanics the loop estimate fitted: the drive's timing (the
// torque command taken at every current tick and held, the position sampled at the start of each
// controller period, the output reaching the current loop after the PID and filter delays), its
// PID and filter stages run as the drive runs them, and its current limit. It predicts what a
// step or a load disturbance does with a design, the limit's clipping included, which the
// frequency response cannot show.
#include <optional>
#include <vector>

#include "design/pid_values.h"
#include "measurement/loop_estimate.h"
#include "measurement/step_metrics.h"

namespace kestrin {

// The torque command's limit of the drive, in torque units.
inline constexpr double kDefaultCurrentLimit = 20000;
// The figures printed: a step of this many counts, recorded for this many sample periods, and a
// torque step of this size on the motor, its position error summed for this long.
inline constexpr double kStepCounts = 1000;
inline constexpr size_t kStepSamples = 2000;
inline constexpr double kDisturbanceTorque = 1000;
inline constexpr double kDisturbanceSeconds = 0.5;

struct ServoTimeModel {
    TwoMassModel mechanics;
    LoopTiming timing;  // its outputDelay is the PID + filter delay
    double currentLimit = kDefaultCurrentLimit;
};

struct TimeRunFigures {
    std::optional<StepMetrics> step;  // of a kStepCounts step over kStepSamples sample periods
    double disturbanceIae = 0;        // count·s of position error after a kDisturbanceTorque torque step
    bool diverges = false;            // the position runs away: the loop is unstable
};

// The stages are those of the design (off stages left out).
TimeRunFigures RunServo(const ServoTimeModel& model, const PidDesignValues& pid, const std::vector<FilterLine>& stages);
// Its two halves: the disturbance IAE (infinite when the loop runs away) and the step's figures
// (none when it runs away).
double DisturbanceIae(const ServoTimeModel& model, const PidDesignValues& pid, const std::vector<FilterLine>& stages);
std::optional<StepMetrics> StepRun(const ServoTimeModel& model, const PidDesignValues& pid,
                                   const std::vector<FilterLine>& stages);

// What a tuned step may give away against the present one: its rise at most this many times
// longer, its overshoot at most this many points more, and it settles where the present settles.
inline constexpr double kStepRiseAllowance = 1.45;
inline constexpr double kStepOvershootAllowance = 9;
bool StepAsGood(const StepMetrics& tuned, const std::optional<StepMetrics>& present);

}  // namespace kestrin
