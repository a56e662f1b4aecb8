#pragma once
// The trace files of a position or velocity step trace: a header and one line per sample pair
// (value, error) with their sum, the reference; CR LF line ends.
#include <cstdint>
#include <span>
#include <string>

namespace kestrin {

enum class TraceKind { Position, Velocity };

// "trace_pos.txt" or "trace_vel.txt" in the graph folder.
const char* TraceFileName(TraceKind kind);
// "position" or "velocity", as the messages name the kind.
const char* TraceKindName(TraceKind kind);

// `words` holds `length` pairs. A velocity file shows each value divided by the sample period
// `ts` (seconds), truncated toward zero.
std::string FormatTraceFile(TraceKind kind, int target, std::span<const int16_t> words, int length, double ts);

// "trace_%s excuted.." and "==>trace_%s completed".
std::string TraceStartLine(TraceKind kind);
std::string TraceEndLine(TraceKind kind);

}  // namespace kestrin
