/*
 * Writes and reads the step-trace text files, and builds the message-channel lines that announce,
 * finish or abort a trace. FormatTraceFile turns the drive's interleaved value/error words into
 * numbered lines with their sum. ReadTraceFile parses such a file back into columns.
 * TraceStepStart then locates the commanded step in the reference column through StepStart.
 */
#include "measurement/trace_file.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "base/text_lines.h"
#include "measurement/step_metrics.h"

namespace kestrin {
namespace {

std::string Header(TraceKind kind, int target, int length) {
    const bool position = kind == TraceKind::Position;
    char text[256];
    std::snprintf(text, sizeof text,
                  "#%s\r\n#Target %s = %d\r\n#Trace  len = %d\r\n#n\t%s\r\n#------------------------------------\r\n",
                  position ? "POSITION" : "VELOCITY", position ? "pos" : "vel", target, length,
                  position ? "pos[cnt]\terr[cnt]\tref[cnt]" : "vel[cnt/s]\terr[cnt/s]\tref[cnt/s]");
    return text;
}

// The number after the "=" of a header line; 0 without one.
int NumberAfterEquals(const std::string& line) {
    const auto eq = line.find('=');
    // atoi skips the blank after "=", so "#Target pos = 12" gives 12.
    return eq == std::string::npos ? 0 : std::atoi(line.c_str() + eq + 1);
}

}  // namespace

const char* TraceFileName(TraceKind kind) { return kind == TraceKind::Position ? "trace_pos.txt" : "trace_vel.txt"; }
const char* TraceKindName(TraceKind kind) { return kind == TraceKind::Position ? "position" : "velocity"; }

std::string FormatTraceFile(TraceKind kind, int target, std::span<const int16_t> words, int length, double ts) {
    assert(length >= 0 && "a trace of no pairs at least");
    assert((kind == TraceKind::Position || ts != 0) && "a velocity trace needs its sample period");
    std::string text = Header(kind, target, length);
    char line[96];
    // Only whole pairs are written, capped at `length`: 7 words with length 5 give 3 lines, and
    // the odd trailing word is dropped.
    const int pairs = static_cast<int>(std::min(words.size() / 2, static_cast<size_t>(length)));
    for (int n = 0; n < pairs; ++n) {
        // The int16 words widen to int, so value + error cannot wrap at 16 bits.
        const int value = words[2 * n], error = words[2 * n + 1];
        if (kind == TraceKind::Position) {
            std::snprintf(line, sizeof line, "%d\t%d\t%d\t%d\r\n", n, value, error, value + error);
        } else {
            // Each column is divided and truncated on its own, and the reference is the sum of the
            // truncated figures. With ts 2, value 3 and error 3 the line shows 1, 1 and 2, not 3.
            const auto v = static_cast<long>(value / ts), e = static_cast<long>(error / ts);
            std::snprintf(line, sizeof line, "%d\t%ld\t%ld\t%ld\r\n", n, v, e, v + e);
        }
        text += line;
    }
    return text;
}

std::string TraceStartLine(TraceKind kind) { return std::string("trace_") + TraceKindName(kind) + " excuted.."; }
std::string TraceEndLine(TraceKind kind) { return std::string("==>trace_") + TraceKindName(kind) + " completed"; }

std::optional<TraceData> ReadTraceFile(const std::filesystem::path& path) {
    const std::optional<TextLines> file = ReadTextLines(path);
    if (!file || file->lines.empty()) return std::nullopt;
    TraceData trace;
    trace.cut = file->cut;
    const std::string& first = file->lines.front();
    // rfind at position 0 is a prefix test; a "#POSITION" first line keeps the default kind.
    if (first.rfind("#VELOCITY", 0) == 0) trace.kind = TraceKind::Velocity;
    else if (first.rfind("#POSITION", 0) != 0) return std::nullopt;
    for (const std::string& line : file->lines) {
        // Header lines are read on every line of the file, so a later "#Target" line overrides an
        // earlier one.
        if (line.rfind("#Target", 0) == 0) trace.target = NumberAfterEquals(line);
        if (line.rfind("#Trace  len", 0) == 0) trace.length = NumberAfterEquals(line);
        if (line.empty() || line[0] == '#') continue;
        long n = 0, value = 0, error = 0, reference = 0;
        // The sample index column is parsed but not kept: samples take their place from line
        // order. Lines without four integers are skipped.
        if (std::sscanf(line.c_str(), "%ld\t%ld\t%ld\t%ld", &n, &value, &error, &reference) != 4) continue;
        trace.value.push_back(static_cast<double>(value));
        trace.error.push_back(static_cast<double>(error));
        trace.reference.push_back(static_cast<double>(reference));
    }
    return trace;
}

size_t TraceStepStart(const TraceData& trace) { return StepStart(trace.reference); }

std::string TraceFailedLine(TraceKind kind, const std::string& cause) {
    return std::string("==>trace_") + TraceKindName(kind) + " 中止: " + cause;
}

std::string TraceShortCause(int received, int length) {
    char line[128];
    std::snprintf(line, sizeof line, "トレースデータが %d 組中 %d 組しか届きませんでした。", length, received);
    return line;
}

}  // namespace kestrin
