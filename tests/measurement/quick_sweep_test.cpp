#include "measurement/quick_sweep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "measurement/open_loop.h"

namespace kestrin {
namespace {

// Pairs of two tones at `hz` (1000 pairs per second), rounded to whole counts: channel A amplitude
// a and phase pa (degrees) on an offset, channel B amplitude b and phase 0; Gaussian noise of
// `noise` counts RMS on both, and on A a ringing e^(-t/tau) of amplitude `transient` at 1.2 hz.
std::vector<int16_t> Recording(int pairs, double hz, double a, double pa, double b, double noise = 0, int seed = 1,
                               double transient = 0, double tauPairs = 1) {
    std::mt19937 gen(static_cast<unsigned>(seed));
    std::normal_distribution<double> n(0, noise > 0 ? noise : 1);
    std::vector<int16_t> words;
    for (int i = 0; i < pairs; ++i) {
        const double t = 2 * std::numbers::pi * hz * i / 1000.0;
        const double extra = transient * std::exp(-i / tauPairs) * std::cos(1.2 * t);
        const double na = noise > 0 ? n(gen) : 0, nb = noise > 0 ? n(gen) : 0;
        words.push_back(static_cast<int16_t>(std::lround(40 + a * std::cos(t + pa * std::numbers::pi / 180) + extra + na)));
        words.push_back(static_cast<int16_t>(std::lround(b * std::cos(t) + nb)));
    }
    return words;
}

// Over whole periods the fit is the single DFT bin the fixed timing reads; over a stretch of no
// whole number of periods it still finds the tone.
TEST(QuickSweepFit, WholePeriodsGiveTheBinAndPartPeriodsTheTone) {
    struct Case {
        double hz;
        int first, pairs;
    } const cases[] = {{100, 0, 2000}, {123.4, 0, 37}, {7.3, 100, 137}, {451.2, 3, 21}, {1, 0, 1000}};
    for (const Case& c : cases) {
        const auto words = Recording(c.first + c.pairs, c.hz, 9000, 37, 3000);
        const auto e = FitTone(words, c.first, c.pairs, c.hz, false);
        ASSERT_TRUE(e) << c.hz;
        EXPECT_NEAR(e->gainDb, 20 * std::log10(3.0), 0.01) << c.hz;
        EXPECT_NEAR(e->phaseDeg, 37, 0.05) << c.hz;
        EXPECT_EQ(e->pairs, c.pairs);
    }
    const auto words = Recording(2000, 100, 9000, 37, 3000);
    const auto bin = AnalyseTone(words, 2000, 100, true);
    const auto fit = FitTone(words, 0, 2000, 100, true);
    EXPECT_NEAR(fit->gainDb, bin->gainDb, 1e-9);
    EXPECT_NEAR(fit->phaseDeg, bin->phaseDeg, 1e-9);
    EXPECT_NEAR(fit->phaseDeg, 37 - 180, 0.05) << "the open loop less 180";
}

TEST(QuickSweepFit, NoToneNoEstimate) {
    EXPECT_FALSE(FitTone(Recording(200, 500, 100, 0, 100), 0, 200, 500, false)) << "500 Hz: no sine column";
    EXPECT_FALSE(FitTone(Recording(200, 1000, 100, 0, 100), 0, 200, 1000, false)) << "1000 Hz: the mean";
    EXPECT_FALSE(FitTone(std::vector<int16_t>(400, 3), 0, 200, 100, false)) << "constant channels";
}

// The standard error the fit states is the spread that independent recordings of the same noisy
// tone show (within the sampling error of 200 recordings).
TEST(QuickSweepFit, StatedErrorIsTheSpreadOfRepeatedRecordings) {
    for (const int pairs : {60, 400}) {
        double sumG = 0, sumG2 = 0, sumP = 0, sumP2 = 0, stated = 0;
        constexpr int kRuns = 200;
        for (int seed = 1; seed <= kRuns; ++seed) {
            const auto e = FitTone(Recording(pairs, 87.5, 30, 10, 50, 3, seed), 0, pairs, 87.5, false);
            ASSERT_TRUE(e);
            sumG += e->gainDb;
            sumG2 += e->gainDb * e->gainDb;
            sumP += e->phaseDeg;
            sumP2 += e->phaseDeg * e->phaseDeg;
            stated += e->GainErrorDb() / kRuns;
        }
        const double sdG = std::sqrt(sumG2 / kRuns - (sumG / kRuns) * (sumG / kRuns));
        const double sdP = std::sqrt(sumP2 / kRuns - (sumP / kRuns) * (sumP / kRuns));
        EXPECT_NEAR(sdG / stated, 1, 0.2) << pairs << " pairs";
        EXPECT_NEAR(sdP / (stated * 180 / std::numbers::pi / (20 / std::numbers::ln10)), 1, 0.2) << pairs << " pairs";
    }
}

// Noise that the derivative term lifts toward 500 Hz (the encoder's noise differenced, 30 times):
// at a low tone little of it reaches the tone's bin, and the stated error follows what does, not
// the residual's whole power.
TEST(QuickSweepFit, StatedErrorFollowsTheNoiseBesideTheTone) {
    constexpr int kRuns = 200, kPairs = 500;
    const double hz = 12.3;
    double sum = 0, sum2 = 0, stated = 0;
    for (int seed = 1; seed <= kRuns; ++seed) {
        std::mt19937 gen(static_cast<unsigned>(seed));
        std::normal_distribution<double> n(0, 1);
        std::vector<int16_t> words;
        double last = n(gen);
        for (int i = 0; i < kPairs; ++i) {
            const double t = 2 * std::numbers::pi * hz * i / 1000.0, now = n(gen);
            words.push_back(static_cast<int16_t>(std::lround(3000 * std::cos(t))));
            words.push_back(static_cast<int16_t>(std::lround(20 * std::cos(t) + 30 * (now - last))));
            last = now;
        }
        const auto e = FitTone(words, 0, kPairs, hz, false);
        ASSERT_TRUE(e);
        sum += e->phaseDeg;
        sum2 += e->phaseDeg * e->phaseDeg;
        stated += e->PhaseErrorDeg() / kRuns;
    }
    const double spread = std::sqrt(sum2 / kRuns - (sum / kRuns) * (sum / kRuns));
    EXPECT_NEAR(spread / stated, 1, 0.25) << "stated " << stated << " deg, spread " << spread << " deg";
}

ToneEstimate Estimate(double gainDb, double phaseDeg, double relativeError, int pairs = 100) {
    ToneEstimate e;
    e.gainDb = gainDb;
    e.phaseDeg = phaseDeg;
    e.amplitudeA = e.amplitudeB = 100;
    e.relativeError = relativeError;
    e.pairs = pairs;
    return e;
}

TEST(QuickSweepSettle, ConsecutiveStretchesAgreeWithinTheAimAndTheirNoise) {
    struct Case {
        const char* what;
        ToneEstimate earlier, later;
        bool settled;
    } const cases[] = {
        {"the same", Estimate(3, 40, 1e-4), Estimate(3, 40, 1e-4), true},
        {"0.09 dB apart", Estimate(3, 40, 1e-4), Estimate(3.09, 40, 1e-4), true},
        {"0.3 dB apart, precise", Estimate(3, 40, 1e-4), Estimate(3.3, 40, 1e-4), false},
        {"2 degrees apart, precise", Estimate(3, 40, 1e-4), Estimate(3, 42, 1e-4), false},
        {"0.3 dB apart within their noise", Estimate(3, 40, 0.02), Estimate(3.3, 40, 0.02), true},
        {"across the turn", Estimate(3, 179.8, 1e-4), Estimate(3, -179.9, 1e-4), true},
        {"a turn and 2 degrees", Estimate(3, 179, 1e-4), Estimate(3, -179, 1e-4), false},
    };
    for (const Case& c : cases) EXPECT_EQ(Settled(c.earlier, c.later), c.settled) << c.what;
}

// A response still ringing from the injection's start: its first stretches disagree, and once the
// ringing has died away two consecutive ones agree and hold the tone.
TEST(QuickSweepSettle, ARingingStartSettlesOnceTheRingingIsGone) {
    const double hz = 120;
    const int block = SettleBlockPairs(hz);
    const auto words = Recording(40 * block, hz, 2000, 30, 1000, 0, 1, 1500, 30);
    std::optional<ToneEstimate> previous;
    int settledAt = -1;
    for (int k = 0; k < 40 && settledAt < 0; ++k) {
        const auto e = FitTone(words, k * block, block, hz, false);
        ASSERT_TRUE(e);
        if (previous && Settled(*previous, *e)) {
            settledAt = k;
            EXPECT_NEAR(e->gainDb, 20 * std::log10(2.0), 0.15);
            EXPECT_NEAR(e->phaseDeg, 30, 1);
        }
        previous = e;
    }
    EXPECT_GT(settledAt, 2) << "the ringing stretches disagree";
    EXPECT_LT(settledAt, 12) << "settled once e^(-t/30 ms) is small";
}

TEST(QuickSweepSettle, AStretchIsOnePeriodAndNotTooShort) {
    EXPECT_EQ(SettleBlockPairs(1), 1000);
    EXPECT_EQ(SettleBlockPairs(3.3), 304);
    EXPECT_EQ(SettleBlockPairs(400), kMinSettleBlockPairs);
}

TEST(QuickSweepStop, RecordsWhatTheStandardErrorNeedsWithinTheCap) {
    // The aim: 0.6 degrees is the stricter of the two (0.0105 relative against 0.0115).
    const double aim = 0.6 * std::numbers::pi / 180;
    EXPECT_TRUE(PreciseEnough(Estimate(0, 0, aim * 0.99)));
    EXPECT_FALSE(PreciseEnough(Estimate(0, 0, aim * 1.01)));
    EXPECT_EQ(PairsStillNeeded(Estimate(0, 0, aim / 2), 100, 20, 2000), 0) << "precise enough";
    // 1.5 times the aim from 100 pairs: 2.25 times the pairs, and a fifth more.
    EXPECT_NEAR(PairsStillNeeded(Estimate(0, 0, 1.5 * aim), 100, 20, 2000), 170, 1);
    EXPECT_EQ(PairsStillNeeded(Estimate(0, 0, 10 * aim), 100, 20, 2000), 300) << "three times as much at most";
    EXPECT_EQ(PairsStillNeeded(Estimate(0, 0, 2 * aim), 100, 20, 300), 200) << "no more than the cap";
    EXPECT_EQ(PairsStillNeeded(Estimate(0, 0, 2 * aim), 300, 20, 300), 0) << "the cap is reached";
    EXPECT_EQ(PairsStillNeeded(Estimate(0, 0, aim * 1.01), 100, 50, 2000), 50) << "at least a stretch";
}

TEST(QuickSweepStop, StretchesCombineByTheirLength) {
    ToneCombination c;
    EXPECT_TRUE(c.Empty());
    c.Add(Estimate(1, 179, 0.01, 100));
    c.Add(Estimate(2, -177, 0.02, 300));
    const ToneEstimate e = c.Combined();
    EXPECT_NEAR(e.gainDb, (1 * 100 + 2 * 300) / 400.0, 1e-9);
    EXPECT_NEAR(e.phaseDeg, (179 * 100 + 183 * 300) / 400.0, 1e-9) << "in the turn of the first";
    EXPECT_NEAR(e.relativeError, 1 / std::sqrt(1e4 + 2500), 1e-12) << "the errors stated together";
    EXPECT_EQ(c.Pairs(), 400);
}

}  // namespace
}  // namespace kestrin
