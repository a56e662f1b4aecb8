#pragma once
// The one clock of the system (the application context owns it): every wait and every clock reading
// goes through it, so that a time scale (--time-scale N) makes all waits N times shorter and all clocks run N times faster.
// A program talking to simulated drives runs on their drive time instead (UseDriveTime): its waits
// then last as long as the drives' own time takes, however fast the simulator keeps up.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace kestrin {

// One reading of a drive-time source: nanoseconds of drive time and the source's time scale.
struct DriveTime {
    int64_t ns = 0;
    double scale = 1;
};
// False while the source has no time to give (then the clock runs on real time at its scale).
using DriveTimeSource = std::function<bool(DriveTime&)>;
// Told the source's time (ns) a wait lasts until, before it begins.
using DriveTimeWait = std::function<void(int64_t)>;

class Clock {
public:
    // Real time (scale 1); the process clock starts now.
    Clock();

    // Scale > 0; 1 is real time. A drive-time source, while it gives time, sets the scale.
    void SetTimeScale(double scale);
    double TimeScale() const { return scale_.load(std::memory_order_relaxed); }

    // From now on the clock follows `source` whenever it gives a reading; its readings go on from
    // where they stand (no jump) when the source comes or goes. Set before other threads use the clock.
    // `wait` (may be empty) is told the end of every wait in the source's time.
    void UseDriveTime(DriveTimeSource source, DriveTimeWait wait = {});

    // Sleeps for ms of system time (ms / scale of real time, or until the drive time has moved on
    // by ms). Returns early, with false, once *abort becomes non-zero; it is checked at least every
    // 20 ms of real time.
    bool SleepMs(double ms, const std::atomic<int>* abort = nullptr) const;

    // Milliseconds of system time since the process started (the process clock).
    uint32_t ProcessMs() const;

    // Monotonic high-resolution counter and its frequency (counts per second of system time).
    int64_t Counter() const;
    static constexpr int64_t CounterFrequency() { return 1'000'000'000; }

private:
    mutable std::atomic<double> scale_{1.0};  // follows the drive-time source
    DriveTimeSource source_;
    DriveTimeWait wait_;
    mutable std::mutex mutex_;
    // Real time: anchorValue_ + (real - anchorReal_) * scale. Drive time: ns + driveOffset_.
    mutable int64_t anchorReal_;
    mutable int64_t anchorValue_ = 0;
    mutable int64_t driveOffset_ = 0;
    mutable bool onDrive_ = false;
    mutable int64_t last_ = 0;
};

}  // namespace kestrin
