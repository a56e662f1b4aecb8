#pragma once
// The mechanics of the simulated drive: motor and load as two masses on a spring (one
// resonance), viscous friction on the motor, and the exact step of that linear system over an
// interval in which the motor torque is held.
#include <cstdint>
#include <map>

#include "sim/servo/linear.h"
#include "sim/servo/servo_config.h"

namespace drivesim {

// Motor position and velocity, load position and velocity (counts, counts/s).
inline constexpr size_t kPlantStates = 4;
using PlantVector = Vector<double, kPlantStates>;
using PlantMatrix = Matrix<double, kPlantStates>;

struct Plant {
    PlantMatrix a{};  // d/dt x = a x + b τ, τ the motor torque in torque units
    PlantVector b{};
    double motorInertia = 0;  // torque units per count/s²
    double stiffness = 0;     // of the coupling, torque units per count
    double coupling = 0;      // damping of the coupling, torque units per count/s

    // Torque the load puts on the motor.
    double LoadTorque(const PlantVector& x) const { return stiffness * (x[2] - x[0]) + coupling * (x[3] - x[1]); }
};

Plant MakePlant(const ServoConfig& config);

// x(t + dt) = phi x(t) + gamma τ with τ held over the interval.
struct HoldStep {
    PlantMatrix phi{};
    PlantVector gamma{};
};
HoldStep DiscretiseHold(const Plant& plant, double dt);

// Hold steps by their length in nanoseconds. The lengths the loops meet again and again are
// computed once. Queries at odd instants add lengths met once; when a few hundred are kept the
// cache starts over, so that a length that becomes the loops' own later (a new sample period) is
// still kept, not computed afresh at every tick.
class HoldSteps {
public:
    explicit HoldSteps(const Plant& plant) : plant_(plant) {}
    HoldStep For(int64_t ns);
    bool Keeps(int64_t ns) const { return steps_.count(ns) != 0; }

private:
    Plant plant_;
    std::map<int64_t, HoldStep> steps_;
};

}  // namespace drivesim
