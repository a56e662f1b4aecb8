#pragma once
// The statistics behind the quick timing of a frequency sweep: instead of a fixed settling wait and
// a fixed recording per frequency, the drive records short stretches until two consecutive ones
// agree (the response has settled), then as much as the point's standard error needs. Free of the
// drive: the sweep records, these functions decide.
#include <cstdint>
#include <optional>
#include <span>

namespace kestrin {

// What the quick timing aims at per point: standard errors of gain and phase.
inline constexpr double kQuickGainErrorDb = 0.1;
inline constexpr double kQuickPhaseErrorDeg = 0.6;
// The shortest stretch compared while the response settles (pairs of the 1 kHz recording): long
// enough for several periods of the higher tones, whose single periods are a few samples.
inline constexpr int kMinSettleBlockPairs = 20;

// One channel's tone fitted by least squares: x_i = mean + re cos(i w) - im sin(i w), so that re
// and im are the single DFT bin's over whole periods; `restPower` is what the fit leaves, per sample,
// and `binNoise` the mean power of what it leaves in the bins beside the tone (negative when no
// bin there is free of the tone's harmonics).
struct ChannelFit {
    double re = 0, im = 0;
    double restPower = 0;
    double binNoise = -1;
    double Amplitude() const;
};

// Gain and phase of channel A against channel B over one stretch (or several combined), with how
// uncertain they are.
struct ToneEstimate {
    double gainDb = 0;
    double phaseDeg = 0;     // phase A - phase B, less 180 for the open loop; not brought into range
    double amplitudeA = 0;
    double amplitudeB = 0;
    double restA = 0, restB = 0;  // power per sample besides the tone
    // The standard error of the ratio A / B relative to its size: the phase's in radians, and the
    // gain's in dB once multiplied by 20 / ln 10.
    double relativeError = 0;
    int pairs = 0;

    double GainErrorDb() const;
    double PhaseErrorDeg() const;
};

// Fits the tone of `hz` to `pairs` pairs from pair `first` of `words` (word 2i channel A, 2i + 1
// channel B, 1000 pairs per second). Nothing when the stretch cannot tell the tone from a constant
// (a tone on 0 Hz or 500 Hz of the recording) or a channel holds no tone.
std::optional<ToneEstimate> FitTone(std::span<const int16_t> words, int first, int pairs, double hz, bool openLoop);

// The pairs of one stretch compared while settling: one period of the tone, at least
// kMinSettleBlockPairs.
int SettleBlockPairs(double hz);

// Two consecutive stretches agree: they differ by less than the error aimed at, widened by what
// their own noise lets them differ.
bool Settled(const ToneEstimate& earlier, const ToneEstimate& later);

// The standard errors lie below kQuickGainErrorDb and kQuickPhaseErrorDeg.
bool PreciseEnough(const ToneEstimate& estimate);

// Further pairs to record so that the standard error of what `recorded` pairs gave reaches the aim,
// but no more than three times `recorded` at once; at least `minimum`, never beyond `cap` pairs in
// all; 0 when the estimate is precise enough or the cap is reached.
int PairsStillNeeded(const ToneEstimate& sofar, int recorded, int minimum, int cap);

// Stretches of one point combined, each weighted by its length; the phases brought into the turn of
// the first's. Not by the errors they state: a short stretch's wide bin takes in the tone's
// harmonics folded near it (the rounding's error repeats with the tone), which its noise does not
// show. The combined error is the one the stretches' stated errors give together, as the stop rule
// reads it.
class ToneCombination {
public:
    void Add(const ToneEstimate& e);
    bool Empty() const { return weight_ == 0; }
    int Pairs() const { return pairs_; }
    ToneEstimate Combined() const;

private:
    double weight_ = 0;
    double gain_ = 0, phase_ = 0, amplitudeA_ = 0, amplitudeB_ = 0, restA_ = 0, restB_ = 0;
    double precision_ = 0;  // the sum of 1 / relative error²
    double firstPhase_ = 0;
    int pairs_ = 0;
};

}  // namespace kestrin
