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

struct Frame {
    int ticks = 0;                // current-loop periods in a controller period
    int64_t tsNs = 0;
    int64_t delayNs = 0;
    int64_t injectionNs = 0;      // hold of the injection
    std::vector<Complex> inject;  // injection phasor held at each tick
    std::vector<bool> newOutput;  // the tick takes this period's controller output
};

Complex Phasor(double omega, int64_t ns) { return std::polar(1.0, omega * static_cast<double>(ns) * 1e-9); }

Complex InjectionPhasor(const Frame& f, double omega, int64_t t) {
    return Phasor(omega, t / f.injectionNs * f.injectionNs);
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

}  // namespace

std::optional<std::complex<double>> TrueResponse(const ServoConfig& config, ResponseKind kind, double hz,
                                                 double injectionRate, std::string* why) {
    Frame f;
    f.tsNs = int64_t{config.samplePeriodByte} * 10'000;
    f.delayNs = std::llround((config.pidDelay + config.iirDelay) * 1e9);
    f.injectionNs = std::llround(1e9 / injectionRate);
    if (f.tsNs <= 0 || kControlPeriodNs % f.tsNs != 0) {
        if (why) *why = "the sample period does not divide the 1 ms controller period";
        return std::nullopt;
    }
    f.ticks = static_cast<int>(kControlPeriodNs / f.tsNs);
    const double omega = 2 * std::numbers::pi * hz;
    const Complex z = Phasor(omega, kControlPeriodNs);
    for (int i = 0; i < f.ticks; ++i) {
        f.inject.push_back(InjectionPhasor(f, omega, i * f.tsNs));
        f.newOutput.push_back(i * f.tsNs >= f.delayNs);
    }

    // A commutation angle off the rotor's offset scales the torque.
    const double efficiency =
        std::cos(2 * std::numbers::pi * (config.InitialAngle() - config.offset) / 1024.0);
    const Plant plant = MakePlant(config);
    HoldStep tick = DiscretiseHold(plant, f.tsNs * 1e-9);
    tick.gamma = efficiency * tick.gamma;
    ServoController controller;
    controller.Configure(config.p, config.i, config.d, config.stages);

    // Over one period: x' = Φⁿ x + Σ Φ^(n-1-i) Γ (d_i + u or u z⁻¹).
    std::vector<PlantMatrix> powers{Identity<double, kPlantStates>()};
    for (int i = 0; i < f.ticks; ++i) powers.push_back(powers.back() * tick.phi);
    ComplexVector fromInjection{}, fromOutput{};
    PlantVector newOutputReal{}, oldOutputReal{};
    for (int i = 0; i < f.ticks; ++i) {
        const PlantVector g = powers[f.ticks - 1 - i] * tick.gamma;
        fromInjection = fromInjection + f.inject[i] * ToComplex(g);
        fromOutput = fromOutput + (f.newOutput[i] ? Complex(1) : 1.0 / z) * ToComplex(g);
        (f.newOutput[i] ? newOutputReal : oldOutputReal) = (f.newOutput[i] ? newOutputReal : oldOutputReal) + g;
    }
    if (!LoopIsStable(powers[f.ticks], newOutputReal, oldOutputReal, controller)) {
        if (why) *why = "the servo loop of this drive is not stable";
        return std::nullopt;
    }

    // u = -C(z) y with y the motor position at the period's start.
    const Complex c = controller.Response(omega * kControlPeriodNs * 1e-9);
    ComplexMatrix m = ToComplex(powers[f.ticks]);
    for (size_t r = 0; r < kPlantStates; ++r) {
        for (size_t k = 0; k < kPlantStates; ++k) m[r][k] = (r == k ? z : Complex(0)) - m[r][k];
        m[r][0] += fromOutput[r] * c;
    }
    const ComplexVector x0 = Solve(m, fromInjection);
    const Complex u = -c * x0[0];

    // The pair is taken at the delay: the position then, and the new output plus the injection.
    const int64_t atTick = f.delayNs / f.tsNs;
    ComplexVector x = x0;
    const ComplexMatrix phi = ToComplex(tick.phi);
    const ComplexVector gamma = ToComplex(tick.gamma);
    const auto held = [&](int i) { return f.inject[i] + (f.newOutput[i] ? u : u / z); };
    for (int i = 0; i < atTick; ++i) x = phi * x + held(i) * gamma;
    if (const int64_t rest = f.delayNs - atTick * f.tsNs; rest > 0) {
        HoldStep part = DiscretiseHold(plant, rest * 1e-9);
        x = ToComplex(part.phi) * x + (held(static_cast<int>(atTick)) * efficiency) * ToComplex(part.gamma);
    }
    const Complex torqueCommand = u + InjectionPhasor(f, omega, f.delayNs);
    return kind == ResponseKind::Plant ? x[0] / torqueCommand : -u / torqueCommand;
}

}  // namespace drivesim
