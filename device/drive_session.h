#pragma once
// What the drive protocol works with besides its arguments: the device list it claims drives from,
// the clock its waits go by, the flag that ends its waits early, the command set in force, the drive
// the measurement built-ins work on and how long a drive may stay busy. The application context owns
// one; everything in it runs on the interpreter thread except the abort flag, which the run control
// raises from its own thread.
#include <atomic>

namespace kestrin {

class Clock;
class DeviceList;

struct DriveSession {
    DriveSession(DeviceList& deviceList, const Clock& programClock) : devices(deviceList), clock(programClock) {}
    DriveSession(const DriveSession&) = delete;
    DriveSession& operator=(const DriveSession&) = delete;

    DeviceList& devices;
    const Clock& clock;
    // Raised by STOP and exit so that long waits inside a line (timer, drive polls) end early.
    std::atomic<int> abortWaits{0};
    // Above 0 while StopExemptTransfers live: the protocol's transfers are not ended by abortWaits.
    int stopExempt = 0;
    // The drive command set chosen by the command-set words (QVA until one is met).
    int commandSet = 0;
    // The device ID the measurement built-ins work on; set from their first argument, kept afterwards.
    int currentDevice = 0;
    // How long WaitDriveIdle polls before it gives up (seconds of the program's clock).
    double idleWaitLimitSeconds = 30.0;
};

// While one lives, the session's protocol transactions run to their end (at most the library's
// transfer timeout) although the run was stopped: the commands that leave a drive switched off
// after a stop must reach it, and a status read cut short by the stop says nothing about whether
// the drive still answers.
class StopExemptTransfers {
public:
    explicit StopExemptTransfers(DriveSession& session) : session_(session) { ++session_.stopExempt; }
    ~StopExemptTransfers() { --session_.stopExempt; }
    StopExemptTransfers(const StopExemptTransfers&) = delete;
    StopExemptTransfers& operator=(const StopExemptTransfers&) = delete;

private:
    DriveSession& session_;
};

}  // namespace kestrin
