#pragma once
// The open-loop (or plant) frequency response measurement without the drive: the disturbance
// table of one frequency, the trace length, the single-frequency analysis of a recording, the
// mean over repeats, the characteristic and quality file lines and the messages and statuses of
// its failures.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "measurement/injection_rate.h"

namespace kestrin {

inline constexpr int kDisturbanceSamples = 1024;
inline constexpr int kMaxTracePairs = 2048;
// The analysis takes the recording as this many pairs per second, whatever the injection rate.
inline constexpr double kTracePairsPerSecond = 1000.0;
// The fixed timing's wait between switching the injection on and recording.
inline constexpr int kSettleWaitMs = 200;

// The table and what the drive is told for one frequency of the list.
struct Disturbance {
    InjectionRate rate;
    int count = 0;              // samples of the table the drive plays, whole periods
    double effectiveHz = 0;     // the frequency those periods make
    std::array<int16_t, kDisturbanceSamples> table{};
};

// Nothing for a non-positive frequency, an amplitude of 0 (after cutting the fraction) or a
// count below 1: the table cannot be made.
std::optional<Disturbance> MakeDisturbance(double hz, double amplitude);

// Sample pairs recorded per repeat (M) for a count at an injection rate.
int TracePairs(int count, double samplesPerSecond);

// One recording analysed at its frequency: channel A against channel B.
struct ToneResult {
    double gainDb = 0;
    double phaseDeg = 0;    // phase A - phase B, less 180 for the open loop; not brought into range
    double amplitudeA = 0;  // of the tone in each channel
    double amplitudeB = 0;
    double snrDb = 0;       // the weaker channel: the tone's power over the rest of its spectrum and the rounding
};

// The signal-to-noise figure of one channel of `pairs` samples: the tone's power (amplitude² / 2)
// over the power of the rest, with the rounding to whole counts added as RoundingNoisePower. 0 for
// a channel without tone.
double ToneSnrDb(double tonePower, double restPower, int pairs);
// What the rounding to whole counts may put into the tone's bin of `pairs` samples, as broadband
// power per sample; `restPower` (the rest besides the tone) tells how much noise dithers it.
double RoundingNoisePower(double restPower, int pairs);

// Analyses `pairs` pairs (word 2i channel A, 2i + 1 channel B). Nothing when the tone falls on
// 0 Hz or 500 Hz of the 1 kHz recording (its bin has no phase there) or a channel holds no tone:
// such a point has no finite gain and phase.
std::optional<ToneResult> AnalyseTone(std::span<const int16_t> words, int pairs, double hz, bool openLoop);

// `deg` moved by whole turns into the turn around `reference`.
double PhaseInTurnOf(double deg, double reference);

// The repeats of one frequency: sums of gain and phase, divided by the repeat argument itself;
// each phase is brought into the turn of the first repeat's before it is added.
class ToneAverage {
public:
    void Add(const ToneResult& r);
    // Gain and phase means (the phase brought into range once), amplitudes and the worst
    // signal-to-noise figure over the repeats added.
    ToneResult Mean(double repeats) const;

private:
    ToneResult sum_;
    double firstPhase_ = 0;
    int added_ = 0;
    double worstSnr_ = 0;
};

// The repeat argument gives at least one recording.
bool RepeatsValid(double repeats);

// Characteristic files: label of line 1 and the file names in the graph folder.
std::string_view CharacteristicLabel(bool plant);
const char* GainFileName(bool plant);
const char* PhaseFileName(bool plant);
// Quality file: "#PLANT" or "#Openloop", "#Reso", a column heading and the rule, then per point
// frequency, the two amplitudes and the signal-to-noise figure; CR LF line ends. The plant's file
// adds the motor's peak speed at the tone (counts/s, from the position amplitude): a drive's
// commutation angle lags the rotor by a time, so a fast swing loses torque and bends the point.
const char* QualityFileName(bool plant);
std::string QualityFileHeader(bool plant, int points);
std::string QualityFileLine(double hz, const ToneResult& mean, bool plant);

// Message-channel lines of the measurement.
inline constexpr const char* kListHeading = "外乱周波数 モード サンプリング周期";
inline constexpr const char* kMeasurementEnd = "オープンループ測定を終了しました。";
inline constexpr const char* kServoOffMessage = "サーボが切れています。";
inline constexpr const char* kRepeatsRefused = "繰り返し回数が1未満のため測定しません。";
inline constexpr const char* kTimingRefused = "測定の速さ（第8引数）は0か1です。測定しません。";
// "%fHz : %d : %f": frequency, trace mode, injection rate.
std::string FrequencyLine(double hz, const InjectionRate& rate);
// Why a frequency is left out of the files: its tone lands on 0 Hz or 500 Hz of the 1 kHz
// recording, a recording did not arrive whole, or the drive recorded no tone.
enum class LeftOutCause { EdgeBin, TransferFailed, NoData };
std::string LeftOutLine(double hz, LeftOutCause cause = LeftOutCause::EdgeBin);
// The tone of `hz` falls on bin 0 or bin M/2 of `pairs` pairs, where it has no phase.
bool ToneOnEdgeBin(int pairs, double hz);
// The drive stayed busy past the idle wait's limit; the sweep goes on with the next frequency.
std::string IdleGaveUpLine(double hz);

// The failures of the measurement with their message and the status they leave.
enum class OpenLoopFailure { NoMemory, GainFile, PhaseFile, BadList, NoTable, Transfer };
struct FailureRow {
    const char* message;
    int status;  // the measurement's status afterwards; kStatusUnchanged keeps it
};
inline constexpr int kStatusUnchanged = -1;
const FailureRow& OpenLoopFailureRow(OpenLoopFailure failure);
// The status a bad servo status byte leaves: the byte as a signed 8-bit number.
int ServoOffStatus(uint8_t systemStatus);

}  // namespace kestrin
