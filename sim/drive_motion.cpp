#include "sim/drive_motion.h"

namespace drivesim {

// Distinct inputs, both signs and both 16-bit limits, so that a decoding that mixes them up shows.
DriveMotion::DriveMotion() : analog_{1, -2, 300, -400, 5000, -6000, 32767, -32768} {}

void DriveMotion::CommandPosition(int32_t counts) {
    monitor_.position = counts;
    monitor_.encoder = counts;
}

void DriveMotion::CommandVelocity(int32_t countsPerSample) {
    monitor_.velocity = countsPerSample;
    // A current that follows the velocity, with its own sign and scale.
    monitor_.current = static_cast<int16_t>(-countsPerSample / 2);
}

void DriveMotion::Advance(double seconds) { (void)seconds; }

}  // namespace drivesim
