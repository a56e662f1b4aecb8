// The time run of a servo loop against what physics fixes: the integral action alone sets the
// summed error a load torque leaves, the current limit slows a step, too much gain runs away.
#include <gtest/gtest.h>

#include "measurement/servo_time_run.h"

namespace kestrin {
namespace {

// A rigid mass of 10000 counts/s² per torque unit, the simulated drive's timing.
ServoTimeModel Rigid(double currentLimit = kDefaultCurrentLimit) {
    ServoTimeModel m;
    m.mechanics = {0.0001, 1e-4, 0, 1, 0};
    m.timing = {0.0001, 0.001, 0.00022 + 0.000105};
    m.currentLimit = currentLimit;
    return m;
}

PidDesignValues Gains(double p, double i, double d) {
    PidDesignValues v;
    v.p = p;
    v.i = i;
    v.d = d;
    return v;
}

TEST(ServoTimeRun, TheIntegralActionSetsTheErrorALoadTorqueLeaves) {
    // At rest again the integrator holds the torque: I Σe = torque, so ∫e dt = torque T / I. The
    // IAE is never less; a loop whose integral corner lies far below its crossover keeps the
    // error's sign, and its IAE is that integral.
    for (double i : {0.02, 0.05, 0.1, 0.2}) {
        const TimeRunFigures f = RunServo(Rigid(), Gains(2, i, 32), {});
        ASSERT_FALSE(f.diverges);
        const double law = kDisturbanceTorque * 0.001 / i;
        EXPECT_GE(f.disturbanceIae, 0.98 * law) << i;
        if (i <= 0.02) EXPECT_LE(f.disturbanceIae, 1.05 * law) << i;
    }
}

TEST(ServoTimeRun, TheCurrentLimitSlowsTheStep) {
    const TimeRunFigures free = RunServo(Rigid(1e9), Gains(2, 0.1, 32), {});
    const TimeRunFigures limited = RunServo(Rigid(3000), Gains(2, 0.1, 32), {});
    ASSERT_TRUE(free.step && limited.step && free.step->riseSamples && limited.step->riseSamples);
    EXPECT_GT(*limited.step->riseSamples, 1.5 * *free.step->riseSamples);
}

TEST(ServoTimeRun, TooMuchGainRunsAway) {
    EXPECT_TRUE(RunServo(Rigid(1e12), Gains(200, 0.1, 32), {}).diverges);
    EXPECT_FALSE(RunServo(Rigid(), Gains(2, 0.1, 32), {}).diverges);
}

}  // namespace
}  // namespace kestrin
