#pragma once
// Whether a recording shows the loop oscillating on its own: a sustained sine that the measurement
// did not put there. A loop that sings holds one frequency at a steady amplitude that dominates
// whatever else the recording holds; a healthy loop shows broadband noise, a ring that dies away
// after a step, and the injected tone with its harmonics, none of which counts.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrin {

struct Oscillation {
    double frequencyHz = 0;
    double amplitude = 0;  // of the sine, in the recording's units
};

struct OscillationCheck {
    double sampleRateHz = 1000;
    // The tone a sweep injects (0: none); it and its second and third harmonics are fitted and
    // taken out before the search, and their neighbourhood is not searched.
    double injectedHz = 0;
    // Smaller sines are not an oscillation, however clean (quantisation, a resting motor).
    double minAmplitude = 1;
    // The highest frequency searched (0: just below half the sample rate).
    double maxHz = 0;
};

// The search starts at ten periods per recording. The share of what is left after the mean, a straight line and the injection are taken out that
// the strongest sine must hold, and how much of its amplitude it must keep from the first to the
// second half of the recording.
inline constexpr double kOscillationPowerShare = 0.5;
inline constexpr double kOscillationSustained = 0.6;

// The oscillation in `samples`, or nothing.
std::optional<Oscillation> DetectOscillation(std::span<const double> samples, const OscillationCheck& check);

// "ループが発振しています (236 Hz)": what a measurement posts when it finds one.
std::string OscillationLine(const Oscillation& o);
// The frequency such a line names (also inside a longer line); nothing when it names none.
std::optional<double> OscillationLineHz(std::string_view line);

}  // namespace kestrin
