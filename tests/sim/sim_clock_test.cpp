/*
 * Checks the clock a simulator publishes as a file in a folder and other programs read. A
 * Publisher opens the file with a fixed scale and publishes drive time, real time and a rate; a
 * Subscriber attaches to the folder and reads them back as a Reading. DriveNsAt carries a reading
 * forward in real time, bounded by one step. A subscriber takes only a clock file whose publisher
 * is still live, and the publisher removes its file when destroyed.
 */
#include "veldrix/sim_clock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace veldrix::simclock {
namespace {

class SimClockTest : public ::testing::Test {
protected:
    // mkdtemp fills the X's in place, so pattern then names the created folder.
    void SetUp() override {
        char pattern[] = "/tmp/sim-clock-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string folder_;
};

TEST_F(SimClockTest, AProgramReadsWhatTheSimulatorPublished) {
    Publisher publisher;
    ASSERT_EQ(publisher.Open(folder_, 200), "");
    publisher.Publish(7'000'000'000, 123, 150);
    Subscriber subscriber;
    ASSERT_TRUE(subscriber.Attach(folder_));
    Reading reading;
    ASSERT_TRUE(subscriber.Read(reading));
    EXPECT_EQ(reading.driveNs, 7'000'000'000);
    EXPECT_EQ(reading.realNs, 123);
    EXPECT_EQ(reading.scale, 200);
    EXPECT_EQ(reading.rate, 150) << "behind: drive time slowed";
    // A rate of 900 over the scale of 200 is read back as 200.
    publisher.Publish(8'000'000'000, 456, 900);
    ASSERT_TRUE(subscriber.Read(reading));
    EXPECT_EQ(reading.driveNs, 8'000'000'000);
    EXPECT_EQ(reading.rate, 200) << "never above the scale";
}

TEST_F(SimClockTest, ReadingsRunOnAtTheScaleNoFurtherThanOneStep) {
    // Here the rate is 10 and drive time is 5 s at real time 1 s. Half a second later would be 5 s
    // of drive time, so the drive step cap applies instead.
    const Reading fast{10, 10, 5'000'000'000, 1'000'000'000};
    EXPECT_EQ(DriveNsAt(fast, 1'000'000'000), 5'000'000'000);
    EXPECT_EQ(DriveNsAt(fast, 1'001'000'000), 5'010'000'000) << "1 ms real at 10";
    EXPECT_EQ(DriveNsAt(fast, 2'000'000'000), 5'000'000'000 + kMaxStepDriveNs)
        << "a simulator that stopped publishing: the reading stops too";
    EXPECT_EQ(DriveNsAt(fast, 0), 5'000'000'000) << "never before the step";
    Reading held = fast;
    held.held = true;
    EXPECT_EQ(DriveNsAt(held, 1'001'000'000), 5'000'000'000) << "drives not yet computed to the step";
    // At rate 0.1 the real-time cap bites first: one real step of kMaxStepRealNs gives a tenth of
    // it in drive time.
    const Reading slow{0.1, 0.1, 0, 0};
    EXPECT_EQ(DriveNsAt(slow, 1'000'000'000), kMaxStepRealNs / 10) << "at most one step of real time";
}

TEST_F(SimClockTest, AClockLeftBehindByAKilledSimulatorIsNotTaken) {
    {
        Publisher publisher;
        ASSERT_EQ(publisher.Open(folder_, 10), "");
        // The same page under another name that nobody holds locked: a simulator killed.
        std::filesystem::copy_file(folder_ + "/" + kFilePrefix + std::to_string(getpid()), folder_ + "/.clock-1");
        Subscriber subscriber;
        ASSERT_TRUE(subscriber.Attach(folder_));
        EXPECT_TRUE(subscriber.StillLive());
        // Removing the publisher's own file leaves only the copy that nobody holds locked.
        std::filesystem::remove(folder_ + "/" + kFilePrefix + std::to_string(getpid()));
        Subscriber late;
        EXPECT_FALSE(late.Attach(folder_)) << "only the unlocked copy is left";
    }
    // The publisher is destroyed by now, but the unlocked copy still lies in the folder and is
    // still not taken.
    Subscriber none;
    EXPECT_FALSE(none.Attach(folder_));
}

TEST_F(SimClockTest, ASubscriberLetsGoOnceTheSimulatorEnded) {
    auto publisher = std::make_unique<Publisher>();
    ASSERT_EQ(publisher->Open(folder_, 10), "");
    Subscriber subscriber;
    ASSERT_TRUE(subscriber.Attach(folder_));
    // Destroying the publisher removes its file; the subscriber then reports it gone, and Read
    // fails.
    publisher.reset();
    EXPECT_FALSE(subscriber.StillLive());
    Reading reading;
    EXPECT_FALSE(subscriber.Read(reading));
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/" + kFilePrefix + std::to_string(getpid())));
}

}  // namespace
}  // namespace veldrix::simclock
