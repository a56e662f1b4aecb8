/*
 * Builds per-point complex factors once from the trusted points of a TunePlant, then evaluates the
 * open loop for any PID gains from them. The constructor drops untrusted points and folds the PID
 * and IIR delay phases into the plant. SetStages rebuilds fixed_ from that delayed plant on each
 * call, while LoopAt, MagnitudeAt and Evaluate only read. MagnitudeAt needs at least one trusted
 * point, since it reads point 0 or the last point at the ends.
 */
#include "design/tune_loop.h"

#include <algorithm>
#include <cmath>

#include "design/biquad.h"
#include "design/frequency_response.h"

namespace kestrin {
namespace {

// The magnitude is 10^(dB/20), so 20 dB gives 10 and 6 dB gives about 1.995.
std::complex<double> FromDbDeg(double gainDb, double phaseDeg) {
    return std::polar(std::pow(10.0, gainDb / 20.0), phaseDeg / kDegreesPerRadian);
}

// The response evaluation's angle of a frequency: 2π f T with T held as a float.
double Theta(float hz) { return hz * kTwoPiForResponse * kDesignPeriod; }

}  // namespace

TuneLoop::TuneLoop(const TunePlant& plant, double pidDelay, double iirDelay) {
    // The PID's terms one by one, from the drive's own PID biquad with unit gains.
    const Biquad integral = PidBiquad(0, 1, 0);
    const Biquad derivative = PidBiquad(0, 0, 1);
    for (size_t k = 0; k < plant.Points(); ++k) {
        // Each vector below gets one entry per kept point, in plant order, so an index k here is
        // an index into this reduced grid and not the plant's.
        if (!plant.Trusted(k)) continue;
        const float f = plant.frequency[k];
        // The delay phases are added to the measured phase in degrees before the point becomes
        // complex.
        const double delays = DelayPhase(f, pidDelay) + DelayPhase(f, iirDelay);
        frequency_.push_back(f);
        theta_.push_back(Theta(f));
        plantDelayed_.push_back(FromDbDeg(plant.gainDb[k], plant.phaseDeg[k] + delays));
        integral_.push_back(BiquadResponse(integral, theta_.back()));
        derivative_.push_back(BiquadResponse(derivative, theta_.back()));
    }
    // Until SetStages is called, the loop is the delayed plant alone.
    fixed_ = plantDelayed_;
}

void TuneLoop::SetStages(const FilterSet& stages) {
    // Starting again from plantDelayed_ makes each call replace the previous set of stages instead
    // of multiplying on top of it.
    fixed_ = plantDelayed_;
    for (int s = 0; s < stages.Count(); ++s) {
        const FilterStage& stage = stages.Slot(s);
        if (!stage.applied) continue;
        for (size_t k = 0; k < fixed_.size(); ++k) fixed_[k] *= BiquadResponse(stage.biquad, theta_[k]);
    }
}

std::complex<double> TuneLoop::LoopAt(size_t k, const PidGains& g) const {
    // For example, gains p = 2, i = 0 and d = 0 give twice fixed_[k].
    return fixed_[k] * (g.p + g.i * integral_[k] + g.d * derivative_[k]);
}

// Example: with 4 at 10 Hz and 1 at 100 Hz, 31.6 Hz lies half way in log frequency, so the result
// is exp of the mean of log 4 and log 1, which is 2.
double TuneLoop::MagnitudeAt(double hz, const PidGains& gains) const {
    const auto above = std::upper_bound(frequency_.begin(), frequency_.end(), hz);
    // A frequency below the first point takes that point's magnitude.
    if (above == frequency_.begin()) return std::abs(LoopAt(0, gains));
    // A frequency at or above the last point takes the last point's magnitude.
    if (above == frequency_.end()) return std::abs(LoopAt(Points() - 1, gains));
    const auto k = static_cast<size_t>(above - frequency_.begin());
    // Here frequency_[k-1] <= hz < frequency_[k], and the division needs the two frequencies to
    // differ.
    const double x0 = std::log(frequency_[k - 1]), x1 = std::log(frequency_[k]);
    const double y0 = std::log(std::abs(LoopAt(k - 1, gains))), y1 = std::log(std::abs(LoopAt(k, gains)));
    return std::exp(y0 + (std::log(hz) - x0) / (x1 - x0) * (y1 - y0));
}

void TuneLoop::Evaluate(const PidGains& gains, LoopCurve& curve) const {
    curve.frequency = frequency_;
    curve.gainDb.resize(Points());
    curve.phaseDeg.resize(Points());
    for (size_t k = 0; k < Points(); ++k) {
        const std::complex<double> l = LoopAt(k, gains);
        // 10·log10|l|² equals 20·log10|l|, so |l| = 10 gives 20 dB; a zero loop gives minus
        // infinity.
        curve.gainDb[k] = static_cast<float>(10.0 * std::log10(std::norm(l)));
        curve.phaseDeg[k] = static_cast<float>(std::arg(l) * kDegreesPerRadian);
    }
}

}  // namespace kestrin
