#pragma once
// The true frequency response of a simulated drive as its frequency traces show it, computed
// from the model rather than by running it: the plant and its hold at the sample period, the
// 1 kHz controller with its delay, the injection held at its own rate and the pairs taken at
// 1 kHz as the controller's output reaches the injection point. Everything nonlinear (friction,
// the current limit, encoder steps, the commutation lag) is left out, as with noise=0,friction=0.
// Beside what the traces show, the two quantities behind them: the loop gain the drive closes and
// the mechanics.
#include <complex>
#include <optional>
#include <string>

#include "sim/servo/servo_config.h"

namespace drivesim {

enum class ResponseKind {
    Plant,     // channel A position over channel B, torque command after the injection
    OpenLoop,  // minus the controller output over that torque command
    Loop,      // the loop gain the drive closes: the position sample per controller output (the
               // output held 1 ms from the current tick that takes it), times the controller
    Mechanics, // motor position per torque command of the continuous plant (the commutation's
               // efficiency included)
};

// Channel A over channel B for a tone of `hz`, played at `injectionRate` samples per second,
// as the single-bin analysis of the 1 kHz recording finds it (for a tone off 0 and 500 Hz in
// that recording). Nothing when the sample period does not divide 1 ms (the drive is then not
// periodic in the controller's period) or, for what a trace shows, the loop is not stable: `why`
// says which. The loop and the mechanics do not depend on the injection rate, and neither needs
// a stable loop.
std::optional<std::complex<double>> TrueResponse(const ServoConfig& config, ResponseKind kind, double hz,
                                                 double injectionRate, std::string* why = nullptr);

}  // namespace drivesim
