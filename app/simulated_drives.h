#pragma once
// The device library of one program run, and --simulate SPEC: a private veldrix-sim. Used by
// kestrin-cli and the window alike.
#include <string>
#include <vector>

#include "base/clock.h"

namespace kestrin {

// Exit codes of kestrin-cli; the window exits with the same codes when its drives cannot start.
enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,    // load or operation failed
    kExitUsage = 2,
    kExitRunError = 3,  // the run's end report carried an error
    kExitTimeout = 4,
    kExitMeasurementFailed = 5,  // the run ended well, but a measurement in it failed
};

struct SimulatorOptions {
    double timeScale = 1.0;
    bool timeScaleGiven = false;  // --time-scale was on the command line
    std::vector<std::string> simulate;  // --simulate SPEC: one private simulated drive each
    std::string frameLog;               // --frame-log FILE: passed to the private simulator
};

// Initialises VELDRIX for this process and finalises it at exit. With --simulate given, first starts
// veldrix-sim in a private folder with one drive per SPEC, waits until every drive listens, and
// initialises the library on that folder, so that it finds exactly those drives; the simulator ends
// at exit. Exits the process when the simulator cannot be started (a bad SPEC is a usage error).
void StartDeviceLibrary(const SimulatorOptions& options);

// The drive time of the simulated drives the device library talks to (a Clock's drive-time source);
// false when it talks to none.
bool SimulatedDriveTime(DriveTime& time);

// When a time scale was given and simulated drives run at another, the line that says so: their
// clock is the one used. Empty otherwise.
std::string TimeScaleNotice(const SimulatorOptions& options);

// The private simulator's folder (for `veldrix-sim ctl --dir`); empty without --simulate.
const std::string& SimulatorFolder();

}  // namespace kestrin
