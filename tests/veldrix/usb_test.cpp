// The library's libusb backend against drives on an emulated USB bus (umockdev; run under
// umockdev-wrapper): enumeration by VID:PID from the configured list, pipes in descriptor order, a
// command round trip, hot-plug, removal while a transfer waits, and a drive that stalls.
#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "tests/veldrix/library_events.h"
#include "tests/veldrix/usb_drive.h"
#include "veldrix/veldrix.h"

namespace kestrin::test {
namespace {

using Bytes = std::vector<uint8_t>;
using Event = std::pair<int32_t, int32_t>;

std::vector<Event> g_events;
void Record(int32_t number, int32_t event) { g_events.emplace_back(number, event); }

bool Write(int32_t number, uint32_t iface, uint32_t pipe, const Bytes& data) {
    uint32_t moved = 0;
    return VELDRIX_WritePipe(VELDRIX_OpenPipe(number, iface, pipe, 0), data.data(), static_cast<uint32_t>(data.size()),
                             &moved, 2000) &&
           moved == data.size();
}

// The bytes read, or nullopt when the read failed.
std::optional<Bytes> Read(int32_t number, uint32_t iface, uint32_t pipe, uint32_t length, int32_t timeoutMs = 2000) {
    Bytes data(length);
    uint32_t moved = 0;
    if (!VELDRIX_ReadPipe(VELDRIX_OpenPipe(number, iface, pipe, 0), data.data(), length, &moved, timeoutMs))
        return std::nullopt;
    data.resize(moved);
    return data;
}

class UsbTest : public testing::Test {
protected:
    void SetUp() override {
        g_events.clear();
        simFolder_ = std::filesystem::temp_directory_path() / ("kestrin-usb-test-" + std::to_string(getpid()));
        std::filesystem::create_directories(simFolder_);
        std::filesystem::permissions(simFolder_, std::filesystem::perms::owner_all);
    }
    void TearDown() override {
        VELDRIX_Finalize();
        std::filesystem::remove_all(simFolder_);
    }
    // The library starts with the drives plugged in so far.
    void Initialize() { ASSERT_EQ(VELDRIX_Initialize(simFolder_.c_str()), 1); }

