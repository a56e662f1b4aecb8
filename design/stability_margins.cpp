/*
 * Finds the stability margins of an open loop from sampled gain and phase and formats them.
 * ComputeStabilityMargins reduces the samples to a Curve of usable points with unwrapped phase.
 * Three finders then fill one StabilityMargins with gain crossovers, phase crossovers and the
 * sensitivity peak. The member functions pick single crossovers from those lists, and both
 * formatters rely on the peak being set whenever points is nonzero.
 */
#include "design/stability_margins.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

namespace kestrin {
namespace {

// Sub-steps per grid interval for the sensitivity peak.
constexpr int kSensitivitySteps = 16;

// The usable points: log frequency, gain and phase unwrapped along the frequency axis.
struct Curve {
    std::vector<double> logF, gain, phase;
    size_t Size() const { return logF.size(); }
    // Interpolates in log frequency, so halfway between 10 Hz and 1000 Hz lies 100 Hz.
    double FrequencyAt(size_t i, double t) const { return std::pow(10.0, Lerp(logF, i, t)); }
    static double Lerp(const std::vector<double>& v, size_t i, double t) { return v[i] + t * (v[i + 1] - v[i]); }
};

Curve UsablePoints(std::span<const float> f, std::span<const float> g, std::span<const float> p) {
    Curve c;
    const size_t n = std::min({f.size(), g.size(), p.size()});
    for (size_t i = 0; i < n; ++i) {
        const bool finite = std::isfinite(f[i]) && std::isfinite(g[i]) && std::isfinite(p[i]);
        if (!finite || f[i] <= 0) continue;
        const double x = std::log10(static_cast<double>(f[i]));
        // A frequency not above the last kept one is dropped, so no interval has zero width.
        if (!c.logF.empty() && x <= c.logF.back()) continue;
        // Each phase goes within (-180, 180] of the previous kept one: 170 then -170 becomes 170
        // then 190, so no false jump appears.
        const double unwrapped = c.phase.empty() ? p[i] : c.phase.back() + WrapDegrees(p[i] - c.phase.back());
        c.logF.push_back(x);
        c.gain.push_back(g[i]);
        c.phase.push_back(unwrapped);
    }
    return c;
}

void FindGainCrossovers(const Curve& c, StabilityMargins& m) {
    for (size_t i = 0; i + 1 < c.Size(); ++i) {
        const double g0 = c.gain[i], g1 = c.gain[i + 1];
        // 0 dB counts as non-negative; t is where the straight line reaches 0, e.g. 2 and -6 dB
        // give t = 0.25.
        if ((g0 >= 0) == (g1 >= 0)) continue;
        const double t = g0 / (g0 - g1);
        // E.g. a phase of -135° gives a margin of 45°.
        m.gainCrossovers.push_back({c.FrequencyAt(i, t), WrapDegrees(Curve::Lerp(c.phase, i, t) + 180.0)});
    }
}

// The phase crosses ±180 where (phase - 180) / 360 passes a whole number.
void FindPhaseCrossovers(const Curve& c, StabilityMargins& m) {
    auto turns = [&](size_t i) { return (c.phase[i] - 180.0) / 360.0; };
    auto add = [&](size_t i, double t) { m.phaseCrossovers.push_back({c.FrequencyAt(i, t), -Curve::Lerp(c.gain, i, t)}); };
    // Each interval counts only a hit at its end, so a first point exactly on ±180 is added here.
    if (turns(0) == std::floor(turns(0))) m.phaseCrossovers.push_back({std::pow(10.0, c.logF[0]), -c.gain[0]});
    for (size_t i = 0; i + 1 < c.Size(); ++i) {
        const double h0 = turns(i), h1 = turns(i + 1);
        if (h0 == h1) continue;
        // Whole numbers in (h0, h1] or [h1, h0): a hit on a grid point counts once, at its interval's end.
        const double lo = std::min(h0, h1), hi = std::max(h0, h1);
        // E.g. h0 = -0.6, h1 = 0.3 gives k = 0 at t = 0.6 / 0.9 ≈ 0.67; h0 = 0, h1 = -1 gives only
        // k = -1 at t = 1, the start being the previous interval's end.
        const double first = h1 > h0 ? std::floor(lo) + 1 : std::ceil(lo);
        const double last = h1 > h0 ? std::floor(hi) : std::ceil(hi) - 1;
        std::vector<double> ts;
        for (double k = first; k <= last; ++k) ts.push_back((k - h0) / (h1 - h0));
        // On a falling phase a larger k gives a smaller t, so sorting keeps frequency order.
        std::sort(ts.begin(), ts.end());
        for (double t : ts) add(i, t);
    }
}

// L at a point: |L| from the gain in dB, the angle from the unwrapped phase.
std::complex<double> LoopAt(double gainDb, double phaseDeg) {
    return std::polar(std::pow(10.0, gainDb / 20.0), phaseDeg * M_PI / 180.0);
}

// Gain in dB and phase are linear in t over an interval, so L(t) = L0 w^t: each sub-step
// multiplies by one fixed complex factor instead of a power and a polar form per step.
void FindSensitivityPeak(const Curve& c, StabilityMargins& m) {
    // Squared distance from -1, saving a square root per sub-step; on ties the first minimum is
    // kept.
    double lowest = INFINITY;  // of |1 + L|²
    double at = 0;
    auto visit = [&](double logF, std::complex<double> loop) {
        const double distance = std::norm(1.0 + loop);
        if (distance < lowest) {
            lowest = distance;
            at = logF;
        }
    };
    for (size_t i = 0; i + 1 < c.Size(); ++i) {
        const std::complex<double> step =
            LoopAt((c.gain[i + 1] - c.gain[i]) / kSensitivitySteps, (c.phase[i + 1] - c.phase[i]) / kSensitivitySteps);
        std::complex<double> loop = LoopAt(c.gain[i], c.phase[i]);
        // j stops at 15, so each interval's end is visited as the next one's start, and only the
        // last point needs its own visit.
        for (int j = 0; j < kSensitivitySteps; ++j, loop *= step) {
            visit(Curve::Lerp(c.logF, i, static_cast<double>(j) / kSensitivitySteps), loop);
        }
    }
    const size_t last = c.Size() - 1;
    visit(c.logF[last], LoopAt(c.gain[last], c.phase[last]));
    // E.g. a closest |1 + L| of 0.5 gives lowest 0.25, Ms 2, about 6.0 dB.
    const double ms = 1.0 / std::sqrt(lowest);
    m.sensitivityPeak = SensitivityPeak{std::pow(10.0, at), ms, 20.0 * std::log10(ms)};
}

std::string Printf(const char* format, auto... args) {
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

std::string Several(size_t count) {
    return count > 1 ? Printf(" (smallest of %zu crossovers)", count) : std::string{};
}

}  // namespace

double WrapDegrees(double degrees) {
    // fmod keeps the sign of its first argument, so r lies in (-360, 360), then in (0, 360]: 180
    // and -180 both give 180, 190 gives -170.
    double r = std::fmod(degrees + 180.0, 360.0);
    if (r <= 0) r += 360.0;
    return r - 180.0;
}

std::optional<GainCrossover> StabilityMargins::CriticalGainCrossover() const {
    if (gainCrossovers.empty()) return std::nullopt;
    // The smallest phase margin, possibly negative; the first of equal ones wins.
    return *std::min_element(gainCrossovers.begin(), gainCrossovers.end(),
                             [](auto& a, auto& b) { return a.phaseMarginDeg < b.phaseMarginDeg; });
}

std::optional<PhaseCrossover> StabilityMargins::CriticalPhaseCrossover() const {
    std::optional<PhaseCrossover> critical;
    for (const PhaseCrossover& c : phaseCrossovers)
        if (c.gainMarginDb > 0 && (!critical || c.gainMarginDb < critical->gainMarginDb)) critical = c;
    return critical;
}

std::optional<PhaseCrossover> StabilityMargins::ConditionalPhaseCrossover() const {
    std::optional<PhaseCrossover> closest;
    for (const PhaseCrossover& c : phaseCrossovers)
        if (c.gainMarginDb <= 0 && (!closest || c.gainMarginDb > closest->gainMarginDb)) closest = c;
    return closest;
}

StabilityMargins ComputeStabilityMargins(std::span<const float> frequency, std::span<const float> gainDb,
                                         std::span<const float> phaseDeg) {
    StabilityMargins m;
    const Curve c = UsablePoints(frequency, gainDb, phaseDeg);
    // Set before the early return, so 0 marks an empty result for the formatters.
    m.points = c.Size();
    if (c.Size() == 0) return m;
    m.lowest = std::pow(10.0, c.logF.front());
    m.highest = std::pow(10.0, c.logF.back());
    FindGainCrossovers(c, m);
    FindPhaseCrossovers(c, m);
    FindSensitivityPeak(c, m);
    return m;
}

std::vector<std::string> DescribeStabilityMargins(const StabilityMargins& m) {
    if (m.points == 0) return {"no usable points"};
    const std::string range = Printf("between %.2f and %.2f Hz", m.lowest, m.highest);
    std::vector<std::string> lines;
    if (auto gc = m.CriticalGainCrossover()) {
        lines.push_back(Printf("gain crossover %.2f Hz, phase margin %.1f°", gc->frequency, gc->phaseMarginDeg) +
                        Several(m.gainCrossovers.size()));
    } else {
        lines.push_back("gain crossover: none " + range);
    }
    // Counts only the positive-margin crossovers the critical one is chosen from.
    const auto below = std::count_if(m.phaseCrossovers.begin(), m.phaseCrossovers.end(),
                                     [](const PhaseCrossover& c) { return c.gainMarginDb > 0; });
    if (auto pc = m.CriticalPhaseCrossover()) {
        lines.push_back(Printf("phase crossover %.2f Hz, gain margin %.1f dB", pc->frequency, pc->gainMarginDb) +
                        Several(static_cast<size_t>(below)));
    } else {
        lines.push_back("phase crossover: none below 0 dB " + range + " (gain margin not measurable there)");
    }
    if (auto cc = m.ConditionalPhaseCrossover()) {
        // -gainMarginDb is the gain above 0 dB there, so it gives both the level and the drop.
        lines.push_back(Printf("phase crossover %.2f Hz at +%.1f dB: conditionally stable, unstable if the gain drops "
                               "by %.1f dB", cc->frequency, -cc->gainMarginDb, -cc->gainMarginDb));
    }
    // With points nonzero, ComputeStabilityMargins has always set the peak.
    const SensitivityPeak& s = *m.sensitivityPeak;
    lines.push_back(Printf("sensitivity peak Ms %.2f (%.1f dB) at %.2f Hz", s.ms, s.db, s.frequency));
    return lines;
}

std::array<std::string, kMarginColumns> MarginTableRow(const StabilityMargins* m) {
    std::array<std::string, kMarginColumns> row;
    row.fill("-");
    // A null pointer or an empty curve leaves every column "-".
    if (!m || m->points == 0) return row;
    if (auto gc = m->CriticalGainCrossover()) {
        row[0] = Printf("%.2f Hz", gc->frequency);
        row[1] = Printf("%.1f°", gc->phaseMarginDeg);
    }
    if (auto pc = m->CriticalPhaseCrossover()) {
        row[2] = Printf("%.2f Hz", pc->frequency);
        row[3] = Printf("%.1f dB", pc->gainMarginDb);
    }
    const SensitivityPeak& s = *m->sensitivityPeak;
    row[4] = Printf("%.2f (%.1f dB) %.1f Hz", s.ms, s.db, s.frequency);
    return row;
}

}  // namespace kestrin
