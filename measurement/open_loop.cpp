#include "measurement/open_loop.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <limits>

#include "design/biquad.h"
#include "design/characteristic_file.h"
#include "measurement/sample_rounding.h"

namespace kestrin {
namespace {

constexpr double kTwoPi = 6.28318530717958;
constexpr double kDegrees = 57.29577951308238;
// Signal-to-noise figure of a recording that holds nothing but its tone.
constexpr double kCleanSnrDb = 120.0;

struct Bin {
    double re = 0, im = 0;
    double snrDb = 0;
    double Amplitude() const { return std::sqrt(re * re + im * im); }
};

// One DFT bin of a channel with its mean removed, scaled by 2 / M, and the tone's power against
// the rest of the channel's variance.
Bin AnalyseChannel(std::span<const int16_t> words, int channel, int pairs, double w) {
    double mean = 0;
    for (int i = 0; i < pairs; ++i) mean += words[2 * i + channel];
    mean /= pairs;
    Bin b;
    double variance = 0;
    for (int i = 0; i < pairs; ++i) {
        const double v = words[2 * i + channel] - mean;
        b.re += v * std::cos(i * w);
        b.im += v * -std::sin(i * w);
        variance += v * v;
    }
    b.re *= 2.0 / pairs;
    b.im *= 2.0 / pairs;
    const double tone = b.Amplitude() * b.Amplitude() / 2;
    b.snrDb = ToneSnrDb(tone, variance / pairs - tone, pairs);
    return b;
}

int ToneBin(int pairs, double hz) { return static_cast<int>(pairs * hz / kTracePairsPerSecond + 0.5); }

}  // namespace

// The recorded words are whole counts. Rounding a noise-free tone gives an error that repeats with
// the tone, so it is not spread over the spectrum like noise: up to all of its 1/12 count² lands in
// the tone's bin instead of 2/M of it. Counted as the broadband power that would put as much into
// the bin, it weighs M/2 times 1/12. Other noise of variance s² dithers the rounding, and the
// repeating part fades as exp(-2π² s²) (nothing of it is left at one count RMS).
double RoundingNoisePower(double restPower, int pairs) {
    constexpr double kStepPower = 1.0 / 12;
    const double dither = std::max(restPower - kStepPower, 0.0);
    return pairs / 2.0 * kStepPower * std::exp(-kTwoPi * kTwoPi / 2 * dither);
}

double ToneSnrDb(double tonePower, double restPower, int pairs) {
    if (!(tonePower > 0)) return 0;
    const double rest = std::max(restPower, tonePower * std::pow(10.0, -kCleanSnrDb / 10));
    return 10 * std::log10(tonePower / (rest + RoundingNoisePower(restPower, pairs)));
}

// Bin 0 (0 Hz) is taken away with the mean; bin M/2 (500 Hz) has no imaginary part.
bool ToneOnEdgeBin(int pairs, double hz) {
    const int k = ToneBin(pairs, hz);
    return k % pairs == 0 || 2 * k == pairs;
}

std::optional<Disturbance> MakeDisturbance(double hz, double amplitude) {
    const int a = TruncateToInt(amplitude);
    if (!(hz > 0) || a == 0) return std::nullopt;
    Disturbance d;
    d.rate = InjectionRateFor(hz);
    const double fs = d.rate.samplesPerSecond;
    const double x = kDisturbanceSamples / fs * hz;
    const double periods = std::floor(x);
    d.count = x == periods ? kDisturbanceSamples : TruncateToInt(periods / ((1.0 / fs) * hz));
    if (d.count < 1) return std::nullopt;
    const double w = x * kTwoPi / kDisturbanceSamples;
    for (int i = 0; i < kDisturbanceSamples; ++i) d.table[i] = RoundToSample(a * std::sin(i * w));
    d.effectiveHz = periods * (fs / d.count);
    return d;
}

int TracePairs(int count, double samplesPerSecond) {
    const double fs = samplesPerSecond;
    const int m = static_cast<int>(std::ceil((2048 / 1000.0) / (1024 / fs) * (count / fs) * 1000.0));
    assert(m <= kMaxTracePairs && "a table of at most 1024 samples fits the trace buffer");
    return m;
}

std::optional<ToneResult> AnalyseTone(std::span<const int16_t> words, int pairs, double hz, bool openLoop) {
    assert(pairs > 0 && words.size() >= 2 * static_cast<size_t>(pairs) && "a pair per sample");
    if (ToneOnEdgeBin(pairs, hz)) return std::nullopt;
    const int k = ToneBin(pairs, hz);
    const double w = kTwoPi * k / pairs;
    const Bin a = AnalyseChannel(words, 0, pairs, w);
    const Bin b = AnalyseChannel(words, 1, pairs, w);
    if (a.Amplitude() == 0 || b.Amplitude() == 0) return std::nullopt;
    ToneResult r;
    r.amplitudeA = a.Amplitude();
    r.amplitudeB = b.Amplitude();
    r.gainDb = 20 * std::log10(r.amplitudeA) - 20 * std::log10(r.amplitudeB);
    r.phaseDeg = std::atan2(a.im, a.re) * kDegrees - std::atan2(b.im, b.re) * kDegrees - (openLoop ? 180 : 0);
    r.snrDb = std::min(a.snrDb, b.snrDb);
    return r;
}

double PhaseInTurnOf(double deg, double reference) { return deg - 360.0 * std::round((deg - reference) / 360.0); }

void ToneAverage::Add(const ToneResult& r) {
    // Each recording's phase difference lies anywhere in (-540, 360); brought into the turn of the
    // first recording's, repeats that differ by whole turns do not average to nonsense.
    if (added_ == 0) firstPhase_ = r.phaseDeg;
    sum_.gainDb += r.gainDb;
    sum_.phaseDeg += PhaseInTurnOf(r.phaseDeg, firstPhase_);
    sum_.amplitudeA += r.amplitudeA;
    sum_.amplitudeB += r.amplitudeB;
    worstSnr_ = added_ == 0 ? r.snrDb : std::min(worstSnr_, r.snrDb);
    ++added_;
}

ToneResult ToneAverage::Mean(double repeats) const {
    assert(added_ > 0 && "a mean of at least one recording");
    ToneResult m;
    m.gainDb = sum_.gainDb / repeats;
    m.phaseDeg = FoldPhase(sum_.phaseDeg / repeats);
    m.amplitudeA = sum_.amplitudeA / added_;
    m.amplitudeB = sum_.amplitudeB / added_;
    m.snrDb = worstSnr_;
    return m;
}

bool RepeatsValid(double repeats) { return repeats >= 1; }

std::string_view CharacteristicLabel(bool plant) { return plant ? "#PLANT" : "#Openloop"; }
const char* GainFileName(bool plant) { return plant ? "plant_gain.txt" : "open_gain.txt"; }
const char* PhaseFileName(bool plant) { return plant ? "plant_phase.txt" : "open_phase.txt"; }
const char* QualityFileName(bool plant) { return plant ? "plant_quality.txt" : "open_quality.txt"; }

std::string QualityFileHeader(bool plant, int points) {
    std::string text(CharacteristicLabel(plant));
    char line[64];
    std::snprintf(line, sizeof line, "\r\n#Reso\t%d\r\n", points);
    text += line;
    text += plant ? "#Freq\tAmpA\tAmpB\tSNR[dB]\tSpeed[cnt/s]\r\n" : "#Freq\tAmpA\tAmpB\tSNR[dB]\r\n";
    text += "#--------------------------------\r\n";
    return text;
}

std::string QualityFileLine(double hz, const ToneResult& mean, bool plant) {
    char line[200];
    const int n = std::snprintf(line, sizeof line, "%lf\t%lf\t%lf\t%lf", hz, mean.amplitudeA, mean.amplitudeB, mean.snrDb);
    if (plant) std::snprintf(line + n, sizeof line - n, "\t%lf", kTwoPi * hz * mean.amplitudeA);
    return std::string(line) + "\r\n";
}

std::string FrequencyLine(double hz, const InjectionRate& rate) {
    char line[96];
    std::snprintf(line, sizeof line, "%fHz : %d : %f", hz, rate.traceMode, rate.samplesPerSecond);
    return line;
}

std::string LeftOutLine(double hz, LeftOutCause cause) {
    static const char* const kReasons[] = {
        "1kHzの記録では0Hzか500Hzに重なるため除外しました。",
        "記録の転送に失敗したため除外しました。",
        "ドライブから記録が届かないため除外しました。",
    };
    char line[192];
    std::snprintf(line, sizeof line, "%fHz : %s", hz, kReasons[static_cast<int>(cause)]);
    return line;
}

std::string IdleGaveUpLine(double hz) {
    char line[192];
    std::snprintf(line, sizeof line, "%fHz : ドライブが待ち時間内にアイドルになりませんでした。", hz);
    return line;
}

const FailureRow& OpenLoopFailureRow(OpenLoopFailure failure) {
    static const FailureRow rows[] = {
        {"使用可能なメモリ領域が十分ではありません。", 2},
        {"Error : Failed open 'gain' file", 3},
        {"Error : Failed open 'phase'file", 3},
        {"外乱データの周波数を算出する際にエラーが発生しました。", 4},
        {"外乱データの生成に失敗しました。", kStatusUnchanged},
        {"外乱データの転送に失敗しました。", 4},
    };
    return rows[static_cast<int>(failure)];
}

int ServoOffStatus(uint8_t systemStatus) { return static_cast<int8_t>(systemStatus); }

}  // namespace kestrin