    UsbBus bus_;
    std::filesystem::path simFolder_;
};

TEST_F(UsbTest, OnlyDrivesOfTheConfiguredListAreEnteredWithTheirIdentity) {
    bus_.Plug({.productId = 0x5104, .deviceId = 7, .port = 3});
    bus_.Plug({.productId = 0x9999, .deviceId = 8, .port = 4});                      // not in the list
    bus_.Plug({.productId = 0x5105, .deviceClass = 0x00, .deviceId = 9, .port = 5});  // listed, vendor interface
    Initialize();
    EXPECT_EQ(PresentDevices(), 2);
    const int32_t number = VELDRIX_OpenDeviceMask(0x1209, 0x5104, 7, 7);
    ASSERT_NE(number, -1) << "the listed drive, found by vendor, product and device ID";
    uint8_t descriptor[18] = {};
    ASSERT_EQ(VELDRIX_GetDeviceDescriptor(number, descriptor), 1);
    EXPECT_EQ(descriptor[8] | descriptor[9] << 8, 0x1209);
    EXPECT_EQ(descriptor[10] | descriptor[11] << 8, 0x5104);
    EXPECT_NE(VELDRIX_DeviceCheck(number), 0u);
    EXPECT_EQ(VELDRIX_OpenDeviceMask(0, 0x9999, 0, VELDRIX_MASK_PRODUCT), -1);
    EXPECT_NE(VELDRIX_OpenDeviceMask(0, 0, 9, VELDRIX_MASK_DEVICE_ID), -1) << "a vendor-class interface is enough";
}

// The endpoints are numbered out of pipe order: only the descriptor order makes pipe 2 of
// interface 0 the command pipe and pipe 1 the reply pipe.
TEST_F(UsbTest, PipesFollowTheDescriptorOrderAndCarryACommandRoundTrip) {
    bus_.Plug({});
    Initialize();
    ASSERT_EQ(VELDRIX_OpenDevice(), 0);
    const struct {
        uint32_t iface, pipe;
        bool present;
    } pipes[] = {{0, 0, true}, {0, 1, true}, {0, 2, true}, {0, 3, false}, {1, 0, true}, {1, 1, true}, {1, 2, false},
                 {2, 0, false}};
    for (const auto& p : pipes)
        EXPECT_EQ(VELDRIX_OpenPipe(0, p.iface, p.pipe, 0) != VELDRIX_INVALID_HANDLE, p.present) << p.iface << "/" << p.pipe;

    const Bytes frame{0x8B, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    ASSERT_TRUE(Write(0, 0, 2, frame));
    EXPECT_EQ(Read(0, 0, 1, 12), (Bytes{0, 0, 0x8B, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(Read(0, 0, 0, 4), (Bytes{0, 0, 0, 0})) << "the status pipe";
    ASSERT_TRUE(Write(0, 1, 1, {0x10, 0x20, 0x30}));
    EXPECT_EQ(Read(0, 1, 0, 64), (Bytes{0x10, 0x20, 0x30})) << "bulk data loops back";

    uint8_t text[64] = {};
    ASSERT_EQ(VELDRIX_GetStringDescriptor(0, 2, text, sizeof text), 1);
    EXPECT_EQ(std::memcmp(text, "Q\0V\0E\0-\0D\0R\0I\0V\0E\0\0", 20), 0);
    uint8_t id = 42;
    ASSERT_EQ(VELDRIX_SetDeviceID(0, &id), 1);
    id = 0;
    ASSERT_EQ(VELDRIX_GetDeviceID(0, &id), 1);
    EXPECT_EQ(id, 42);
}

TEST_F(UsbTest, HotPlugArrivalAndRemovalReachTheCallback) {
    Initialize();
    ASSERT_EQ(VELDRIX_RegisterCallback(Record), 1);
    const std::string drive = bus_.Plug({.deviceId = 12});
    ASSERT_TRUE(DispatchUntil([] { return !g_events.empty(); }));
    EXPECT_EQ(VELDRIX_OpenDeviceMask(0, 0, 12, VELDRIX_MASK_DEVICE_ID), 0) << "probed before it was reported";
    VELDRIX_CloseDevice(0);
    bus_.Unplug(drive);
    ASSERT_TRUE(DispatchUntil([] { return g_events.size() >= 2; }));
    EXPECT_EQ(g_events, (std::vector<Event>{{0, DEVICE_EVENT_ARRIVED}, {0, DEVICE_EVENT_REMOVED}}));
    EXPECT_EQ(PresentDevices(), 0);
}

// The drive holds the read (nothing to reply yet) when it is unplugged: the read fails then, long
// before its 60 s timeout, without anyone dispatching; the removal is reported afterwards.
TEST_F(UsbTest, ARemovalEndsATransferThatWaits) {
    const std::string drive = bus_.Plug({});
    Initialize();
    ASSERT_EQ(VELDRIX_RegisterCallback(Record), 1);
    ASSERT_EQ(VELDRIX_OpenDevice(), 0);
    auto read = std::async(std::launch::async, [] { return Read(0, 0, 1, 12, 60000); });
    while (bus_.WaitingUrbs() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    bus_.Unplug(drive);
    ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "still waiting for the drive";
    EXPECT_EQ(read.get(), std::nullopt);
    ASSERT_TRUE(DispatchUntil([] { return !g_events.empty(); }));
    EXPECT_EQ(g_events, (std::vector<Event>{{0, DEVICE_EVENT_REMOVED}}));
    EXPECT_EQ(VELDRIX_DeviceCheck(0), 0u);
}

// A stall fails a request or a transfer at once; the pipe stays halted until the host clears it.
TEST_F(UsbTest, AStallingDriveFailsAtOnceUntilTheHaltIsCleared) {
    bus_.Plug({});
    Initialize();
    ASSERT_EQ(VELDRIX_OpenDevice(), 0);
    uint8_t byte = 0;
    EXPECT_EQ(VELDRIX_VendorRequest(0, 1, 0, 0x55, 0, 0, 1, &byte), 0) << "a request the drive does not know";
    bus_.Stall(true);
    EXPECT_EQ(VELDRIX_DeviceCheck(0), 0u) << "the status request stalls";
    EXPECT_EQ(Read(0, 0, 0, 4, 60000), std::nullopt);
    bus_.Stall(false);
    EXPECT_NE(VELDRIX_DeviceCheck(0), 0u);
    EXPECT_EQ(Read(0, 0, 0, 4, 60000), std::nullopt) << "the pipe stays halted";
    ASSERT_EQ(VELDRIX_ResetPipe(VELDRIX_OpenPipe(0, 0, 0, 0)), 1);
    EXPECT_EQ(Read(0, 0, 0, 4), (Bytes{0, 0, 0, 0}));
}

}  // namespace
}  // namespace kestrin::test

int main(int argc, char** argv) {
    setenv("VELDRIX_USB_IDS", "1209:5104 1209:5105", 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
