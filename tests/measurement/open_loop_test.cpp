/*
 * Exercises the open-loop and plant sweep pieces: the disturbance table played into the drive, the
 * analysis of recorded channel pairs into gain, phase and a quality figure, the averaging of
 * repeats, and the text each sweep writes. Recording interleaves channel A and B words at 1000
 * pairs per second, the layout AnalyseTone reads along with a pair count and a frequency.
 * AnalyseTone's last flag, true for the open loop, moves the phase 180 degrees below the plant's.
 * Failure rows, servo status bits and the time-left estimate close the file.
 */
#include "measurement/open_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "design/characteristic_file.h"
#include "measurement/measurement_words.h"
#include "measurement/servo_status.h"

namespace kestrin {
namespace {

// M pairs of two tones at `hz` sampled at 1 kHz: channel A amplitude a, phase pa (degrees), plus
// an offset; channel B amplitude b, phase pb.
std::vector<int16_t> Recording(int pairs, double hz, double a, double pa, double b, double pb, double offset = 0) {
    std::vector<int16_t> words;
    for (int i = 0; i < pairs; ++i) {
        // t advances by 2π hz / 1000 each pair. The offset goes on A only, so the analysis has to
        // remove it to get A's amplitude.
        const double t = 2 * std::numbers::pi * hz * i / 1000.0;
        words.push_back(static_cast<int16_t>(std::lround(offset + a * std::cos(t + pa * std::numbers::pi / 180))));
        words.push_back(static_cast<int16_t>(std::lround(b * std::cos(t + pb * std::numbers::pi / 180))));
    }
    return words;
}

TEST(OpenLoopTable, HundredHertzPlaysAThousandSamplesAtTenKilohertz) {
    // The amplitude 500.7 is cut to 500. At 10 kHz a 100 Hz period is 100 samples, so the 1000
    // played samples hold exactly 10 periods and the effective frequency stays 100 Hz.
    const auto d = MakeDisturbance(100, 500.7);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->rate.samplesPerSecond, 10000.0);
    EXPECT_EQ(d->rate.traceMode, 6);
    EXPECT_EQ(d->count, 1000);
    EXPECT_DOUBLE_EQ(d->effectiveHz, 100);
    EXPECT_EQ(TracePairs(d->count, d->rate.samplesPerSecond), 2000);
    // Sample i is a sin(i w) with w = x 2π / 1024, x = 10.24 periods in the table.
    const double w = 10.24 * 6.28318530717958 / 1024;
    for (int i : {0, 25, 300, 1023}) EXPECT_EQ(d->table[i], std::lround(500 * std::sin(i * w))) << i;
}

TEST(OpenLoopTable, ThreeHundredHertzLosesASampleToRounding) {
    // At 10 kHz a 300 Hz period is 33.3 samples. 999 samples give 30 whole periods, and 30 × 10000
    // / 999 = 300.3003 Hz, which %lf prints to six places.
    const auto d = MakeDisturbance(300, 100);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->count, 999);
    EXPECT_NEAR(d->effectiveHz, 300.3003003, 1e-6);
    char text[32];
    std::snprintf(text, sizeof text, "%lf", d->effectiveHz);
    EXPECT_STREQ(text, "300.300300");
}

TEST(OpenLoopTable, TenHertzAndBelowPlayAtOneKilohertz) {
    const auto five = MakeDisturbance(5, 100);
    ASSERT_TRUE(five);
    EXPECT_EQ(five->rate.traceMode, 5);
    EXPECT_EQ(five->count, 1000);
    EXPECT_DOUBLE_EQ(five->effectiveHz, 5);
    EXPECT_EQ(TracePairs(five->count, five->rate.samplesPerSecond), 2000);
    // 10 Hz still uses the 1 kHz mode 5; any frequency above it switches to the 10 kHz mode 6.
    EXPECT_EQ(MakeDisturbance(10, 100)->rate.traceMode, 5);
    EXPECT_EQ(MakeDisturbance(10.001, 100)->rate.traceMode, 6);
    EXPECT_EQ(TracePairs(11, 10000), 23) << "rounding makes 2 count + 1 for some counts";
}

