/*
 * Gives one monotonic system time in nanoseconds. It advances either at a scaled rate of the
 * steady clock or by following a drive-time source, and it switches between the two without a
 * jump. All anchors and offsets are guarded by one mutex. Counter is the only place a reading is
 * made, and SleepMs and ProcessMs build on it. last_ keeps readings from ever going down.
 */
#include "base/clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kestrin {
namespace {

int64_t MonotonicNs() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Clock::Clock() : anchorReal_(MonotonicNs()) {}

void Clock::SetTimeScale(double scale) {
    if (!(scale > 0))
        return;
    std::lock_guard lock(mutex_);
    // The real-time reading goes on from where it stands at the new rate.
    const int64_t real = MonotonicNs();
    // The time elapsed so far is folded in at the old scale before the scale changes. For example,
    // 2 s of real time at scale 2 adds 4 s to anchorValue_, and later time counts at the new rate.
    anchorValue_ += static_cast<int64_t>(static_cast<double>(real - anchorReal_) * TimeScale());
    anchorReal_ = real;
    scale_.store(scale, std::memory_order_relaxed);
}

void Clock::UseDriveTime(DriveTimeSource source, DriveTimeWait wait) {
    std::lock_guard lock(mutex_);
    source_ = std::move(source);
    wait_ = std::move(wait);
}

int64_t Clock::Counter() const {
    std::lock_guard lock(mutex_);
    const int64_t real = MonotonicNs();
    DriveTime drive;
    int64_t value;
    if (source_ && source_(drive)) {
        if (!onDrive_)
            driveOffset_ = last_ - drive.ns;
        onDrive_ = true;
        scale_.store(drive.scale, std::memory_order_relaxed);
        value = drive.ns + driveOffset_;
    } else {
        if (onDrive_) {
            // On leaving drive time, real time is anchored at the last value returned, so readings
            // go on from there.
            anchorValue_ = last_;
            anchorReal_ = real;
        }
        onDrive_ = false;
        value = anchorValue_ + static_cast<int64_t>(static_cast<double>(real - anchorReal_) * TimeScale());
    }
    // Drive time may stand still (a simulator that is behind) but never runs back.
    last_ = std::max(last_, value);
    return last_;
}

bool Clock::SleepMs(double ms, const std::atomic<int>* abort) const {
    if (!(ms > 0)) return true;
    // The deadline is in counter nanoseconds. For example, ms 1.5 adds 1,500,000.
    const int64_t until = Counter() + static_cast<int64_t>(ms * 1e6);
    {
        std::lock_guard lock(mutex_);
        if (onDrive_ && wait_)
            wait_(until - driveOffset_);
    }
    constexpr int64_t kSliceNs = 20'000'000;
    for (;;) {
        if (abort && abort->load(std::memory_order_relaxed)) return false;
        const int64_t left = until - Counter();
        if (left <= 0) return true;
        // The remaining system time is divided by the scale to get real time. Each sleep is
        // clamped to between 1 ns and 20 ms, so abort and a moving drive time are checked at least
        // once per slice.
        const auto realLeft = static_cast<int64_t>(static_cast<double>(left) / TimeScale());
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::clamp<int64_t>(realLeft, 1, kSliceNs)));
    }
}

// Truncated to 32 bits, so the value wraps after about 49.7 days of system time.
uint32_t Clock::ProcessMs() const { return static_cast<uint32_t>(Counter() / 1'000'000); }

}  // namespace kestrin
