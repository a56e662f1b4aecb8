#include "measurement/loop_estimate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "design/biquad.h"

namespace kestrin {
namespace {

using Complex = std::complex<double>;

constexpr double kTwoPi = 2 * std::numbers::pi;
// Folded frequencies f + n/T taken on either side; their terms fall as 1/n³.
constexpr int kFolds = 200;
constexpr int kMaxIterations = 40;
constexpr double kSettled = 1e-9;  // largest relative change of the mechanics that ends the iteration
constexpr size_t kFewestPoints = 4;
// A point is unsupported when its folded part is at least this share of it and the model misses
// it by at least this relative distance (about 3.5 dB or 30°).
constexpr double kFoldedShareLimit = 0.1;
constexpr double kModelMissLimit = 0.5;

int64_t Nanoseconds(double seconds) { return std::llround(seconds * 1e9); }

// ∫ over one hold of length h of e^{-jωt}: what a held sample puts into the component at ω.
Complex Hold(double omega, double h) { return (1.0 - std::polar(1.0, -omega * h)) / Complex(0, omega); }

// What one measured frequency needs apart from the mechanics: per folded frequency
// ω_n = ω + 2πn/T the weights with which one period of the output and of the injection reach it
// (each divided by T), and the factor e^{jω_n τ} of a sample taken at the delay.
struct Frame {
    double omega = 0;
    Complex recordedInjection;  // the injection sample in the recorded pair, per injection phasor
    std::array<double, 2 * kFolds + 1> omegas{};
    std::array<Complex, 2 * kFolds + 1> output{}, injection{}, atDelay{};

