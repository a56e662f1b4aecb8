/*
 * Tests DetectOscillation on synthetic recordings at 1000 pairs per second. It must report a
 * sustained sine that the injection does not explain, with its frequency and amplitude. It must
 * stay silent on injections, harmonics, noise, decaying rings, ramps and quantisation. Recording
 * builds each case by adding parts in call order, and Check passes it on with the rate, the
 * injected frequency and an amplitude floor. Short or non-finite recordings give no result, and
 * the text helpers turn a result into a message line and back again.
 */
#include "measurement/oscillation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace kestrin {
namespace {

constexpr double kRate = 1000;  // pairs per second of a sweep's recording
constexpr double kTwoPi = 2 * std::numbers::pi;

// A recording built from parts, sampled at kRate.
struct Recording {
    std::vector<double> x;
    explicit Recording(size_t n) : x(n, 0.0) {}
    // Each builder changes the samples in place and returns *this, so the parts stack in call
    // order; Clip and Round act on whatever was added before them.
    Recording& Sine(double hz, double amplitude, double decayPerSecond = 0) {
        for (size_t k = 0; k < x.size(); ++k) {
            const double t = static_cast<double>(k) / kRate;
            // The 0.3 rad phase makes sample 0 nonzero, and the decay is e^(-rate × t).
            x[k] += amplitude * std::exp(-decayPerSecond * t) * std::sin(kTwoPi * hz * t + 0.3);
        }
        return *this;
    }
    Recording& Noise(double rms, unsigned seed = 7) {
        // The generator is seeded, so each case sees the same noise on every run.
        std::mt19937 gen(seed);
        std::normal_distribution<double> n(0, rms);
        for (double& v : x) v += n(gen);
        return *this;
    }
    Recording& Ramp(double perSample) {
        for (size_t k = 0; k < x.size(); ++k) x[k] += perSample * static_cast<double>(k);
        return *this;
    }
    Recording& Clip(double limit) {
        for (double& v : x) v = std::clamp(v, -limit, limit);
        return *this;
    }
    Recording& Round() {
        for (double& v : x) v = std::round(v);
        return *this;
    }
};

std::optional<Oscillation> Check(const Recording& r, double injectedHz = 0, double minAmplitude = 1) {
    return DetectOscillation(r.x, OscillationCheck{kRate, injectedHz, minAmplitude});
}

struct SingingCase {
    const char* what;
    Recording recording;
    double injectedHz;
    double expectHz;
};

TEST(Oscillation, FindsASustainedSineNotDrivenByTheInjection) {
    // One case is a 5000-count sine clipped at 2000, which is nearly square, yet its frequency
    // must still come within 1 Hz.
    const SingingCase cases[] = {
        {"alone", Recording(1024).Sine(236, 300), 0, 236},
        {"beside a larger injection", Recording(1024).Sine(236, 300).Sine(40, 2000), 40, 236},
        {"clipped at the current limit", Recording(2048).Sine(236.4, 5000).Clip(2000), 0, 236.4},
        {"with noise and a drift", Recording(512).Sine(231, 50).Noise(10).Ramp(0.5), 0, 231},
        {"beside an injection near it", Recording(1024).Sine(236, 400).Sine(200, 1000), 200, 236},
    };
    for (const SingingCase& c : cases) {
        const auto o = Check(c.recording, c.injectedHz);
        ASSERT_TRUE(o.has_value()) << c.what;
        EXPECT_NEAR(o->frequencyHz, c.expectHz, 1.0) << c.what;
    }
}

TEST(Oscillation, TheAmplitudeIsTheSines) {
    const auto o = Check(Recording(1000).Sine(150, 123).Noise(1));
    ASSERT_TRUE(o.has_value());
    EXPECT_NEAR(o->amplitude, 123, 2);
}

TEST(Oscillation, HealthyRecordingsAreLeftAlone) {
    const struct {
        const char* what;
        Recording recording;
        double injectedHz;
    } cases[] = {
        {"the injection alone", Recording(1024).Sine(236, 2000), 236},
        {"the injection with its harmonics", Recording(1024).Sine(50, 2000).Sine(100, 300).Sine(150, 400), 50},
        {"the injection and noise", Recording(1024).Sine(120, 2000).Noise(30), 120},
        {"noise only", Recording(1024).Noise(2), 0},
        {"a ring that dies away", Recording(1024).Sine(230, 800, 40).Noise(1), 0},
        // Strong enough through the whole recording to pass the power share: only its decay tells.
        {"a slow ring that dies away", Recording(1024).Sine(230, 800, 3).Noise(1), 0},
        {"a resting motor", Recording(1024), 0},
        {"one count of quantisation", Recording(1024).Sine(236, 0.6).Round(), 0},
        {"a slow ramp", Recording(1024).Ramp(3), 0},
        {"noise on a lightly damped resonance", Recording(1024).Noise(5).Sine(250, 3, 10), 0},
    };
    // None of these may give a result; the injected frequency is passed wherever the recording
    // holds one.
    for (const auto& c : cases) EXPECT_FALSE(Check(c.recording, c.injectedHz).has_value()) << c.what;
}

TEST(Oscillation, SmallerThanTheFloorIsNotAnOscillation) {
    // A 3-count sine is above a floor of 1 but below a floor of 5.
    const Recording r = Recording(1024).Sine(236, 3);
    EXPECT_TRUE(Check(r, 0, 1).has_value());
    EXPECT_FALSE(Check(r, 0, 5).has_value());
}

TEST(Oscillation, TooShortOrNotFiniteIsNoVerdict) {
    // Eight samples are too few, and a single NaN among 1024 samples also stops the check.
    EXPECT_FALSE(Check(Recording(8).Sine(236, 300)).has_value());
    Recording r = Recording(1024).Sine(236, 300);
    r.x[10] = std::nan("");
    EXPECT_FALSE(Check(r).has_value());
}

TEST(Oscillation, TheLineNamesTheFrequency) {
    // The line gives the frequency rounded to whole hertz, so 236.4 becomes 236. OscillationLineHz
    // finds it again inside a longer message, and a line without it gives nothing.
    EXPECT_EQ(OscillationLine({236.4, 10}), "ループが発振しています (236 Hz)");
    EXPECT_EQ(OscillationLineHz("==>trace_position 中止: ループが発振しています (236 Hz)"), 236.0);
    EXPECT_FALSE(OscillationLineHz("オープンループ測定を終了しました。").has_value());
}

}  // namespace
}  // namespace kestrin
