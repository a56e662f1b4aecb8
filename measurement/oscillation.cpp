#include "measurement/oscillation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

namespace kestrin {
namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
// Harmonics of the injection that a nonlinear drive (friction, the current limit) puts beside it.
constexpr int kInjectionHarmonics = 5;
// Frequencies the coarse search tries at most; a long recording is searched a bin apart.
constexpr size_t kMaxSearchSteps = 4000;

// The sine of frequency `hz` that fits `x` best (least squares on its cosine and sine).
struct SineFit {
    double c = 0, s = 0;
    double Amplitude() const { return std::hypot(c, s); }
};

SineFit FitSine(std::span<const double> x, double hz, double rate) {
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (size_t k = 0; k < x.size(); ++k) {
        const double w = kTwoPi * hz * static_cast<double>(k) / rate;
        const double c = std::cos(w), s = std::sin(w);
        cc += c * c;
        ss += s * s;
        cs += c * s;
        xc += x[k] * c;
        xs += x[k] * s;
    }
    const double det = cc * ss - cs * cs;
    if (std::abs(det) < 1e-9 * (cc + ss) * (cc + ss)) return {};
    return {(xc * ss - xs * cs) / det, (xs * cc - xc * cs) / det};
}

void Subtract(std::vector<double>& x, const SineFit& f, double hz, double rate) {
    for (size_t k = 0; k < x.size(); ++k) {
        const double w = kTwoPi * hz * static_cast<double>(k) / rate;
        x[k] -= f.c * std::cos(w) + f.s * std::sin(w);
    }
}

// Takes out the mean and the straight line through the samples (a drift, a slow ramp).
void RemoveLine(std::vector<double>& x) {
    const double n = static_cast<double>(x.size());
    double sk = 0, sx = 0, skk = 0, skx = 0;
    for (size_t k = 0; k < x.size(); ++k) {
        const double t = static_cast<double>(k);
        sk += t;
        sx += x[k];
        skk += t * t;
        skx += t * x[k];
    }
    const double det = n * skk - sk * sk;
    const double slope = det != 0 ? (n * skx - sk * sx) / det : 0;
    const double offset = (sx - slope * sk) / n;
    for (size_t k = 0; k < x.size(); ++k) x[k] -= offset + slope * static_cast<double>(k);
}

double MeanSquare(std::span<const double> x) {
    double sum = 0;
    for (double v : x) sum += v * v;
    return x.empty() ? 0 : sum / static_cast<double>(x.size());
}

bool NearInjection(double hz, const OscillationCheck& check, double binHz) {
    if (check.injectedHz <= 0) return false;
    const double guard = std::max(2 * binHz, 0.02 * check.injectedHz);
    for (int h = 1; h <= kInjectionHarmonics; ++h) {
        if (std::abs(hz - h * check.injectedHz) <= guard) return true;
    }
    return false;
}

// The frequency whose fitted sine is strongest, searched from ten periods per recording (a slow
// settling tail is no oscillation) to the highest asked, then refined between the neighbouring steps.
std::optional<double> StrongestFrequency(std::span<const double> x, const OscillationCheck& check) {
    const double rate = check.sampleRateHz;
    const double binHz = rate / static_cast<double>(x.size());
    const double low = 10 * binHz;
    const double high = check.maxHz > 0 ? std::min(check.maxHz, 0.45 * rate) : 0.45 * rate;
    if (!(high > low)) return std::nullopt;
    const double step = std::max(binHz / 2, (high - low) / kMaxSearchSteps);
    std::optional<double> best;
    double bestAmplitude = 0;
    const auto consider = [&](double hz) {
        if (NearInjection(hz, check, binHz)) return;
        const double a = FitSine(x, hz, rate).Amplitude();
        if (a > bestAmplitude) {
            bestAmplitude = a;
            best = hz;
        }
    };
    for (double hz = low; hz <= high; hz += step) consider(hz);
    if (!best) return std::nullopt;
    const double centre = *best;
    for (int k = -10; k <= 10; ++k) consider(centre + step * k / 10.0);
    return best;
}

}  // namespace

std::optional<Oscillation> DetectOscillation(std::span<const double> samples, const OscillationCheck& check) {
    if (samples.size() < 16 || !(check.sampleRateHz > 0)) return std::nullopt;
    std::vector<double> x(samples.begin(), samples.end());
    for (double v : x) {
        if (!std::isfinite(v)) return std::nullopt;
    }
    RemoveLine(x);
    const double rate = check.sampleRateHz;
    for (int h = 1; check.injectedHz > 0 && h <= kInjectionHarmonics; ++h) {
        const double hz = h * check.injectedHz;
        if (hz < 0.5 * rate) Subtract(x, FitSine(x, hz, rate), hz, rate);
    }
    const double rest = MeanSquare(x);
    if (rest <= 0) return std::nullopt;
    const std::optional<double> hz = StrongestFrequency(x, check);
    if (!hz) return std::nullopt;
    const double amplitude = FitSine(x, *hz, rate).Amplitude();
    if (amplitude < check.minAmplitude || amplitude * amplitude / 2 < kOscillationPowerShare * rest) return std::nullopt;
    // A ring after a step or a bump dies away; a loop that sings keeps its amplitude.
    const std::span<const double> all(x);
    const size_t half = x.size() / 2;
    const double first = FitSine(all.first(half), *hz, rate).Amplitude();
    const double second = FitSine(all.subspan(half), *hz, rate).Amplitude();
    if (second < kOscillationSustained * first || second < check.minAmplitude) return std::nullopt;
    return Oscillation{*hz, amplitude};
}

namespace {
constexpr std::string_view kOscillationText = "ループが発振しています (";
}

std::string OscillationLine(const Oscillation& o) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f Hz)", o.frequencyHz);
    return std::string(kOscillationText) + text;
}

std::optional<double> OscillationLineHz(std::string_view line) {
    const size_t at = line.find(kOscillationText);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string rest(line.substr(at + kOscillationText.size()));
    double hz = 0;
    if (std::sscanf(rest.c_str(), "%lf Hz)", &hz) != 1) return std::nullopt;
    return hz;
}

}  // namespace kestrin
