/*
 * Starts the channel with a callback that writes each batch of queued lines to standard output in
 * one write and flushes it. Stopping flushes first, so queued lines still print.
 */
#include "cli/stdout_sink.h"

#include <cstdio>
#include <string>

namespace kestrin::cli {
namespace {

void WriteLines(const std::deque<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        for (size_t i = 0; i < line.size(); ++i) {
            // A CR directly before an LF is dropped, so CR LF reaches standard output as a bare
            // LF.
            if (line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n') continue;
            out.push_back(line[i]);
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

void AttachStdoutToChannel(MessageChannel& channel) {
    channel.Start();
    channel.Attach(WriteLines);
}

void FlushAndStopChannel(MessageChannel& channel) {
    channel.Flush();
    channel.Stop();
}

}  // namespace kestrin::cli
