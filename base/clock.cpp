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

Clock::Clock() : startNs_(MonotonicNs()) {}

void Clock::SetTimeScale(double scale) {
    if (scale > 0) scale_.store(scale, std::memory_order_relaxed);
}

bool Clock::SleepMs(double ms, const std::atomic<int>* abort) const {
    if (!(ms > 0)) return true;
    const int64_t realNs = static_cast<int64_t>(ms * 1e6 / TimeScale());
    const int64_t until = MonotonicNs() + realNs;
    constexpr int64_t kSliceNs = 20'000'000;
    for (;;) {
        if (abort && abort->load(std::memory_order_relaxed)) return false;
        const int64_t left = until - MonotonicNs();
        if (left <= 0) return true;
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::min(left, kSliceNs)));
    }
}

uint32_t Clock::ProcessMs() const {
    return static_cast<uint32_t>(static_cast<int64_t>(static_cast<double>(MonotonicNs() - startNs_) *
                                                      TimeScale() / 1e6));
}

int64_t Clock::Counter() const {
    return static_cast<int64_t>(static_cast<double>(MonotonicNs() - startNs_) * TimeScale());
}

}  // namespace kestrin