TEST(OpenLoopTable, NoTableForNothingToPlay) {
    EXPECT_FALSE(MakeDisturbance(100, 0.9)) << "the amplitude's fraction is cut";
    EXPECT_FALSE(MakeDisturbance(0, 100));
    EXPECT_FALSE(MakeDisturbance(-5, 100));
    EXPECT_FALSE(MakeDisturbance(0.5, 100)) << "no whole period in 1024 samples at 1 kHz";
}

TEST(ToneAnalysis, GainAndPhaseOfAAgainstB) {
    // A is 200 counts at 30° and B is 100 counts at -20°. That gives a gain of 20 log10(2) ≈ 6.02
    // dB and a phase of 30 - (-20) = 50°, with the 1234 offset removed. The open-loop flag turns
    // 50° into -130°.
    const auto words = Recording(2000, 100, 200, 30, 100, -20, 1234);
    const auto plant = AnalyseTone(words, 2000, 100, false);
    ASSERT_TRUE(plant);
    EXPECT_NEAR(plant->gainDb, 20 * std::log10(2.0), 0.01);
    EXPECT_NEAR(plant->phaseDeg, 50, 0.1);
    EXPECT_NEAR(plant->amplitudeA, 200, 0.1);
    EXPECT_NEAR(plant->amplitudeB, 100, 0.1);
    const auto open = AnalyseTone(words, 2000, 100, true);
    EXPECT_NEAR(open->phaseDeg, -130, 0.1);
    const auto inPhase = AnalyseTone(Recording(2000, 50, 100, 0, 100, 0), 2000, 50, true);
    EXPECT_NEAR(inPhase->phaseDeg, -180, 0.1) << "the open loop of channels in phase";
}

TEST(ToneAnalysis, ATonelessPointIsLeftOut) {
    const std::vector<int16_t> constant(2 * 1000, 7);
    EXPECT_FALSE(AnalyseTone(constant, 1000, 100, false));
    const auto nyquist = Recording(2000, 500, 100, 30, 100, 0);
    // With 2000 pairs each bin is 0.5 Hz wide. So 500 Hz lands on bin 1000, which is M/2, and 1000
    // Hz on bin 2000, which wraps to bin 0. 999.9 Hz is bin 1999.8 and rounds to the same bin,
    // while 499 Hz is bin 998 and is kept.
    EXPECT_FALSE(AnalyseTone(nyquist, 2000, 500, false)) << "500 Hz: the bin has no phase";
    const auto dc = Recording(2000, 1000, 100, 30, 100, 0);
    EXPECT_FALSE(AnalyseTone(dc, 2000, 1000, false)) << "1000 Hz: the bin is the mean, taken away";
    EXPECT_FALSE(AnalyseTone(dc, 2000, 999.9, false)) << "rounds onto that bin";
    EXPECT_TRUE(AnalyseTone(Recording(2000, 499, 100, 30, 100, 0), 2000, 499, false));
}

TEST(ToneAnalysis, TheQualityFigureFallsWithNoise) {
    const auto clean = AnalyseTone(Recording(2000, 100, 20000, 0, 20000, 0), 2000, 100, false);
    EXPECT_GT(clean->snrDb, 60);
    auto noisy = Recording(2000, 100, 20, 0, 20000, 0);
    // A 20-count tone sits under a +15, -15, -15 pattern that repeats every three pairs; the
    // figure must land between -10 and 10 dB.
    for (size_t i = 0; i < noisy.size(); i += 2) noisy[i] = static_cast<int16_t>(noisy[i] + (i % 6 == 0 ? 15 : -15));
    const auto poor = AnalyseTone(noisy, 2000, 100, false);
    EXPECT_LT(poor->snrDb, 10);
    EXPECT_GT(poor->snrDb, -10);
}

