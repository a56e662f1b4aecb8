// Channels: drives held from open_mot_mul to close_mot_mul, and the broadcasts of command sets QVE
// and QVI to all of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>

#include "device/device_list.h"
#include "device/protocol.h"
#include "tests/device/drive_fixture.h"
#include "veldrix/veldrix.h"

namespace kestrin::test {
namespace {

using Lines = std::vector<std::string>;

class ChannelsTest : public DriveFixture {
protected:
    int Open(int deviceId) { return channels_.Open(deviceId); }
    // The frames since the last call, in the order a pass guarantees. One by one, the channels are
    // served in their order; overlapped, every drive gets its frame at once and the simulator logs
    // them as they arrive, so only each drive's own frames keep their order: sorted by drive (stable),
    // a lost, doubled or misrouted frame still shows.
    Lines PassFrames() {
        Lines frames = NewFrames();
        if (channels_.OverlappedMode())
            std::stable_sort(frames.begin(), frames.end(),
                             [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
        return frames;
    }
    // The last posted line is the pass time "<name>() : <seconds>".
    void ExpectPassTime(const char* name) {
        ASSERT_FALSE(posted_.empty());
        EXPECT_TRUE(std::regex_match(posted_.back(), std::regex(std::string(name) + R"(\(\) : \d+\.\d{6})")))
            << posted_.back();
    }
};

TEST_F(ChannelsTest, FifteenChannelsAtMostAndEachHoldsItsDrive) {
    std::vector<std::string> specs;
    for (int id = 1; id <= 16; ++id)
        specs.push_back("id=" + std::to_string(id));
    StartDrives(specs);
    DeviceList& list = devices_;
    EXPECT_EQ(channels_.Close(0), -1) << "no channel open";
    for (int id = 1; id <= 15; ++id)
        EXPECT_EQ(Open(id), id - 1);
    EXPECT_EQ(Open(16), -1) << "the sixteenth";
    const int32_t free16 = list.ClaimDeviceById(16);
    EXPECT_NE(free16, -1) << "the refused channel claimed nothing";
    list.ReleaseDeviceClaim(free16);
    EXPECT_EQ(list.ClaimDeviceById(1), -1) << "held by channel 0";
    EXPECT_EQ(channels_.Close(15), -1);
    EXPECT_EQ(channels_.Close(-1), -1);
    for (int k = 14; k >= 0; --k)
        EXPECT_EQ(channels_.Close(k), 0);
    EXPECT_EQ(channels_.Close(0), -1);
    EXPECT_FALSE(channels_.AnyOpen());
    EXPECT_NE(list.ClaimDeviceById(1), -1) << "given back";
}

TEST_F(ChannelsTest, ClosingAMiddleChannelGivesItsDriveBackAndKeepsTheOthers) {
    StartDrives({"id=1", "id=2", "id=3"});
    session_.commandSet = frames::kQVE;
    EXPECT_EQ(Open(99), -1) << "no such drive: no channel";
    ASSERT_EQ(Open(1), 0);
    ASSERT_EQ(Open(2), 1);
    ASSERT_EQ(Open(3), 2);
    EXPECT_EQ(channels_.Close(1), 0);
    EXPECT_EQ(channels_.Close(1), -1) << "closed already";
    const int32_t two = devices_.ClaimDeviceById(2);
    EXPECT_NE(two, -1);
    devices_.ReleaseDeviceClaim(two);
    EXPECT_EQ(Write({0, 0x0C, 7, 0}), 2);
    EXPECT_EQ(NewFrames(), (Lines{"1 0C 07", "3 0C 07"}));
    EXPECT_EQ(channels_.Close(2), 0);
    EXPECT_EQ(Open(2), 1) << "the numbers above the highest open channel are free again";
}

TEST_F(ChannelsTest, BroadcastsReachEveryChannelInBothModes) {
    StartDrives({"id=5,set=QVE,firmware=ideal", "id=7,set=QVE,firmware=ideal"});
    session_.commandSet = frames::kQVE;
    // Before the channels: distinct values in each drive.
    ASSERT_EQ(Write({5, 0x05, 111, 0}), 2);
    ASSERT_EQ(Write({7, 0x05, 222, 0}), 2);
    ASSERT_EQ(Write({7, 0x0D, 40, 0}), 12);
    NewFrames();
    ASSERT_EQ(Open(5), 0);
    ASSERT_EQ(Open(7), 1);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode ? "overlapped" : "one by one");
        channels_.SetOverlappedMode(mode);
        EXPECT_EQ(Write({0, 0x0C, 7, 0}), 2);
        EXPECT_EQ(PassFrames(), (Lines{"5 0C 07", "7 0C 07"}));
        ExpectPassTime("WriteCommand");

        EXPECT_EQ(Write({0, 0x0B, 1000, 0}), 12);
        EXPECT_EQ(PassFrames(), (Lines{"5 0B E8 03 00 00", "7 0B E8 03 00 00"}));
        EXPECT_EQ(data_.posData, 1000);
        EXPECT_EQ(data_.velData, 40) << "the last channel's monitor values remain";
        EXPECT_EQ(data_.curData, -20);

        EXPECT_EQ(Read({0, 0x05, 0}), 1) << "the bytes written to the first channel";
        EXPECT_EQ(PassFrames(), (Lines{"5 85", "7 85"}));
        EXPECT_EQ(data_.readDataI, 111) << "the first channel's reply is decoded";
        ExpectPassTime("ReadCommand");

        EXPECT_EQ(Write({0, 0x25, 1, 0}), 0);
        EXPECT_EQ(Write({0, 0x1B, 1, 0}), -1);
        EXPECT_EQ(Read({0, 0x7E, 0}), 0);
        EXPECT_EQ(Read({0, 0x65, 0}), -1) << "no decoding";
        EXPECT_EQ(PassFrames(), (Lines{"5 E5", "7 E5"}));
        EXPECT_EQ(Write({-1, 0x0C, 7, 0}), -1);
        EXPECT_EQ(PassFrames(), Lines{});
    }
    session_.commandSet = frames::kQVD;  // no broadcast outside QVE and QVI, and drive 5 is its channel's
    EXPECT_EQ(Write({5, 0x0C, 3, 0}), -1);
    EXPECT_EQ(PassFrames(), Lines{});
}

TEST_F(ChannelsTest, QviChannelsUseItsPipes) {
    StartDrives({"id=5,set=QVI", "id=7,set=QVI"});
    session_.commandSet = frames::kQVI;
    ASSERT_EQ(Open(5), 0);
    ASSERT_EQ(Open(7), 1);
    EXPECT_EQ(Write({0, 0x12, 3, 0}), 2);
    EXPECT_EQ(PassFrames(), (Lines{"5 12 03", "7 12 03"}));
}

TEST_F(ChannelsTest, AnOverlappedPassDoesNotWaitLongForADriveThatDoesNotAnswer) {
    StartDrives({"id=5,set=QVE", "id=7,set=QVE,fault=noreply"});
    VELDRIX_SetTransferTimeout(20000);
    session_.commandSet = frames::kQVE;
    ASSERT_EQ(Open(5), 0);
    ASSERT_EQ(Open(7), 1);
    channels_.SetOverlappedMode(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Write({0, 0x12, 1, 0}), 2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(PassFrames(), (Lines{"5 12 01", "7 12 01"}));
    EXPECT_EQ(Write({0, 0x12, 2, 0}), 2) << "the next pass is not answered by the late reply";
}

}  // namespace
}  // namespace kestrin::test
