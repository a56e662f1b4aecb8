#pragma once
// The one clock of the system (the application context owns it): every wait and every clock reading
// goes through it, so that a time scale (--time-scale N) makes all waits N times shorter and all clocks run N times faster.
#include <atomic>
#include <cstdint>

namespace kestrin {

class Clock {
public:
    // Real time (scale 1); the process clock starts now.
    Clock();

    // Scale > 0; 1 is real time.
    void SetTimeScale(double scale);
    double TimeScale() const { return scale_.load(std::memory_order_relaxed); }

    // Sleeps for ms of system time (ms / scale of real time). Returns early, with false, once
    // *abort becomes non-zero; it is checked at least every 20 ms of real time.
    bool SleepMs(double ms, const std::atomic<int>* abort = nullptr) const;

    // Milliseconds of system time since the process started (the process clock).
    uint32_t ProcessMs() const;

    // Monotonic high-resolution counter and its frequency (counts per second of system time).
    int64_t Counter() const;
    static constexpr int64_t CounterFrequency() { return 1'000'000'000; }

private:
    std::atomic<double> scale_{1.0};
    int64_t startNs_;
};

}  // namespace kestrin
