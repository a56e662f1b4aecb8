#pragma once
// The trace files of a position or velocity step trace: a header and one line per sample pair
// (value, error) with their sum, the reference; CR LF line ends.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrin {

enum class TraceKind { Position, Velocity };

// "trace_pos.txt" or "trace_vel.txt" in the graph folder.
const char* TraceFileName(TraceKind kind);
// "position" or "velocity", as the messages name the kind.
const char* TraceKindName(TraceKind kind);

// The header names the `length` pairs asked for; a data line follows for every whole pair of
// `words` (fewer than `length` when the drive sent only part of its recording, so the file ends
// after the last pair that arrived). A velocity file shows each value divided by the sample period
// `ts` (seconds), truncated toward zero.
std::string FormatTraceFile(TraceKind kind, int target, std::span<const int16_t> words, int length, double ts);

// "trace_%s excuted.." and "==>trace_%s completed".
std::string TraceStartLine(TraceKind kind);
std::string TraceEndLine(TraceKind kind);
// "==>trace_%s 中止: " and the cause: what a failed trace posts instead of its completion.
std::string TraceFailedLine(TraceKind kind, const std::string& cause);

// Causes of a failed trace.
inline constexpr const char* kTraceNoAnswer = "ドライブが応答しません。";
inline constexpr const char* kTraceBadLength = "トレース長が範囲外です。";
inline constexpr const char* kTraceUnfinished = "ドライブがトレースの記録を終えていません。";
// Pairs received, pairs asked for.
std::string TraceShortCause(int received, int length);

// A trace file read back: its kind, target, the length its header names and the three columns
// per sample.
struct TraceData {
    TraceKind kind = TraceKind::Position;
    int target = 0;
    int length = 0;
    std::vector<double> value, error, reference;
    bool cut = false;  // the file ended inside a line (its writer was cut off); that line is left out
};

// Nothing when the file cannot be read or its first line names no kind.
std::optional<TraceData> ReadTraceFile(const std::filesystem::path& path);

// The sample at which the step was commanded (StepStart of the reference).
size_t TraceStepStart(const TraceData& trace);

}  // namespace kestrin
