#include "sim/servo/servo_response.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "sim/servo/controller.h"
#include "sim/servo/plant.h"

namespace drivesim {
namespace {

using Complex = std::complex<double>;
using ComplexVector = Vector<Complex, kPlantStates>;
using ComplexMatrix = Matrix<Complex, kPlantStates>;

constexpr int64_t kControlPeriodNs = 1'000'000;

ComplexVector ToComplex(const PlantVector& v) {
    ComplexVector c{};
    for (size_t i = 0; i < kPlantStates; ++i) c[i] = v[i];
    return c;
}

ComplexMatrix ToComplex(const PlantMatrix& m) {
    ComplexMatrix c{};
    for (size_t i = 0; i < kPlantStates; ++i)
        for (size_t j = 0; j < kPlantStates; ++j) c[i][j] = m[i][j];
    return c;
}

// One controller period as the current loop sees it: its ticks, the injection phasor each holds
// and whether it takes this period's controller output or still the last one.
struct Frame {
    int64_t tsNs = 0;
    int64_t delayNs = 0;
    int64_t injectionNs = 0;      // hold of the injection
    double omega = 0;
    Complex z;                    // e^{jωT}
    std::vector<Complex> inject;  // per tick
    std::vector<bool> newOutput;  // per tick

    int Ticks() const { return static_cast<int>(inject.size()); }
    Complex InjectionAt(int64_t t) const {
        return std::polar(1.0, omega * static_cast<double>(t / injectionNs * injectionNs) * 1e-9);
    }
    // The output a tick holds, as a multiple of this period's output phasor.
    Complex OutputFactor(int i) const { return newOutput[i] ? Complex(1) : 1.0 / z; }
};

std::optional<Frame> MakeFrame(const ServoConfig& config, double hz, double injectionRate, std::string* why) {
    Frame f;
    f.tsNs = int64_t{config.samplePeriodByte} * 10'000;
    if (f.tsNs <= 0 || kControlPeriodNs % f.tsNs != 0) {
        if (why) *why = "the sample period does not divide the 1 ms controller period";
        return std::nullopt;
    }
    f.delayNs = std::llround((config.pidDelay + config.iirDelay) * 1e9);
    f.injectionNs = std::llround(1e9 / injectionRate);
    f.omega = 2 * std::numbers::pi * hz;
    f.z = std::polar(1.0, f.omega * kControlPeriodNs * 1e-9);
    for (int64_t t = 0; t < kControlPeriodNs; t += f.tsNs) {
        f.inject.push_back(f.InjectionAt(t));
        f.newOutput.push_back(t >= f.delayNs);
    }
    return f;
}

// The plant held over an interval, its torque scaled by the commutation's efficiency (an angle
// off the rotor's offset scales the torque).
double CommutationEfficiency(const ServoConfig& config) {
    return std::cos(2 * std::numbers::pi * (config.InitialAngle() - config.offset) / 1024.0);
}

HoldStep EfficientHold(const ServoConfig& config, const Plant& plant, int64_t ns) {
    HoldStep step = DiscretiseHold(plant, static_cast<double>(ns) * 1e-9);
    step.gamma = CommutationEfficiency(config) * step.gamma;
    return step;
}

// The plant over one period: x' = Φⁿ x + Σ Φ^(n-1-i) Γ (d_i + u or u z⁻¹), split by source.
struct PeriodMap {
    PlantMatrix phiN{};
    ComplexVector fromInjection{}, fromOutput{};
    PlantVector newOutput{}, oldOutput{};  // real parts for the stability test
};

PeriodMap MapPeriod(const Frame& f, const HoldStep& tick) {
    std::vector<PlantMatrix> powers{Identity<double, kPlantStates>()};
    for (int i = 0; i < f.Ticks(); ++i) powers.push_back(powers.back() * tick.phi);
    PeriodMap map;
    map.phiN = powers.back();
    for (int i = 0; i < f.Ticks(); ++i) {
        const PlantVector g = powers[f.Ticks() - 1 - i] * tick.gamma;
        map.fromInjection = map.fromInjection + f.inject[i] * ToComplex(g);
        map.fromOutput = map.fromOutput + f.OutputFactor(i) * ToComplex(g);
        PlantVector& sum = f.newOutput[i] ? map.newOutput : map.oldOutput;
        sum = sum + g;
    }
    return map;
}

// The plant state at the period's start, with u = -C(z) y and y the motor position then.
ComplexVector SteadyState(const Frame& f, const PeriodMap& map, Complex controller) {
    ComplexMatrix m = ToComplex(map.phiN);
    for (size_t r = 0; r < kPlantStates; ++r) {
        for (size_t k = 0; k < kPlantStates; ++k) m[r][k] = (r == k ? f.z : Complex(0)) - m[r][k];
        m[r][0] += map.fromOutput[r] * controller;
    }
    return Solve(m, map.fromInjection);
}

using Dense = std::vector<std::vector<double>>;

Dense Multiply(const Dense& a, const Dense& b) {
    const size_t n = a.size();
    Dense c(n, std::vector<double>(n, 0.0));
    for (size_t i = 0; i < n; ++i)
        for (size_t k = 0; k < n; ++k)
            for (size_t j = 0; j < n; ++j) c[i][j] += a[i][k] * b[k][j];
    return c;
}

// The real closed loop over one controller period as a matrix acting on the state (plant at
// the period's start, the output still held, the controller's history), built column by column.
Dense ClosedLoop(const PlantMatrix& frame, const PlantVector& newOutput, const PlantVector& oldOutput,
                 const ServoController& controller) {
    const size_t history = controller.History().size();
    const size_t n = kPlantStates + 1 + history;
    Dense m(n, std::vector<double>(n, 0.0));
    for (size_t j = 0; j < n; ++j) {
        std::vector<double> s(n, 0.0);
        s[j] = 1;
        PlantVector x{};
        std::copy_n(s.begin(), kPlantStates, x.begin());
        ServoController c = controller;
        c.SetHistory(std::vector<double>(s.begin() + kPlantStates + 1, s.end()));
        const double u = c.Step(-x[0]);
        const PlantVector next = frame * x + u * newOutput + s[kPlantStates] * oldOutput;
        std::vector<double> column(next.begin(), next.end());
        column.push_back(u);
        const std::vector<double> h = c.History();
        column.insert(column.end(), h.begin(), h.end());
        for (size_t i = 0; i < n; ++i) m[i][j] = column[i];
    }
    return m;
}

// Spectral radius below 1, estimated from the growth of M^(2^20) (norms rescaled per squaring).
bool LoopIsStable(const PlantMatrix& frame, const PlantVector& newOutput, const PlantVector& oldOutput,
                  const ServoController& controller) {
    Dense m = ClosedLoop(frame, newOutput, oldOutput, controller);
    constexpr int kSquarings = 20;
    double logNorm = 0;
    for (int k = 0; k < kSquarings; ++k) {
        m = Multiply(m, m);
        double norm = 0;
        for (const auto& row : m)
            for (double v : row) norm = std::max(norm, std::abs(v));
        if (norm == 0) return true;
        for (auto& row : m)
            for (double& v : row) v /= norm;
        logNorm = 2 * logNorm + std::log(norm);
    }
    return logNorm < 0;
}

// Motor position per torque command of the continuous plant: (jωI - A)⁻¹ b, scaled like the hold.
Complex Mechanics(const ServoConfig& config, const Plant& plant, double omega) {
    ComplexMatrix m{};
    ComplexVector b{};
    for (size_t r = 0; r < kPlantStates; ++r) {
        for (size_t k = 0; k < kPlantStates; ++k) m[r][k] = (r == k ? Complex(0, omega) : Complex(0)) - plant.a[r][k];
        b[r] = plant.b[r];
    }
    return CommutationEfficiency(config) * Solve(m, b)[0];
}

// The position sample per controller output with the loop open: (zI - Φⁿ)⁻¹ times what one
// period's output puts into the plant, times the controller.
Complex LoopGain(const Frame& f, const PeriodMap& map, Complex controller) {
    ComplexMatrix m = ToComplex(map.phiN);
    for (size_t r = 0; r < kPlantStates; ++r)
        for (size_t k = 0; k < kPlantStates; ++k) m[r][k] = (r == k ? f.z : Complex(0)) - m[r][k];
    return controller * Solve(m, map.fromOutput)[0];
}

}  // namespace

std::optional<std::complex<double>> TrueResponse(const ServoConfig& config, ResponseKind kind, double hz,
                                                 double injectionRate, std::string* why) {
    const Plant plant = MakePlant(config);
    if (kind == ResponseKind::Mechanics) return Mechanics(config, plant, 2 * std::numbers::pi * hz);
    const auto frame = MakeFrame(config, hz, injectionRate, why);
    if (!frame) return std::nullopt;
    const Frame& f = *frame;
    const HoldStep tick = EfficientHold(config, plant, f.tsNs);
    ServoController controller;
    controller.Configure(config.p, config.i, config.d, config.stages);
    const PeriodMap map = MapPeriod(f, tick);
    const Complex c = controller.Response(f.omega * kControlPeriodNs * 1e-9);
    if (kind == ResponseKind::Loop) return LoopGain(f, map, c);
    if (!LoopIsStable(map.phiN, map.newOutput, map.oldOutput, controller)) {
        if (why) *why = "the servo loop of this drive is not stable";
        return std::nullopt;
    }
    ComplexVector x = SteadyState(f, map, c);
    const Complex u = -c * x[0];

    // The pair is taken at the delay: the position then, and the new output plus the injection.
    const int atTick = static_cast<int>(f.delayNs / f.tsNs);
    const auto held = [&](int i) { return f.inject[i] + f.OutputFactor(i) * u; };
    for (int i = 0; i < atTick; ++i) x = ToComplex(tick.phi) * x + held(i) * ToComplex(tick.gamma);
    if (const int64_t rest = f.delayNs - atTick * f.tsNs; rest > 0) {
        const HoldStep part = EfficientHold(config, plant, rest);
        x = ToComplex(part.phi) * x + held(atTick) * ToComplex(part.gamma);
    }
    const Complex torqueCommand = u + f.InjectionAt(f.delayNs);
    return kind == ResponseKind::Plant ? x[0] / torqueCommand : -u / torqueCommand;
}

}  // namespace drivesim
