#pragma once
// The injection signal a sequence loads into a drive: the frequency fitted to whole periods at
// the drive's sample period, the table of samples and the two dump files.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrin {

inline constexpr int kInjectionTableSamples = 1024;
inline constexpr uint32_t kInjectionTableAddress = 0xFFB1C0;
inline constexpr const char* kInjectionFailed = "サイン波形データ作成失敗";

struct InjectionFit {
    int periods = 0;        // k, the whole periods the table spans
    double samples = 0;     // N = k / (f Ts)
    double frequency = 0;   // f' = k / ((N + 0.5) Ts)
};

// The first k of 1..29 whose k periods take more than 100 samples. Nothing when none does, or
// when f × Ts is not positive (no period count exists then either).
std::optional<InjectionFit> FitInjectionFrequency(double hz, double ts);

// The samples of the fitted periods, from t = 0 in steps of Ts while t < k / f'. Nothing when
// they would not fit the 1024 samples of the table.
std::optional<std::vector<int16_t>> BuildInjectionTable(const InjectionFit& fit, double amplitude, double ts);

// "graph/writeinj.txt": the header and one line per sample (drive address, the sample with its
// bytes exchanged); CR LF line ends.
std::string WriteInjectionDump(const InjectionFit& fit, double ts, double amplitude, std::span<const int16_t> table);
// "graph/readinj.txt": its header line and the line of a byte read back.
std::string ReadInjectionDumpHeader();
std::string ReadInjectionDumpLine(int index, uint8_t value);

inline uint32_t InjectionSampleAddress(int index) { return kInjectionTableAddress + 2 * static_cast<uint32_t>(index); }

}  // namespace kestrin
