/*
 * Writes a run's reports to standard error. On a terminal, sweep progress stays on one line that
 * each point overwrites. Every other report first closes that open line, so it never starts in the
 * middle of the progress text. A missing drive is reported once per ID.
 */
#include "cli/stderr_report.h"

#include <cstdio>

namespace kestrin::cli {

void StderrReport::EndProgressLine() {
    if (inProgressLine_) std::fputc('\n', stderr);
    inProgressLine_ = false;
}

void StderrReport::FileWritten(const std::filesystem::path& path) {
    EndProgressLine();
    std::error_code ec;
    // weakly_canonical resolves as much of the path as exists; if it fails, the path is shown as
    // given.
    const std::filesystem::path shown = std::filesystem::weakly_canonical(path, ec);
    std::fprintf(stderr, "kestrin-cli: wrote %s\n", (ec ? path : shown).c_str());
}

void StderrReport::SweepPointMeasured(const SweepProgress& p) {
    // On a terminal the line starts with a carriage return and ends with the erase-to-end-of-line
    // escape and no newline, so the next point overwrites it; otherwise each point is its own
    // line.
    std::fprintf(stderr, "%ssweep %d of %d: %.2f Hz, %+.2f dB, %+.1f deg, signal-to-noise %.1f dB, %.0f s left, "
                 "%.1f s waited%s",
                 terminal_ ? "\r" : "", p.point, p.points, p.hz, p.gainDb, p.phaseDeg, p.snrDb, p.secondsLeft,
                 p.waitedSeconds,
                 terminal_ ? "\x1b[K" : "\n");
    inProgressLine_ = terminal_;
    // The last point, where point equals points, ends the line so that later output starts on a
    // fresh one.
    if (p.point == p.points) EndProgressLine();
    std::fflush(stderr);
}

void StderrReport::LoadFailed(const LoadFailure& failure) {
    EndProgressLine();
    // A line of 0 or less means no line is known, and only the file is shown.
    if (failure.line > 0) std::fprintf(stderr, "%s:%d: %s\n", failure.file.c_str(), failure.line, failure.message.c_str());
    else std::fprintf(stderr, "%s: %s\n", failure.file.c_str(), failure.message.c_str());
    if (!failure.lookedFor.empty()) std::fprintf(stderr, "  SUBFILE: no file %s\n", failure.lookedFor.c_str());
}

void StderrReport::DriveNotFound(int deviceId) {
    // insert reports false for an ID already seen, so each missing ID prints only once for the
    // life of this reporter.
    if (!missingIds_.insert(deviceId).second) return;
    EndProgressLine();
    std::fprintf(stderr, "kestrin-cli: no drive with ID %d is listed (kestrin-cli list shows the drives found)\n",
                 deviceId);
}

}  // namespace kestrin::cli