// A noise-free tone of a few counts, rounded to whole counts, is off its true gain and phase by
// an error that repeats with it (its spectrum holds little else), so the rest of the spectrum
// cannot tell. The figure counts the rounding and reads below 0 dB wherever the point is off by
// more than 0.5 dB or 3°; noise that dithers the rounding takes that weight off again.
TEST(ToneAnalysis, TheQualityFigureCountsTheRoundingOfAWeakTone) {
    int offBeyondTolerance = 0;
    for (double a : {0.6, 1.2, 2.5, 4.0, 7.0, 12.0, 40.0, 2000.0}) {
        for (double hz : {400.0, 123.0, 333.0}) {
            // Eight amplitudes at three frequencies are checked against a 3000-count B, with each
            // A on a 0.3-count offset.
            const auto words = Recording(2000, hz, a, 20, 3000, 0, 0.3);
            const auto tone = AnalyseTone(words, 2000, hz, false);
            if (!tone) {
                EXPECT_LT(a, 1) << "only a tone rounded away entirely has none";
                ++offBeyondTolerance;
                continue;
            }
            const double gainError = std::abs(tone->gainDb - 20 * std::log10(a / 3000));
            const double phaseError = std::abs(tone->phaseDeg - 20);
            const bool off = gainError > 0.5 || phaseError > 3;
            offBeyondTolerance += off;
            if (off) {
                EXPECT_LT(tone->snrDb, 0) << a << " counts at " << hz << " Hz";
            }
            if (a >= 40) {
                EXPECT_GT(tone->snrDb, 5) << a << " counts at " << hz << " Hz";
            }
        }
    }
    EXPECT_GE(offBeyondTolerance, 3) << "the cases hold points the rounding puts off";
    // One count RMS of noise besides the rounding: the figure is the noise's alone.
    EXPECT_NEAR(ToneSnrDb(8, 1 + 1.0 / 12, 2000), 10 * std::log10(8 / (1 + 1.0 / 12)), 1e-6);
    EXPECT_NEAR(ToneSnrDb(8, 1.0 / 12, 2000), 10 * std::log10(8 / (1.0 / 12 + 2000 / 24.0)), 1e-6);
    EXPECT_EQ(ToneSnrDb(0, 1, 2000), 0) << "no tone";
}

TEST(ToneAverage, PhasesAreAveragedInTheTurnOfTheFirstRepeat) {
    ToneAverage average;
    // The third field is amplitude A and the last is the SNR. -170 is taken as 190 so it sits near
    // the first repeat's 170, which averages to 180. Gain and amplitude are plain means, and the
    // SNR is the lower of the two.
    average.Add({1, 170, 10, 20, 30});
    average.Add({3, -170, 30, 40, 20});
    const ToneResult mean = average.Mean(2);
    EXPECT_DOUBLE_EQ(mean.gainDb, 2);
    EXPECT_DOUBLE_EQ(mean.phaseDeg, 180) << "170 and 190, not 170 and -170";
    EXPECT_DOUBLE_EQ(mean.amplitudeA, 20);
    EXPECT_DOUBLE_EQ(mean.snrDb, 20) << "the worst repeat";
    ToneAverage low;
    low.Add({0, -190, 1, 1, 0});
    // A lone -190 comes back as 170.
    EXPECT_DOUBLE_EQ(low.Mean(1).phaseDeg, 170);
    ToneAverage fractional;
    fractional.Add({10, 0, 1, 1, 0});
    fractional.Add({10, 0, 1, 1, 0});
    // The gains sum to 20, and Mean(2.5) gives 8 even though only two repeats were added.
    EXPECT_DOUBLE_EQ(fractional.Mean(2.5).gainDb, 8) << "the sums are divided by the argument itself";
}

