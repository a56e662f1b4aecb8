/*
 * Checks the Clock against a drive time it reads through a callback. A sleep counts drive time
 * rather than real time, and an abort flag ends such a sleep. Counter readings stay continuous and
 * never decrease when the source comes or goes or the scale changes. FakeDrive gives the clock a
 * lambda over atomics, so the test thread can move the time, switch it live or change the scale
 * while the clock reads it from another thread.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kestrin {
namespace {

// A drive-time source the test moves by hand; `live` false: no simulator.
struct FakeDrive {
    std::atomic<int64_t> ns{0};
    std::atomic<bool> live{true};
    std::atomic<double> scale{50};
    // The lambda captures this, so the FakeDrive must outlive every use of the source by the
    // clock. When live is false it reports no reading and leaves t untouched.
    DriveTimeSource Source() {
        return [this](DriveTime& t) {
            if (!live) return false;
            t = DriveTime{ns.load(), scale.load()};
            return true;
        };
    }
};

TEST(Clock, WaitsLastUntilTheDriveTimeHasMovedOn) {
    Clock clock;
    FakeDrive drive;
    drive.ns = 1'000'000'000;
    clock.UseDriveTime(drive.Source());
    std::atomic<bool> done{false};
    std::thread sleeper([&] {
        clock.SleepMs(10);
        done = true;
    });
    // However long the real time, a drive time that stands still ends no wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done);
    // 9,000,000 ns is 9 ms of the 10 ms sleep, so the sleeper must still be waiting.
    drive.ns += 9'000'000;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done) << "9 of the 10 ms";
    // The last 1 ms completes the 10 ms, and join returns only once SleepMs has seen it.
    drive.ns += 1'000'000;
    sleeper.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(clock.TimeScale(), 50) << "the simulator's time scale";
}

TEST(Clock, StopEndsAWaitOnDriveTime) {
    Clock clock;
    FakeDrive drive;
    clock.UseDriveTime(drive.Source());
    std::atomic<int> abort{0};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        abort = 1;
    });
    // The drive time never moves here, so only abort becoming 1 after about 30 ms can end the 1000
    // ms wait, and SleepMs then returns false.
    EXPECT_FALSE(clock.SleepMs(1000, &abort));
    stopper.join();
}

TEST(Clock, ReadingsGoOnWithoutAJumpWhenTheDriveTimeComesOrGoesAndNeverRunBack) {
    Clock clock;
    FakeDrive drive;
    drive.live = false;
    drive.ns = 500'000'000'000;  // a simulator up for long
    clock.UseDriveTime(drive.Source());
    // While the source is not live, Counter gives real time at scale 1, even though ns holds 500
    // s.
    const int64_t real = clock.Counter();
    EXPECT_EQ(clock.TimeScale(), 1);

    drive.live = true;
    const int64_t first = clock.Counter();
    EXPECT_GE(first, real);
    EXPECT_LT(first - real, 1'000'000'000) << "no jump to the simulator's time";
    drive.ns += 2'000'000;
    // Once the source is live, Counter advances by exactly the drive time's step: +2 ms gives
    // +2,000,000.
    EXPECT_EQ(clock.Counter(), first + 2'000'000) << "drive time";
    drive.ns -= 5'000'000;
    EXPECT_EQ(clock.Counter(), first + 2'000'000) << "never back";

    drive.live = false;  // the simulator ended: real time at the scale last given
    const int64_t after = clock.Counter();
    EXPECT_GE(after, first + 2'000'000);
    EXPECT_LT(after - first, 1'000'000'000);
}

TEST(Clock, ARealTimeReadingGoesOnWhenTheScaleChanges) {
    Clock clock;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int64_t before = clock.Counter();
    clock.SetTimeScale(1000);
    const int64_t after = clock.Counter();
    EXPECT_GE(after, before);
    EXPECT_LT(after - before, 1'000'000'000) << "not the time since start times 1000";
}

}  // namespace
}  // namespace kestrin
