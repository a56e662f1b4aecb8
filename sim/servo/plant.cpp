#include "sim/servo/plant.h"

#include <cmath>
#include <numbers>

namespace drivesim {

Plant MakePlant(const ServoConfig& c) {
    const double total = 1.0 / c.accel;
    const bool rigid = c.inertiaRatio <= 0 || c.resonanceHz <= 0;
    Plant p;
    p.motorInertia = rigid ? total : total / (1 + c.inertiaRatio);
    // A rigid drive keeps the load states uncoupled.
    const double load = rigid ? 1.0 : p.motorInertia * c.inertiaRatio;
    if (!rigid) {
        const double reduced = p.motorInertia * load / (p.motorInertia + load);
        const double wr = 2 * std::numbers::pi * c.resonanceHz;
        p.stiffness = wr * wr * reduced;
        p.coupling = 2 * c.damping * wr * reduced;
    }
    const double jm = p.motorInertia, k = p.stiffness, cc = p.coupling;
    p.a = {{{0, 1, 0, 0},
            {-k / jm, -(c.viscous + cc) / jm, k / jm, cc / jm},
            {0, 0, 0, 1},
            {k / load, cc / load, -k / load, -cc / load}}};
    p.b = {0, 1 / jm, 0, 0};
    // The rigid drive's load states stay at rest; letting them decay keeps them from counting as
    // an undamped mode of the loop.
    if (rigid) p.a[2][2] = p.a[3][3] = -1;
    return p;
}

HoldStep DiscretiseHold(const Plant& plant, double dt) {
    // exp([[a, b], [0, 0]] dt) = [[phi, gamma], [0, 1]]
    constexpr size_t n = kPlantStates;
    Matrix<double, n + 1> m{};
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) m[i][j] = plant.a[i][j] * dt;
        m[i][n] = plant.b[i] * dt;
    }
    const Matrix<double, n + 1> e = Exponential(m);
    HoldStep step;
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) step.phi[i][j] = e[i][j];
        step.gamma[i] = e[i][n];
    }
    return step;
}

HoldStep HoldSteps::For(int64_t ns) {
    constexpr size_t kKept = 256;
    if (auto it = steps_.find(ns); it != steps_.end()) return it->second;
    const HoldStep step = DiscretiseHold(plant_, static_cast<double>(ns) * 1e-9);
    if (steps_.size() >= kKept) steps_.clear();
    steps_.emplace(ns, step);
    return step;
}

}  // namespace drivesim
