#include "measurement/servo_time_run.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "design/biquad.h"

namespace kestrin {
namespace {

// Motor position and velocity, load position and velocity (counts, counts/s).
using State = std::array<double, 4>;

// Substeps of a current tick: the fastest mode the model can have (a few hundred Hz) moves
// by well under a tenth of a radian per substep, where the fourth-order step is exact to 1e-7.
constexpr int kSubsteps = 4;
// A position this far from the reference means the loop runs away.
constexpr double kRunaway = 1e9;

// The two masses: Jm xm'' = τ - v vm - k (xm - xl) - c (vm - vl), Jl xl'' = the coupling's force,
// with k = Jl ωa², c = 2 ζ ωa Jl; a rigid drive (Jl = 0) moves the load with the motor.
State Derivative(const TwoMassModel& m, const State& x, double torque) {
    const double jl = m.loadInertia, wa = m.antiResonance;
    const double coupling = jl > 0 ? jl * wa * wa * (x[2] - x[0]) + 2 * m.damping * wa * jl * (x[3] - x[1]) : 0;
    const double motorAccel = (torque - m.viscous * x[1] + coupling) / m.motorInertia;
    const double loadAccel = jl > 0 ? -coupling / jl : motorAccel;
    return {x[1], motorAccel, x[3], loadAccel};
}

State Advanced(const TwoMassModel& m, State x, double torque, double dt) {
    auto add = [](const State& a, const State& b, double h) {
        State r;
        for (size_t k = 0; k < r.size(); ++k) r[k] = a[k] + h * b[k];
        return r;
    };
    const double h = dt / kSubsteps;
    for (int s = 0; s < kSubsteps; ++s) {
        const State k1 = Derivative(m, x, torque), k2 = Derivative(m, add(x, k1, h / 2), torque);
        const State k3 = Derivative(m, add(x, k2, h / 2), torque), k4 = Derivative(m, add(x, k3, h), torque);
        for (size_t k = 0; k < x.size(); ++k) x[k] += h / 6 * (k1[k] + 2 * k2[k] + 2 * k3[k] + k4[k]);
    }
    return x;
}

// The PID and the stages in series, each section run as the drive runs it.
class Controller {
public:
    Controller(const PidDesignValues& pid, const std::vector<FilterLine>& stages) {
        sections_.push_back({PidBiquad(pid.p, pid.i, pid.d)});
        for (const FilterLine& s : stages) {
            sections_.push_back({s.type == FilterType::Notch ? NotchBiquad(s.omega, s.zn1, s.zn2)
                                                             : LowPassBiquad(s.omega, s.zn1)});
        }
    }

    double Step(double x) {
        for (Section& s : sections_) x = s.h.Step(s.q, x);
        return x;
    }

private:
    struct Section {
        Biquad q;
        BiquadHistory h;
    };
    std::vector<Section> sections_;
};

int64_t Nanoseconds(double seconds) { return std::llround(seconds * 1e9); }

// One current tick of the mechanics as an affine map x' = Φ x + Γ τ: the fourth-order step is
// linear in the state and the torque, so its map is read off once from unit inputs.
struct TickMap {
    std::array<State, 4> phi{};  // column k: the tick's image of unit state k
    State gamma{};

    TickMap(const TwoMassModel& m, double dt) {
        for (size_t k = 0; k < phi.size(); ++k) {
            State unit{};
            unit[k] = 1;
            phi[k] = Advanced(m, unit, 0, dt);
        }
        gamma = Advanced(m, State{}, 1, dt);
    }

    State operator()(const State& x, double torque) const {
        State r;
        for (size_t i = 0; i < r.size(); ++i) {
            r[i] = gamma[i] * torque;
            for (size_t k = 0; k < x.size(); ++k) r[i] += phi[k][i] * x[k];
        }
        return r;
    }
};

// The motor position at every current tick of a run of `ticks` ticks from rest, the reference
// at `reference` and a constant `load` torque on the motor from the first tick. Stops early
// when the position runs away.
std::vector<double> Run(const ServoTimeModel& model, const PidDesignValues& pid, const std::vector<FilterLine>& stages,
                        double reference, double load, size_t ticks) {
    const int64_t tickNs = Nanoseconds(model.timing.samplePeriod), periodNs = Nanoseconds(model.timing.controlPeriod);
    const int64_t delayNs = Nanoseconds(model.timing.outputDelay);
    Controller controller(pid, stages);
    const TickMap tick(model.mechanics, model.timing.samplePeriod);
    State x{};
    double output = 0, previousOutput = 0;
    std::vector<double> position;
    for (size_t n = 0; n < ticks; ++n) {
        const int64_t at = static_cast<int64_t>(n) * tickNs % periodNs;
        if (at == 0) {
            previousOutput = output;
            output = controller.Step(reference - x[0]);
        }
        const double command = at >= delayNs ? output : previousOutput;
        const double torque = std::clamp(command, -model.currentLimit, model.currentLimit) + load;
        position.push_back(x[0]);
        if (!(std::abs(x[0] - reference) < kRunaway)) break;
        x = tick(x, torque);
    }
    return position;
}

}  // namespace

double DisturbanceIae(const ServoTimeModel& model, const PidDesignValues& pid, const std::vector<FilterLine>& stages) {
    const auto ticks = static_cast<size_t>(std::llround(kDisturbanceSeconds / model.timing.samplePeriod));
    const std::vector<double> disturbed = Run(model, pid, stages, 0, kDisturbanceTorque, ticks);
    if (disturbed.size() < ticks) return INFINITY;
    double iae = 0;
    for (double e : disturbed) iae += std::abs(e) * model.timing.samplePeriod;
    return iae;
}

std::optional<StepMetrics> StepRun(const ServoTimeModel& model, const PidDesignValues& pid,
                                   const std::vector<FilterLine>& stages) {
    const std::vector<double> step = Run(model, pid, stages, kStepCounts, 0, kStepSamples);
    if (step.size() < kStepSamples) return std::nullopt;
    return ComputeStepMetrics(step, kStepCounts, 0);
}

TimeRunFigures RunServo(const ServoTimeModel& model, const PidDesignValues& pid, const std::vector<FilterLine>& stages) {
    TimeRunFigures f;
    f.disturbanceIae = DisturbanceIae(model, pid, stages);
    f.step = StepRun(model, pid, stages);
    f.diverges = !std::isfinite(f.disturbanceIae) || !f.step;
    return f;
}

bool StepAsGood(const StepMetrics& tuned, const std::optional<StepMetrics>& present) {
    if (!tuned.riseSamples) return false;
    if (!present || !present->riseSamples) return tuned.settlingSamples.has_value();
    return *tuned.riseSamples <= kStepRiseAllowance * *present->riseSamples &&
           tuned.overshootPercent <= present->overshootPercent + kStepOvershootAllowance &&
           (tuned.settlingSamples || !present->settlingSamples);
}

}  // namespace kestrin