    static constexpr int Principal() { return kFolds; }
};

Frame MakeFrame(const LoopTiming& t, double hz, double injectionRate) {
    const int64_t tsNs = Nanoseconds(t.samplePeriod), periodNs = Nanoseconds(t.controlPeriod);
    const int64_t delayNs = Nanoseconds(t.outputDelay), injectionNs = Nanoseconds(1.0 / injectionRate);
    Frame f;
    f.omega = kTwoPi * hz;
    f.recordedInjection = std::polar(1.0, f.omega * static_cast<double>(delayNs / injectionNs * injectionNs) * 1e-9);
    const Complex lastPeriod = std::polar(1.0, -f.omega * t.controlPeriod);
    for (int k = 0; k <= 2 * kFolds; ++k) {
        const double w = f.omega + kTwoPi * (k - kFolds) / t.controlPeriod;
        const Complex hold = Hold(w, t.samplePeriod) / t.controlPeriod;
        Complex output = 0, injection = 0;
        // Each tick holds the output of this period (from the delay on) or of the last, and the
        // injection sample of its instant.
        for (int64_t tick = 0; tick < periodNs; tick += tsNs) {
            const double at = static_cast<double>(tick) * 1e-9;
            const Complex toComponent = std::polar(1.0, -w * at);
            output += (tick >= delayNs ? Complex(1) : lastPeriod) * toComponent;
            injection += std::polar(1.0, f.omega * static_cast<double>(tick / injectionNs * injectionNs) * 1e-9) *
                         toComponent;
        }
        f.omegas[k] = w;
        f.output[k] = output * hold;
        f.injection[k] = injection * hold;
        f.atDelay[k] = std::polar(1.0, w * t.outputDelay);
    }
    return f;
}

// The folded part of what one source puts into a position sample, the mechanics from `model`.
struct Folded {
    Complex outputAtStart, outputAtDelay, injectionAtStart, injectionAtDelay;
};

Folded FoldedTerms(const Frame& f, const std::optional<TwoMassModel>& model) {
    Folded s;
    if (!model) return s;
    for (int k = 0; k <= 2 * kFolds; ++k) {
        if (k == Frame::Principal()) continue;
        const Complex p = model->At(f.omegas[k]);
        s.outputAtStart += p * f.output[k];
        s.outputAtDelay += p * f.output[k] * f.atDelay[k];
        s.injectionAtStart += p * f.injection[k];
        s.injectionAtDelay += p * f.injection[k] * f.atDelay[k];
    }
    return s;
}

// The mechanics and the loop gain at one point, the folded frequencies from `model`.
EstimatedPoint EstimatePoint(const Frame& f, const MeasuredPair& m, const std::optional<TwoMassModel>& model) {
    const int c = Frame::Principal();
    const Folded folded = FoldedTerms(f, model);
    const Complex b = f.recordedInjection;
    const Complex r = -m.openLoop * b / (1.0 + m.openLoop);  // output per injection
    const Complex positionAtDelay = m.plant * (r + b);       // per injection
    EstimatedPoint e;
    e.hz = m.hz;
    e.mechanics = (positionAtDelay - r * folded.outputAtDelay - folded.injectionAtDelay) /
                  ((r * f.output[c] + f.injection[c]) * f.atDelay[c]);
    e.positionPerOutput = e.mechanics * f.output[c] + folded.outputAtStart;
    const Complex d = e.mechanics * f.injection[c] + folded.injectionAtStart;  // position sample per injection
    e.loop = -r * e.positionPerOutput / (r * e.positionPerOutput + d);
    e.foldedShare = (std::abs(r * folded.outputAtDelay) + std::abs(folded.injectionAtDelay)) / std::abs(positionAtDelay);
    return e;
}

// ---- the two-mass fit ----

// The load's term of 1/P over Jl s²: ωa² (1 + 2ζ s/ωa) / (s² + 2ζωa s + ωa²).
Complex LoadShape(Complex s, double wa, double zeta) {
    return (wa * wa + 2 * zeta * wa * s) / (s * s + 2 * zeta * wa * s + wa * wa);
}

// Least squares over the real coefficients x of Σ_k x_k column_k = 1 (complex rows), by the
// normal equations of the columns scaled to unit length. Nothing when they are singular.
template <size_t N>
std::optional<std::array<double, N>> SolveUnity(const std::vector<std::array<Complex, N>>& rows) {
    std::array<double, N> scale{};
    for (const auto& row : rows)
        for (size_t k = 0; k < N; ++k) scale[k] += std::norm(row[k]);
    for (double& s : scale) s = s > 0 ? std::sqrt(s) : 1;
    std::array<std::array<double, N + 1>, N> a{};
    for (const auto& row : rows) {
        for (size_t i = 0; i < N; ++i) {
            const Complex ci = row[i] / scale[i];
            for (size_t j = 0; j < N; ++j) a[i][j] += (std::conj(ci) * row[j] / scale[j]).real();
            a[i][N] += ci.real();  // the right-hand side 1 has no imaginary part
        }
    }
    for (size_t col = 0; col < N; ++col) {
        size_t pivot = col;
        for (size_t r = col + 1; r < N; ++r)
            if (std::abs(a[r][col]) > std::abs(a[pivot][col])) pivot = r;
        if (std::abs(a[pivot][col]) < 1e-14) return std::nullopt;
        std::swap(a[col], a[pivot]);
        for (size_t r = 0; r < N; ++r) {
            if (r == col) continue;
            const double factor = a[r][col] / a[col][col];
            for (size_t k = col; k <= N; ++k) a[r][k] -= factor * a[col][k];
        }
    }
    std::array<double, N> x{};
    for (size_t k = 0; k < N; ++k) x[k] = a[k][N] / a[k][k] / scale[k];
    return x;
}

struct Fit {
    TwoMassModel model;
    double cost = std::numeric_limits<double>::infinity();
};

// Relative misfit Σ |1 - P_k / P(model)|² of the points.
double Misfit(const TwoMassModel& m, std::span<const EstimatedPoint> points) {
    double cost = 0;
    for (const EstimatedPoint& p : points) cost += std::norm(1.0 - p.mechanics / m.At(kTwoPi * p.hz));
    return cost;
}

bool Physical(const TwoMassModel& m) { return m.motorInertia > 0 && m.loadInertia >= 0; }

// The inertias and the viscous friction for a given anti-resonance and damping (linear in them).
Fit FitInertias(std::span<const EstimatedPoint> points, double wa, double zeta) {
    std::vector<std::array<Complex, 3>> rows;
    for (const EstimatedPoint& p : points) {
        const Complex s(0, kTwoPi * p.hz);
        rows.push_back({p.mechanics * s, p.mechanics * s * s, p.mechanics * s * s * LoadShape(s, wa, zeta)});
    }
    Fit fit;
    const auto x = SolveUnity(rows);
    if (!x) return fit;
    fit.model = {(*x)[0], (*x)[1], (*x)[2], wa, zeta};
    if (Physical(fit.model)) fit.cost = Misfit(fit.model, points);
    return fit;
}

Fit FitRigid(std::span<const EstimatedPoint> points) {
    std::vector<std::array<Complex, 2>> rows;
    for (const EstimatedPoint& p : points) {
        const Complex s(0, kTwoPi * p.hz);
        rows.push_back({p.mechanics * s, p.mechanics * s * s});
    }
    Fit fit;
    const auto x = SolveUnity(rows);
    if (!x) return fit;
    fit.model = {(*x)[0], (*x)[1], 0, 1, 0};
    if (Physical(fit.model)) fit.cost = Misfit(fit.model, points);
    return fit;
}

// The anti-resonance and damping searched on a logarithmic grid, then refined by a pattern
// search in their logarithms; the rigid drive unless two masses fit clearly better.
TwoMassModel FitTwoMass(std::span<const EstimatedPoint> points) {
    const double low = kTwoPi * points.front().hz / 2, high = kTwoPi * points.back().hz * 2;
    constexpr int kGrid = 120, kDampings = 24;
    Fit best;
    for (int i = 0; i < kGrid; ++i) {
        const double wa = low * std::pow(high / low, i / (kGrid - 1.0));
        for (int j = 0; j < kDampings; ++j) {
            const Fit fit = FitInertias(points, wa, 0.002 * std::pow(500.0, j / (kDampings - 1.0)));
            if (fit.cost < best.cost) best = fit;
        }
    }
    double step = std::log(high / low) / kGrid;
    for (int k = 0; k < 80 && std::isfinite(best.cost); ++k) {
        bool moved = false;
        for (const auto& [dw, dz] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
            const Fit fit = FitInertias(points, best.model.antiResonance * std::exp(dw * step),
                                        best.model.damping * std::exp(dz * step));
            if (fit.cost < best.cost) {
                best = fit;
                moved = true;
            }
        }
        if (!moved) step /= 2;
    }
    const Fit rigid = FitRigid(points);
    return best.cost < 0.5 * rigid.cost ? best.model : rigid.model;
}

double LargestChange(std::span<const EstimatedPoint> before, std::span<const EstimatedPoint> after) {
    double change = 0;
    for (size_t k = 0; k < before.size(); ++k)
        change = std::max(change, std::abs(after[k].mechanics / before[k].mechanics - 1.0));
    return change;
}

bool Periodic(const LoopTiming& t) {
    const int64_t ts = Nanoseconds(t.samplePeriod), period = Nanoseconds(t.controlPeriod);
    const int64_t delay = Nanoseconds(t.outputDelay);
    return ts > 0 && period > 0 && period % ts == 0 && delay >= 0 && delay < period;
}

}  // namespace

std::complex<double> TwoMassModel::At(double omega) const {
    const Complex s(0, omega);
    const Complex load = loadInertia > 0 ? loadInertia * s * s * LoadShape(s, antiResonance, damping) : 0.0;
    return 1.0 / (viscous * s + motorInertia * s * s + load);
}

std::optional<LoopEstimate> EstimateLoop(const LoopTiming& timing, std::span<const MeasuredPair> pairs,
                                         std::string* why) {
    if (!Periodic(timing)) {
        if (why) *why = "the sample period must divide the controller period and the delay lie within it";
        return std::nullopt;
    }
    if (pairs.size() < kFewestPoints) {
        if (why) *why = "fewer than four points measured in both traces";
        return std::nullopt;
    }
    std::vector<Frame> frames;
    for (const MeasuredPair& m : pairs) frames.push_back(MakeFrame(timing, m.hz, m.injectionRate));
    LoopEstimate e;
    std::optional<TwoMassModel> model;  // none at first: the folded frequencies left out
    for (e.iterations = 1; e.iterations <= kMaxIterations; ++e.iterations) {
        std::vector<EstimatedPoint> points;
        for (size_t k = 0; k < pairs.size(); ++k) points.push_back(EstimatePoint(frames[k], pairs[k], model));
        const bool settled = !e.points.empty() && LargestChange(e.points, points) < kSettled;
        e.points = std::move(points);
        if (settled) break;
        model = FitTwoMass(e.points);
    }
    e.model = *model;
    for (EstimatedPoint& p : e.points) {
        const double miss = std::abs(1.0 - p.mechanics / e.model.At(kTwoPi * p.hz));
        p.unsupported = p.foldedShare >= kFoldedShareLimit && !(miss < kModelMissLimit);
    }
    return e;
}

std::optional<ControllerFit> FitController(const LoopEstimate& e, const std::vector<bool>& use) {
    const Biquad integral = PidBiquad(0, 1, 0), derivative = PidBiquad(0, 0, 1);
    std::vector<std::array<Complex, 3>> rows;
    for (size_t k = 0; k < e.points.size() && k < use.size(); ++k) {
        if (!use[k]) continue;
        const EstimatedPoint& p = e.points[k];
        const Complex c = p.loop / p.positionPerOutput;
        const double theta = p.hz * kTwoPiForResponse * kDesignPeriod;
        // P / C + I (integral / C) + D (derivative / C) = 1: each point weighed by its own size.
        rows.push_back({1.0 / c, BiquadResponse(integral, theta) / c, BiquadResponse(derivative, theta) / c});
    }
    if (rows.size() < kFewestPoints) return std::nullopt;
    const auto x = SolveUnity(rows);
    if (!x || (*x)[0] <= 0 || (*x)[1] < 0 || (*x)[2] < 0) return std::nullopt;
    ControllerFit fit{(*x)[0], (*x)[1], (*x)[2], 0};
    for (const auto& row : rows) fit.misfit += std::norm(1.0 - (fit.p * row[0] + fit.i * row[1] + fit.d * row[2]));
    fit.misfit = std::sqrt(fit.misfit / static_cast<double>(rows.size()));
    return fit;
}

std::complex<double> ModelPositionPerOutput(const LoopTiming& timing, double hz, const TwoMassModel& model) {
    const Frame f = MakeFrame(timing, hz, 1.0 / timing.controlPeriod);
    return model.At(f.omega) * f.output[Frame::Principal()] + FoldedTerms(f, model).outputAtStart;
}

}  // namespace kestrin
