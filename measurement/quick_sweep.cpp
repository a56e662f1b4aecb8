#include "measurement/quick_sweep.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <numbers>
#include <vector>

#include "measurement/open_loop.h"

namespace kestrin {
namespace {

constexpr double kDegrees = 180 / std::numbers::pi;
constexpr double kDbPerNeper = 20 / std::numbers::ln10;
// The words are whole counts: no fit leaves less than the rounding's 1/12 count² per sample.
constexpr double kRoundingPower = 1.0 / 12;
// Stretches agree within the aim and twice the standard error of their difference.
constexpr double kAgreementSigmas = 2;
// Words are whole counts: a fitted amplitude this small is the solver's rounding, not a tone.
constexpr double kNoTone = 1e-6;
// Records a little more than the standard error says it needs, so that one more stretch is rare.
constexpr double kRecordMargin = 1.2;

// Solves the 3 x 3 system m x = v (m symmetric) by Cramer's rule; false when it is (nearly) singular.
bool Solve3(const std::array<std::array<double, 3>, 3>& m, const std::array<double, 3>& v, std::array<double, 3>& x) {
    const auto det = [](const std::array<std::array<double, 3>, 3>& a) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det(m);
    // The columns' scale is the stretch's length; a determinant this small relative to it means a
    // cosine or sine column that is (nearly) constant or zero.
    if (!(std::abs(d) > 1e-9 * m[0][0] * m[0][0] * m[0][0])) return false;
    for (int k = 0; k < 3; ++k) {
        auto mk = m;
        for (int r = 0; r < 3; ++r) mk[r][k] = v[r];
        x[k] = det(mk) / d;
    }
    return true;
}

// A frequency near the tone where the residual tells the noise: not 0 Hz or 500 Hz, and not a
// multiple of the tone or the alias of one, where the drive's own distortion lies.
bool QuietFrequency(double fp, double hz, double halfBin) {
    if (fp < halfBin || fp > 500 - halfBin) return false;
    for (const double f : {fp, 1000 - fp}) {
        const double r = std::fmod(f, hz);
        if (std::min(r, hz - r) < halfBin) return false;
    }
    return true;
}

// The mean power of the residual's bins next to the tone of `hz` (those QuietFrequency allows);
// negative when there is none.
double NeighbourBinPower(const std::vector<double>& residual, double hz) {
    const auto pairs = static_cast<double>(residual.size());
    const double bin = 1000.0 / pairs;
    double power = 0;
    int bins = 0;
    for (const int j : {-3, -2, -1, 1, 2, 3}) {
        const double fp = hz + j * bin;
        if (!QuietFrequency(fp, hz, bin / 2)) continue;
        const double wp = 2 * std::numbers::pi * fp / 1000;
        double re = 0, im = 0;
        for (size_t i = 0; i < residual.size(); ++i) {
            re += residual[i] * std::cos(static_cast<double>(i) * wp);
            im -= residual[i] * std::sin(static_cast<double>(i) * wp);
        }
        power += (re * re + im * im) * 4 / (pairs * pairs);
        ++bins;
    }
    return bins > 0 ? power / bins : -1;
}

// The least-squares fit of mean, cosine and minus sine of one channel at `hz`.
std::optional<ChannelFit> FitChannel(std::span<const int16_t> words, int channel, int first, int pairs, double hz) {
    const double w = 2 * std::numbers::pi * hz / 1000.0;
    std::array<std::array<double, 3>, 3> m{};
    std::array<double, 3> v{};
    for (int i = 0; i < pairs; ++i) {
        const std::array<double, 3> col{1, std::cos(i * w), -std::sin(i * w)};
        const double x = words[2 * static_cast<size_t>(first + i) + channel];
        for (int r = 0; r < 3; ++r) {
            v[r] += col[r] * x;
            for (int c = 0; c < 3; ++c) m[r][c] += col[r] * col[c];
        }
    }
    std::array<double, 3> beta{};
    if (!Solve3(m, v, beta)) return std::nullopt;
    ChannelFit fit{beta[1], beta[2], 0, -1};
    std::vector<double> residual(static_cast<size_t>(pairs));
    for (int i = 0; i < pairs; ++i) {
        const double x = words[2 * static_cast<size_t>(first + i) + channel];
        residual[i] = x - beta[0] - beta[1] * std::cos(i * w) + beta[2] * std::sin(i * w);
        fit.restPower += residual[i] * residual[i] / pairs;
    }
    fit.binNoise = NeighbourBinPower(residual, hz);
    return fit;
}

// Relative variance of one channel's tone amplitude fitted from `pairs` samples. Noise need not be
// white (the derivative term lifts the encoder's toward 500 Hz): what reaches the tone is what a
// bin beside it holds, half of it in each part. Without such a bin, white noise of the residual's
// power (each part 2 s² / N). Never below the rounding's.
double RelativeVariance(const ChannelFit& c, int pairs) {
    const double rounding = 2 * kRoundingPower / pairs;
    const double variance = c.binNoise >= 0 ? c.binNoise / 2 : 2 * c.restPower / pairs;
    return std::max(variance, rounding) / (c.Amplitude() * c.Amplitude());
}

}  // namespace

double ChannelFit::Amplitude() const { return std::sqrt(re * re + im * im); }

double ToneEstimate::GainErrorDb() const { return kDbPerNeper * relativeError; }
double ToneEstimate::PhaseErrorDeg() const { return kDegrees * relativeError; }

std::optional<ToneEstimate> FitTone(std::span<const int16_t> words, int first, int pairs, double hz, bool openLoop) {
    assert(first >= 0 && pairs > 0 && words.size() >= 2 * static_cast<size_t>(first + pairs) && "pairs recorded");
    const auto a = FitChannel(words, 0, first, pairs, hz);
    const auto b = a ? FitChannel(words, 1, first, pairs, hz) : std::nullopt;
    if (!b || a->Amplitude() < kNoTone || b->Amplitude() < kNoTone) return std::nullopt;
    ToneEstimate e;
    e.amplitudeA = a->Amplitude();
    e.amplitudeB = b->Amplitude();
    e.restA = a->restPower;
    e.restB = b->restPower;
    e.gainDb = 20 * std::log10(e.amplitudeA / e.amplitudeB);
    e.phaseDeg = (std::atan2(a->im, a->re) - std::atan2(b->im, b->re)) * kDegrees - (openLoop ? 180 : 0);
    e.relativeError = std::sqrt(RelativeVariance(*a, pairs) + RelativeVariance(*b, pairs));
    e.pairs = pairs;
    return e;
}

int SettleBlockPairs(double hz) { return std::max(static_cast<int>(std::ceil(1000.0 / hz)), kMinSettleBlockPairs); }

bool Settled(const ToneEstimate& earlier, const ToneEstimate& later) {
    const double spread = kAgreementSigmas * std::hypot(earlier.relativeError, later.relativeError);
    return std::abs(later.gainDb - earlier.gainDb) <= kQuickGainErrorDb + kDbPerNeper * spread &&
           std::abs(PhaseInTurnOf(later.phaseDeg - earlier.phaseDeg, 0)) <= kQuickPhaseErrorDeg + kDegrees * spread;
}

bool PreciseEnough(const ToneEstimate& e) {
    return e.GainErrorDb() <= kQuickGainErrorDb && e.PhaseErrorDeg() <= kQuickPhaseErrorDeg;
}

int PairsStillNeeded(const ToneEstimate& sofar, int recorded, int minimum, int cap) {
    if (PreciseEnough(sofar) || recorded >= cap) return 0;
    // The standard error falls with the square root of the pairs.
    const double aim = std::min(kQuickGainErrorDb / kDbPerNeper, kQuickPhaseErrorDeg / kDegrees);
    const double ratio = sofar.relativeError / aim;
    const double more = recorded * (ratio * ratio * kRecordMargin - 1);
    // A stretch's own error can be overstated (a noise estimate from few bins, a transient beside
    // the tone): at most three times as much again, then judged anew.
    const double step = std::min({more, 3.0 * recorded, 1e9});
    const int wanted = std::max(static_cast<int>(std::ceil(step)), minimum);
    return std::min(wanted, cap - recorded);
}

void ToneCombination::Add(const ToneEstimate& e) {
    const double w = e.pairs;
    if (weight_ == 0) firstPhase_ = e.phaseDeg;
    weight_ += w;
    gain_ += w * e.gainDb;
    phase_ += w * PhaseInTurnOf(e.phaseDeg, firstPhase_);
    amplitudeA_ += w * e.amplitudeA;
    amplitudeB_ += w * e.amplitudeB;
    restA_ += w * e.restA;
    restB_ += w * e.restB;
    precision_ += 1 / (e.relativeError * e.relativeError);
    pairs_ += e.pairs;
}

ToneEstimate ToneCombination::Combined() const {
    assert(weight_ > 0 && "at least one stretch");
    ToneEstimate e;
    e.gainDb = gain_ / weight_;
    e.phaseDeg = phase_ / weight_;
    e.amplitudeA = amplitudeA_ / weight_;
    e.amplitudeB = amplitudeB_ / weight_;
    e.restA = restA_ / weight_;
    e.restB = restB_ / weight_;
    e.relativeError = 1 / std::sqrt(precision_);
    e.pairs = pairs_;
    return e;
}

}  // namespace kestrin
