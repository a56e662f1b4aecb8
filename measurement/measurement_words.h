#pragma once
// The measurement built-ins of the sequence language, on the drive protocol (device/protocol.h):
// step traces (trace_position, trace_velocity, read_tracedata), the injection table
// (write_injection, read_injection), the open-loop and plant frequency response (trace_openloop)
// and the rotor position initialisation (rot_init, rot_init2). Each returns 0; what goes wrong
// shows in the message channel and in the files. Every wait ends early when the run is stopped,
// and the measurement then ends at once (a sweep switches the injection off first). A failed step
// is gone past while the drive still answers; a drive that is gone or silent ends the measurement
// at once, with the cause posted.
#include <cstdint>
#include <functional>
#include <vector>

#include "base/program_folder.h"
#include "base/run_report.h"
#include "device/drive_session.h"

namespace kestrin {

class Interpreter;

// Seconds left when `done` of `count` points took `elapsedSeconds`; -1 while nothing is done.
double SweepSecondsLeft(int done, int count, double elapsedSeconds);

// What the measurement built-ins work on.
struct MeasurementWords {
    MeasurementWords(DriveSession& driveSession, const ProgramFolder& programFolder, const RunReport& runReport)
        : session(driveSession), folder(programFolder), report(runReport) {}
    MeasurementWords(const MeasurementWords&) = delete;
    MeasurementWords& operator=(const MeasurementWords&) = delete;

    DriveSession& session;
    const ProgramFolder& folder;  // the graph folder and the injection dumps
    const RunReport& report;      // every file written, each sweep point
    // The injection table write_injection made last (read_injection dumps as many samples).
    std::vector<int16_t> injectionTable;
    // Steps the procedures went on past when they failed (a drive transaction, a file write).
    int failedSteps = 0;
    // Measurements that ended without their result: a drive gone or silent, a trace that did not
    // arrive whole, a file that could not be written, a sweep or rotor run refused or aborted.
    int failedMeasurements = 0;
};

// Registers the measurement words into `in`; their handlers work on `words` from then on.
void RegisterMeasurementWords(Interpreter& in, MeasurementWords& words);

}  // namespace kestrin