// Repeats of one tone whose phase differences land in different turns (the analysis does not
// unwrap them) average to the phase of one repeat; identical repeats give exactly their phase.
TEST(ToneAverage, RepeatsInDifferentTurnsAverageToOneRepeatsPhase) {
    struct Case {
        std::vector<double> phases;
        double mean;
    };
    // Each repeat is moved by whole turns next to the first one. So -186.4, 173.6 and 533.6 all
    // become -186.4, which is reported as 173.6, and 179 and -179 become 179 and 181, which
    // average to 180.
    const Case cases[] = {
        {{173.6, 173.6 - 360, 173.6}, 173.6},
        {{-186.4, 173.6, -186.4 + 720}, 173.6},
        {{-350, 10, 370}, 10},
        {{-37.25, -37.25, -37.25}, -37.25},
        {{-200, -200}, 160},
        {{179, -179}, 180},
    };
    for (const Case& c : cases) {
        ToneAverage average;
        for (double p : c.phases) average.Add({0, p, 1, 1, 0});
        const double mean = average.Mean(static_cast<double>(c.phases.size())).phaseDeg;
        EXPECT_NEAR(mean, c.mean, 1e-9) << c.phases.front();
    }
    ToneAverage same;
    for (int r = 0; r < 3; ++r) same.Add({0, -100.1, 1, 1, 0});
    EXPECT_EQ(same.Mean(3).phaseDeg, (-100.1 + -100.1 + -100.1) / 3) << "bit for bit";
}

// Only a tone on bin 0 or bin M/2 is blamed on the 1 kHz recording; a point left out for any other
// reason names its own cause.
TEST(OpenLoopLeftOut, EdgeBinsAreTheOnlyAliasCause) {
    struct Case {
        int pairs;
        double hz;
        bool edge;
    } const cases[] = {{2000, 500, true}, {2000, 1000, true}, {2000, 0.1, true}, {2000, 499, false}, {2000, 100, false}};
    // 0.1 Hz at 2000 pairs is bin 0.2, whose nearest bin is 0, so it counts as an edge like 500 Hz
    // and 1000 Hz.
    for (const Case& c : cases) EXPECT_EQ(ToneOnEdgeBin(c.pairs, c.hz), c.edge) << c.hz << " Hz";
    EXPECT_EQ(LeftOutLine(100, LeftOutCause::TransferFailed), "100.000000Hz : 記録の転送に失敗したため除外しました。");
    EXPECT_EQ(LeftOutLine(100, LeftOutCause::NoData), "100.000000Hz : ドライブから記録が届かないため除外しました。");
    // LeftOutLine with no cause gives the alias line. Every line starts with the frequency to six
    // places and " : ".
    EXPECT_EQ(LeftOutLine(500), "500.000000Hz : 1kHzの記録では0Hzか500Hzに重なるため除外しました。");
    // A recording of zeros off the edge bins has no tone: left out, but not for the alias.
    const std::vector<int16_t> silent(2 * 2000, 0);
    EXPECT_FALSE(AnalyseTone(silent, 2000, 100, true).has_value());
    EXPECT_FALSE(ToneOnEdgeBin(2000, 100));
}

TEST(OpenLoopFiles, NamesLabelsAndQualityLines) {
    EXPECT_STREQ(GainFileName(true), "plant_gain.txt");
    EXPECT_STREQ(PhaseFileName(false), "open_phase.txt");
    EXPECT_EQ(CharacteristicLabel(false), "#Openloop");
    EXPECT_STREQ(QualityFileName(false), "open_quality.txt");
    EXPECT_EQ(QualityFileHeader(false, 20),
              "#Openloop\r\n#Reso\t20\r\n#Freq\tAmpA\tAmpB\tSNR[dB]\r\n#--------------------------------\r\n");
    EXPECT_EQ(QualityFileLine(100, {0, 0, 12.5, 3, 41.25}, false), "100.000000\t12.500000\t3.000000\t41.250000\r\n");
    // The plant's file adds the motor's peak speed: 2π f times the position amplitude.
    EXPECT_EQ(QualityFileHeader(true, 20), "#PLANT\r\n#Reso\t20\r\n#Freq\tAmpA\tAmpB\tSNR[dB]\tSpeed[cnt/s]\r\n"
                                           "#--------------------------------\r\n");
    // The speed column is 2π × 100 × 12.5 = 7853.981634, taken from the third field, amplitude A.
    EXPECT_EQ(QualityFileLine(100, {0, 0, 12.5, 3, 41.25}, true),
              "100.000000\t12.500000\t3.000000\t41.250000\t7853.981634\r\n");
    // The frequency line shows trace mode 6 and the 10 kHz rate that InjectionRateFor picks for
    // 100 Hz.
    EXPECT_EQ(FrequencyLine(100, InjectionRateFor(100)), "100.000000Hz : 6 : 10000.000000");
    EXPECT_EQ(LeftOutLine(500).rfind("500.000000Hz : ", 0), 0u);
    // Fewer than one repeat is refused; one repeat is enough.
    EXPECT_FALSE(RepeatsValid(0.5));
    EXPECT_TRUE(RepeatsValid(1));
}

