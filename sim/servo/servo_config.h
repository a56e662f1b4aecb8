#pragma once
// The constants of a simulated servo drive: controller, plant, commutation, limits and noise.
// Torque is counted in units of the torque (current) command, positions in encoder counts.
#include <array>
#include <cstdint>

namespace drivesim {

inline constexpr int kServoStages = 8;

enum class StageKind : int { Off = 0, Notch = 1, LowPass = 2 };

// One stage of the filter cascade behind the PID.
struct StageConfig {
    StageKind kind = StageKind::Off;
    double omegaHz = 100;  // natural frequency
    double zn1 = 0.05;     // notch depth, or the low-pass damping
    double zn2 = 0.5;      // notch width (unused by a low-pass)
};

struct ServoConfig {
    int samplePeriodByte = 10;  // current loop and step traces, in 10 µs (10: 100 µs)
    double p = 2, i = 0.1, d = 32;
    std::array<StageConfig, kServoStages> stages{};
    double pidDelay = 0.00022;   // s from the position sample to the PID output
    double iirDelay = 0.000105;  // s more through the filter cascade

    double accel = 10000;        // counts/s² per torque unit, motor and load as one body
    double inertiaRatio = 0.5;   // load inertia / motor inertia; 0: a rigid single mass
    double resonanceHz = 350;    // of the motor against the load; 0: rigid
    double damping = 0.05;       // of that resonance
    double viscous = 0.0001;     // torque units per count/s, on the motor
    double friction = 10;        // Coulomb friction, torque units, on the motor
    double currentLimit = 20000; // torque units

    int offset = 0;        // rotor electrical offset, 10-bit angle units
    int angle = -1;        // commutation angle (parameter 0x42) at power-up; below 0: the offset
    double cycle = 1024;   // encoder counts per electrical cycle
    double lag = 0.0002;   // s by which the commutation angle lags the rotor

    double noise = 0;      // encoder noise, counts RMS
    uint64_t seed = 1;

    double errorLimit = 20000;  // following error that trips the servo, counts
    double maxSpeed = 2e6;      // speed that trips the servo, counts/s
    double overloadTime = 1.0;  // s at the current limit that trips the servo

    int InitialAngle() const { return angle >= 0 ? angle : offset; }
};

}  // namespace drivesim