TEST(OpenLoopFiles, ALineCarriesTheEffectiveFrequencyInDoublePrecision) {
    const auto d = MakeDisturbance(300, 100);
    const std::string file = CharacteristicFileHeader(CharacteristicLabel(true), "Gain", 20) +
                             CharacteristicFileLine(d->effectiveHz, -3.521744);
    EXPECT_EQ(file, "#PLANT\r\n#Reso\t20\r\n#Freq\tGain\r\n#--------------------------------\r\n"
                    "300.300300\t-3.521744\r\n");
}

TEST(OpenLoopFiles, EveryFailureHasItsMessageAndStatus) {
    // NoTable is the only row that leaves the status as it was. The two file errors share status
    // 3, and the list and transfer errors share status 4.
    struct Row { OpenLoopFailure failure; const char* message; int status; };
    const Row rows[] = {
        {OpenLoopFailure::NoMemory, "使用可能なメモリ領域が十分ではありません。", 2},
        {OpenLoopFailure::GainFile, "Error : Failed open 'gain' file", 3},
        {OpenLoopFailure::PhaseFile, "Error : Failed open 'phase'file", 3},
        {OpenLoopFailure::BadList, "外乱データの周波数を算出する際にエラーが発生しました。", 4},
        {OpenLoopFailure::NoTable, "外乱データの生成に失敗しました。", kStatusUnchanged},
        {OpenLoopFailure::Transfer, "外乱データの転送に失敗しました。", 4},
    };
    for (const Row& r : rows) {
        EXPECT_STREQ(OpenLoopFailureRow(r.failure).message, r.message);
        EXPECT_EQ(OpenLoopFailureRow(r.failure).status, r.status) << r.message;
    }
}

TEST(ServoStatus, GoodMeansServoOnAndNoFault) {
    // Bit 0x04 must be set, and bits 0x80, 0x20, 0x10 and 0x08 must be clear. 0x47 shows that bits
    // 0x40, 0x02 and 0x01 are ignored.
    EXPECT_TRUE(ServoStatusGood(0x04));
    EXPECT_TRUE(ServoStatusGood(0x47)) << "other bits do not count";
    for (uint8_t bad : {0x00, 0x84, 0x24, 0x14, 0x0C}) EXPECT_FALSE(ServoStatusGood(bad)) << int(bad);
    // The byte is read as signed 8-bit, so 0x88 is 136, which becomes -120, while 0x08 stays 8.
    EXPECT_EQ(ServoOffStatus(0x88), -120);
    EXPECT_EQ(ServoOffStatus(0x08), 8);
}

}  // namespace
}  // namespace kestrin

namespace kestrin {
namespace {

TEST(SweepProgress, TimeLeftFromThePointsDone) {
    const struct {
        int done, count;
        double elapsed, left;
    } cases[] = {{0, 20, 0.0, -1}, {0, 20, 5.0, -1}, {5, 20, 10.0, 30.0}, {20, 20, 40.0, 0.0}};
    // With no points done there is no estimate (-1). Otherwise the time per finished point is
    // multiplied by the points left: 10 s / 5 × 15 = 30 s.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(SweepSecondsLeft(c.done, c.count, c.elapsed), c.left) << c.done;
}

}  // namespace
}  // namespace kestrin
