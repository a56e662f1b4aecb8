// VELDRIX against real veldrix-sim processes: enumeration, masks, pipes, requests, device ID,
// arrival and removal, transfers that fail when a drive goes away.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "tests/veldrix/sim_process.h"
#include "veldrix/sim_wire.h"
#include "veldrix/veldrix.h"

namespace kestrin::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Events the callbacks saw, as slot number and event; the callbacks are plain functions, so they
// record into globals that SetUp clears.
std::vector<std::pair<int32_t, int32_t>> g_events;
std::vector<std::pair<int32_t, int32_t>> g_otherEvents;
void Record(int32_t number, int32_t event) { g_events.emplace_back(number, event); }
void RecordOther(int32_t number, int32_t event) { g_otherEvents.emplace_back(number, event); }

// The library is initialised once for the whole process by PrivateSimMain, so each test must hand
// the next an empty table: SetUp checks it, TearDown drops the callback, ends the simulators and
// dispatches until every drive has left.
class VeldrixTest : public testing::Test {
protected:
    void SetUp() override {
        g_events.clear();
        g_otherEvents.clear();
        ASSERT_EQ(PresentDevices(), 0) << "the table must start empty";
    }

    void TearDown() override {
        // Unregistered first so the removals that follow reach no callback.
        VELDRIX_UnregisterCallback();
        sims_.clear();
        EXPECT_TRUE(DispatchUntil([] { return PresentDevices() == 0; })) << "drives left in the table";
    }

    // Starts a simulator and waits until its drives arrived in the table.
    SimProcess& Start(const std::vector<std::string>& specs, const std::vector<std::string>& extra = {}) {
        // The count to wait for is taken before the start; EXPECT rather than ASSERT lets the test
        // go on with the process it asked for even when arrivals lag.
        const int expected = PresentDevices() + static_cast<int>(specs.size());
        sims_.push_back(std::make_unique<SimProcess>(specs, extra));
        EXPECT_TRUE(DispatchUntil([expected] { return PresentDevices() == expected; }));
        return *sims_.back();
    }

    std::vector<std::unique_ptr<SimProcess>> sims_;
};

// Opens every free entered drive, in the order the library hands out slots, until it answers -1.
std::vector<int32_t> OpenAll() {
    std::vector<int32_t> numbers;
    for (int32_t n = VELDRIX_OpenDevice(); n != -1; n = VELDRIX_OpenDevice())
        numbers.push_back(n);
    return numbers;
}

void CloseAll(const std::vector<int32_t>& numbers) {
    for (int32_t n : numbers)
        VELDRIX_CloseDevice(n);
}

// Writes a frame to the command pipe and reads the 12-byte reply.
Bytes RoundTrip(int32_t number, const Bytes& frame, uint32_t commandPipe = 2) {
    const VELDRIX_HANDLE command = VELDRIX_OpenPipe(number, 0, commandPipe, 0);
    const VELDRIX_HANDLE reply = VELDRIX_OpenPipe(number, 0, 1, 0);
    uint32_t moved = 0;
    EXPECT_NE(VELDRIX_WritePipe(command, frame.data(), static_cast<uint32_t>(frame.size()), &moved, 2000), 0);
    EXPECT_EQ(moved, frame.size());
    Bytes answer(12, 0xEE);
    if (!VELDRIX_ReadPipe(reply, answer.data(), 12, &moved, 2000))
        return {};
    answer.resize(moved);
    return answer;
}

// Reads with one of the 256 bytes kept back and all marked 0xAA, then takes the low byte of each
// UTF-16 unit up to the first zero unit: "AB" arrives as 'A', 0, 'B', 0, 0, 0.
std::string DriveString(int32_t number, uint32_t selector) {
    uint8_t buffer[256];
    std::memset(buffer, 0xAA, sizeof buffer);
    if (!VELDRIX_GetStringDescriptor(number, selector, buffer, 255))
        return "<failed>";
    std::string text;
    for (int i = 0; buffer[i] || buffer[i + 1]; i += 2)
        text += static_cast<char>(buffer[i]);  // the tests use ASCII texts
    return text;
}

TEST_F(VeldrixTest, ThreeDrivesYieldTheirSlotsInOrderThenMinusOne) {
    Start({"id=1", "id=2", "id=3"});
    // Slots follow the order of the specs; with all three opened, -1.
    EXPECT_EQ(VELDRIX_OpenDevice(), 0);
    EXPECT_EQ(VELDRIX_OpenDevice(), 1);
    EXPECT_EQ(VELDRIX_OpenDevice(), 2);
    EXPECT_EQ(VELDRIX_OpenDevice(), -1);
    VELDRIX_CloseDevice(1);
    // The freed slot 1 is handed out again, and then nothing is left.
    EXPECT_EQ(VELDRIX_OpenDevice(), 1);
    EXPECT_EQ(VELDRIX_OpenDevice(), -1);
    CloseAll({0, 1, 2});
}

TEST_F(VeldrixTest, MasksCompareOnlyTheirFields) {
    // Slot 0 has id 7 and pid 0x1234, slot 1 id 3 and pid 0x1234, slot 2 id 7 and pid 0x4321; each
    // has vendor 0x1209, as the fourth case expects.
    Start({"id=7,pid=0x1234", "id=3,pid=0x1234", "id=7,pid=0x4321"});
    struct Case {
        uint32_t vid, pid, id, mask;
        std::vector<int32_t> expected;
    } cases[] = {
        {0, 0, 0, 0, {0, 1, 2}},
        {0xFFFF, 0xFFFF, 7, VELDRIX_MASK_DEVICE_ID, {0, 2}},
        {0, 0x1234, 0, VELDRIX_MASK_PRODUCT, {0, 1}},
        {0x1209, 0x1234, 7, VELDRIX_MASK_VENDOR | VELDRIX_MASK_PRODUCT | VELDRIX_MASK_DEVICE_ID, {0}},
        {0xABCD1209, 0, 0x107, VELDRIX_MASK_VENDOR | VELDRIX_MASK_DEVICE_ID, {0, 2}},  // high bits ignored
        {0x1111, 0, 0, VELDRIX_MASK_VENDOR, {}},
    };
    // Each case opens every match and closes them again so the next case finds all drives free;
    // mask 0 matches every drive, and only the low 16 bits of vendor and low 8 bits of ID count,
    // so 0xABCD1209 and 0x107 match as 0x1209 and 7.
    for (const auto& c : cases) {
        std::vector<int32_t> got;
        for (int32_t n; (n = VELDRIX_OpenDeviceMask(c.vid, c.pid, c.id, c.mask)) != -1;)
            got.push_back(n);
        EXPECT_EQ(got, c.expected) << "mask " << c.mask;
        CloseAll(got);
    }
}

TEST_F(VeldrixTest, PipesStopAtTheFirstMissingInterfaceOrPipe) {
    // pipes= gives a pipe count per interface, separated by '/': "gap" has 3, 0 and 2, "none" has
    // 0 and 2, so an empty interface hides every interface after it.
    Start({"name=gap,pipes=3/0/2", "name=none,pipes=0/2"});
    const auto opened = OpenAll();
    ASSERT_EQ(opened.size(), 2u);
    const int32_t gap = opened[0], none = opened[1];
    for (uint32_t p = 0; p < 3; ++p)
        EXPECT_NE(VELDRIX_OpenPipe(gap, 0, p, 0), VELDRIX_INVALID_HANDLE) << p;
    EXPECT_EQ(VELDRIX_OpenPipe(gap, 0, 3, 0), VELDRIX_INVALID_HANDLE);
    EXPECT_EQ(VELDRIX_OpenPipe(gap, 2, 0, 0), VELDRIX_INVALID_HANDLE);
    // Interface 0x100 is read as 0, so both calls return the same handle.
    EXPECT_EQ(VELDRIX_OpenPipe(gap, 0x100, 0, 0), VELDRIX_OpenPipe(gap, 0, 0, 0)) << "low 8 bits only";
    EXPECT_EQ(VELDRIX_OpenPipe(none, 0, 0, 0), VELDRIX_INVALID_HANDLE);
    EXPECT_EQ(VELDRIX_OpenPipe(none, 1, 0, 0), VELDRIX_INVALID_HANDLE);
    EXPECT_NE(VELDRIX_DeviceCheck(none), 0u) << "a drive without pipes is still entered";
    CloseAll(opened);
}

TEST_F(VeldrixTest, HandlesNeedAnOpenedDevice) {
    Start({"id=1"});
    // Entered but not opened: no pipe and a zero DeviceCheck.
    EXPECT_EQ(VELDRIX_OpenPipe(0, 0, 0, 0), VELDRIX_INVALID_HANDLE);
    EXPECT_EQ(VELDRIX_DeviceCheck(0), 0u);
    for (int32_t bad : {-1, 128, 5})
        EXPECT_EQ(VELDRIX_DeviceCheck(bad), 0u) << bad;
    ASSERT_EQ(VELDRIX_OpenDevice(), 0);
    EXPECT_NE(VELDRIX_DeviceCheck(0), 0u);
    VELDRIX_CloseDevice(0);
    // Closing takes the pipes away again.
    EXPECT_EQ(VELDRIX_OpenPipe(0, 0, 0, 0), VELDRIX_INVALID_HANDLE);
}

TEST_F(VeldrixTest, OverlappedAndSynchronousHandlesDiffer) {
    Start({"id=1,firmware=echo"});
    ASSERT_EQ(VELDRIX_OpenDevice(), 0);
    const VELDRIX_HANDLE sync = VELDRIX_OpenPipe(0, 0, 1, 0);
    // The last argument picks the handle kind: 0 gives the synchronous one, 1 and 7 the same
    // overlapped one.
    const VELDRIX_HANDLE async = VELDRIX_OpenPipe(0, 0, 1, 1);
    EXPECT_NE(sync, async);
    EXPECT_EQ(VELDRIX_OpenPipe(0, 0, 1, 7), async);

    uint8_t reply[12];
    VELDRIX_COMPLETION* completion = VELDRIX_CreateCompletion();
    EXPECT_EQ(VELDRIX_ReadPipeAsync(sync, reply, 12, completion), 0) << "a synchronous handle refuses";
    ASSERT_NE(VELDRIX_ReadPipeAsync(async, reply, 12, completion), 0);
    // The read is pending, not failed: result 0 while no reply exists, and a 50 ms wait on it ends
    // with -1.
    EXPECT_EQ(VELDRIX_GetCompletionResult(completion, nullptr), 0) << "nothing written yet";
    EXPECT_EQ(VELDRIX_WaitCompletions(&completion, 1, 1, 50), -1);

    // The echo firmware answers with two zero bytes and the frame's bytes, zero-padded to 12.
    const Bytes frame{0x0B, 0xE8, 0x03, 0x00, 0x00, 0x00};
    VELDRIX_COMPLETION* write = VELDRIX_CreateCompletion();
    ASSERT_NE(VELDRIX_WritePipeAsync(VELDRIX_OpenPipe(0, 0, 2, 1), frame.data(), 6, write), 0);
    VELDRIX_COMPLETION* both[] = {write, completion};
    // Waits up to 2 s on the write and the read together.
    ASSERT_EQ(VELDRIX_WaitCompletions(both, 2, 1, 2000), 0);
    uint32_t moved = 0;
    EXPECT_EQ(VELDRIX_GetCompletionResult(completion, &moved), 1);
    EXPECT_EQ(moved, 12u);
    EXPECT_EQ(Bytes(reply, reply + 12), (Bytes{0, 0, 0x0B, 0xE8, 0x03, 0, 0, 0, 0, 0, 0, 0}));

    // A cancelled read never writes into its buffer.
    uint8_t late[12] = {};
    // Handle and completion are reused for a read that is cancelled before any reply exists; its
    // result turns -1.
    ASSERT_NE(VELDRIX_ReadPipeAsync(async, late, 12, completion), 0);
    VELDRIX_CancelCompletion(completion);
    EXPECT_EQ(VELDRIX_GetCompletionResult(completion, nullptr), -1);
    // RoundTrip's own frame yields a reply that its synchronous read receives, and late stays all
    // zero, so the cancelled read took nothing.
    EXPECT_EQ(RoundTrip(0, frame).size(), 12u) << "the reply goes to the next read";
    EXPECT_EQ(Bytes(late, late + 12), Bytes(12, 0));
    VELDRIX_DestroyCompletion(completion);
    VELDRIX_DestroyCompletion(write);
    VELDRIX_CloseDevice(0);
}

// After the drive is gone, a transfer that cannot start must not report the one before it: a
// broadcast to channels whose simulator was killed read as a million successful writes.
TEST_F(VeldrixTest, ATransferThatCannotStartReportsNoEarlierResult) {
    // One full exchange first, so both completions hold a success before the drive goes.
    Start({"name=one,id=1,firmware=echo"});
    ASSERT_EQ(VELDRIX_OpenDevice(), 0);
    const VELDRIX_HANDLE async = VELDRIX_OpenPipe(0, 0, 1, 1);
    const VELDRIX_HANDLE command = VELDRIX_OpenPipe(0, 0, 2, 1);
    const Bytes frame{0x0B, 0xE8, 0x03, 0x00, 0x00, 0x00};
    uint8_t reply[12];
    VELDRIX_COMPLETION* read = VELDRIX_CreateCompletion();
    VELDRIX_COMPLETION* write = VELDRIX_CreateCompletion();
    ASSERT_NE(VELDRIX_ReadPipeAsync(async, reply, 12, read), 0);
    ASSERT_NE(VELDRIX_WritePipeAsync(command, frame.data(), 6, write), 0);
    VELDRIX_COMPLETION* both[] = {write, read};
    ASSERT_EQ(VELDRIX_WaitCompletions(both, 2, 1, 2000), 0);
    uint32_t moved = 0;
    ASSERT_EQ(VELDRIX_GetCompletionResult(read, &moved), 1);

    ASSERT_EQ(SimCtl("unplug one"), 0);
    // The slot reads as absent once dispatch has handled the removal; the handles and completions
    // from before are then reused.
    ASSERT_TRUE(DispatchUntil([] { return VELDRIX_DeviceCheck(0) == 0; }));
    VELDRIX_CloseDevice(0);
    // Neither transfer can start: each call returns 0 and each completion reads -1 rather than the
    // earlier success.
    EXPECT_EQ(VELDRIX_WritePipeAsync(command, frame.data(), 6, write), 0);
    EXPECT_EQ(VELDRIX_ReadPipeAsync(async, reply, 12, read), 0);
    EXPECT_EQ(VELDRIX_GetCompletionResult(write, &moved), -1);
    EXPECT_EQ(VELDRIX_GetCompletionResult(read, &moved), -1);
    VELDRIX_DestroyCompletion(read);
    VELDRIX_DestroyCompletion(write);
}

TEST_F(VeldrixTest, ClosePipeLeavesTheHandleUsableUntilRemoval) {
    Start({"name=one,id=1,firmware=echo"});
    ASSERT_EQ(VELDRIX_OpenDevice(), 0);
    const VELDRIX_HANDLE command = VELDRIX_OpenPipe(0, 0, 2, 0);
    // ClosePipe alone does not cut the drive off: RoundTrip's fresh handles still carry the
    // exchange.
    VELDRIX_ClosePipe(command);
    const Bytes frame{0x21};
    EXPECT_EQ(RoundTrip(0, frame), (Bytes{0, 0, 0x21, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(SimCtl("unplug one"), 0);
    ASSERT_TRUE(DispatchUntil([] { return VELDRIX_DeviceCheck(0) == 0; }));
    uint32_t moved = 0;
    // After the removal the closed handle fails and the pipe cannot be opened again.
    EXPECT_EQ(VELDRIX_WritePipe(command, frame.data(), 1, &moved, 500), 0);
    EXPECT_EQ(VELDRIX_OpenPipe(0, 0, 2, 0), VELDRIX_INVALID_HANDLE);
}

TEST_F(VeldrixTest, CommandSetQviSwapsCommandAndStatusPipes) {
    // With command set QVI the command pipe is pipe 0, so RoundTrip writes there and pipe 2 gives
    // the four status bytes.
    Start({"set=QVI,firmware=echo"});
    ASSERT_EQ(VELDRIX_OpenDevice(), 0);
    EXPECT_EQ(RoundTrip(0, {0x8C}, 0), (Bytes{0, 0, 0x8C, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    uint8_t status[4] = {1, 1, 1, 1};
    uint32_t moved = 0;
    EXPECT_NE(VELDRIX_ReadPipe(VELDRIX_OpenPipe(0, 0, 2, 0), status, 4, &moved, 1000), 0);
    EXPECT_EQ(moved, 4u);
    VELDRIX_CloseDevice(0);
}

TEST_F(VeldrixTest, BulkDataLoopsBackAndShortPacketsStayShort) {
    // fault=short:16 caps the second drive's bulk reads at 16 bytes, while the first fills all 64
    // asked for from its 100 looped-back bytes; opened[0] is the first spec.
    Start({"name=bulk,firmware=echo", "name=short,firmware=echo,fault=short:16"});
    const auto opened = OpenAll();
    ASSERT_EQ(opened.size(), 2u);
    Bytes data(100);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i);
    for (int32_t n : opened) {
        uint32_t moved = 0;
        ASSERT_NE(VELDRIX_WritePipe(VELDRIX_OpenPipe(n, 1, 1, 0), data.data(), 100, &moved, 1000), 0);
        Bytes back(64);
        ASSERT_NE(VELDRIX_ReadPipe(VELDRIX_OpenPipe(n, 1, 0, 0), back.data(), 64, &moved, 1000), 0);
        EXPECT_EQ(moved, n == opened[0] ? 64u : 16u);
        EXPECT_EQ(Bytes(back.begin(), back.begin() + moved), Bytes(data.begin(), data.begin() + moved));
    }
    CloseAll(opened);
}

TEST_F(VeldrixTest, DescriptorsAndStrings) {
    // type= is read back as string 2 and ver= as string 3.
    Start({"vid=0x1234,pid=0x5678,type=AB-DRIVE,ver=Ver 2.10"});
    ASSERT_EQ(VELDRIX_OpenDevice(), 0);
    uint8_t device[18] = {};
    ASSERT_NE(VELDRIX_GetDeviceDescriptor(0, device), 0);
    EXPECT_EQ(device[0], 18);
    EXPECT_EQ(device[8] | device[9] << 8, 0x1234);
    EXPECT_EQ(device[10] | device[11] << 8, 0x5678);
    EXPECT_EQ(DriveString(0, 2), "AB-DRIVE");
    EXPECT_EQ(DriveString(0, 3), "Ver 2.10");
    // The selector's low byte is the string index; a language in bits 16-31 and anything in bits
    // 8-15 leave the answer unchanged.
    EXPECT_EQ(DriveString(0, 0x04090003), "Ver 2.10") << "language in bits 16-31";
    EXPECT_EQ(DriveString(0, 0x7F03), "Ver 2.10") << "bits 8-15 ignored";
    uint8_t small[6];
    ASSERT_NE(VELDRIX_GetStringDescriptor(0, 3, small, 6), 0);
    // A 6-byte buffer holds two UTF-16 units plus a two-byte terminator.
    EXPECT_EQ(Bytes(small, small + 6), (Bytes{'V', 0, 'e', 0, 0, 0})) << "cut to fit, NUL-terminated";
    uint8_t config[64] = {};
    ASSERT_NE(VELDRIX_GetConfigurationDescriptor(0, config, sizeof config), 0);
    // Byte 1 is the descriptor type, 2 for a configuration, and byte 4 the interface count.
    EXPECT_EQ(config[1], 2);
    EXPECT_EQ(config[4], 2) << "two interfaces";
    VELDRIX_CloseDevice(0);
}

TEST_F(VeldrixTest, RequestsCheckRecipientAndStatus) {
    Start({"id=9"});
    uint8_t byte = 0;
    // A request to a slot that is not opened fails.
    EXPECT_EQ(VELDRIX_VendorRequest(0, 1, 0, 1, 0, 0, 1, &byte), 0) << "not opened";
    ASSERT_EQ(VELDRIX_OpenDevice(), 0);
    // Vendor IN request 1 returns the drive's device ID, 9 here.
    EXPECT_NE(VELDRIX_VendorRequest(0, 1, 0, 1, 0, 0, 1, &byte), 0);
    EXPECT_EQ(byte, 9);
    EXPECT_EQ(VELDRIX_VendorRequest(0, 1, 3, 1, 0, 0, 1, &byte), 0) << "recipient 3";
    EXPECT_EQ(VELDRIX_ClassRequest(0, 1, 0, 1, 0, 0, 1, &byte), 0) << "the drive stalls class requests";
    // Resetting the device and an opened pipe, and aborting that pipe, succeed; aborting the
    // invalid handle fails.
    EXPECT_NE(VELDRIX_ResetDevice(0), 0);
    EXPECT_NE(VELDRIX_ResetPipe(VELDRIX_OpenPipe(0, 0, 1, 0)), 0);
    EXPECT_NE(VELDRIX_AbortPipe(VELDRIX_OpenPipe(0, 0, 1, 0)), 0);
    EXPECT_EQ(VELDRIX_AbortPipe(VELDRIX_INVALID_HANDLE), 0);
    VELDRIX_CloseDevice(0);
}

TEST_F(VeldrixTest, SetDeviceIdChangesTheDriveButNotTheSlotCopy) {
    // The state file lies one level above the simulator folder, named after this process, so it
    // outlives both runs; --state hands it to each.
    const std::string state = SimFolder() + "/../" + std::to_string(getpid()) + "-state";
    {
        Start({"name=d,id=3"}, {"--state", state});
        ASSERT_EQ(VELDRIX_OpenDevice(), 0);
        const uint8_t newId = 200;
        ASSERT_NE(VELDRIX_SetDeviceID(0, &newId), 0);
        uint8_t read = 0;
        ASSERT_NE(VELDRIX_GetDeviceID(0, &read), 0);
        EXPECT_EQ(read, 200);
        VELDRIX_CloseDevice(0);
        // The slot keeps the ID read when the drive was entered, so a mask on 3 matches and one on
        // 200 does not, though the drive answers 200.
        EXPECT_EQ(VELDRIX_OpenDeviceMask(0, 0, 3, VELDRIX_MASK_DEVICE_ID), 0) << "slot keeps the ID read on entry";
        EXPECT_EQ(VELDRIX_OpenDeviceMask(0, 0, 200, VELDRIX_MASK_DEVICE_ID), -1);
        VELDRIX_CloseDevice(0);
        // Ends the first simulator and waits until its drive is gone, so the second run is entered
        // afresh and reads the stored ID.
        sims_.clear();
        ASSERT_TRUE(DispatchUntil([] { return PresentDevices() == 0; }));
    }
    Start({"name=d,id=3"}, {"--state", state});
    EXPECT_EQ(VELDRIX_OpenDeviceMask(0, 0, 200, VELDRIX_MASK_DEVICE_ID), 0) << "the ID survives a restart";
    VELDRIX_CloseDevice(0);
    // The file lies outside the simulator folder, so the test removes it itself.
    std::remove(state.c_str());
}

TEST_F(VeldrixTest, CallbacksHearUnplugAndReplugWithSlotNumbers) {
    // a, b and c enter as slots 0, 1 and 2.
    Start({"name=a", "name=b", "name=c"});
    ASSERT_EQ(VELDRIX_RegisterCallback(Record), 1);
    ASSERT_EQ(SimCtl("unplug c"), 0);
    ASSERT_TRUE(DispatchUntil([] { return g_events.size() >= 1; }));
    ASSERT_EQ(SimCtl("plug c"), 0);
    ASSERT_TRUE(DispatchUntil([] { return g_events.size() >= 2; }));
    // A 100 ms dispatch with a predicate that never holds, to catch any extra event.
    DispatchUntil([] { return false; }, 100);  // nothing more may come
    // c leaves slot 2 and, plugged again, gets slot 2 back.
    EXPECT_EQ(g_events, (std::vector<std::pair<int32_t, int32_t>>{{2, DEVICE_EVENT_REMOVED}, {2, DEVICE_EVENT_ARRIVED}}));
    // ctl exits with 1 for a drive name it does not know.
    EXPECT_EQ(SimCtl("unplug nosuch"), 1);
}

TEST_F(VeldrixTest, OnlyTheFirstRegistrationOfAProcessCounts) {
    Start({"name=a"});
    // A null callback is refused; then the first real registration wins and the second is refused,
    // so RecordOther never hears the removal.
    EXPECT_EQ(VELDRIX_RegisterCallback(nullptr), 0);
    ASSERT_EQ(VELDRIX_RegisterCallback(Record), 1);
    EXPECT_EQ(VELDRIX_RegisterCallback(RecordOther), 0);
    ASSERT_EQ(SimCtl("unplug a"), 0);
    ASSERT_TRUE(DispatchUntil([] { return !g_events.empty(); }));
    EXPECT_TRUE(g_otherEvents.empty());
    VELDRIX_UnregisterCallback();
    // After unregistering a new callback can register, and Record hears nothing more: g_events
    // keeps its one removal.
    EXPECT_EQ(VELDRIX_RegisterCallback(RecordOther), 1);
    ASSERT_EQ(SimCtl("plug a"), 0);
    ASSERT_TRUE(DispatchUntil([] { return !g_otherEvents.empty(); }));
    EXPECT_EQ(g_events.size(), 1u);
}

TEST_F(VeldrixTest, ACallbackMayCallTheLibrary) {
    Start({"name=a"});
    // Static so the lambda captures nothing and converts to the plain callback type.
    static int32_t seenStatus = -1;
    ASSERT_EQ(VELDRIX_RegisterCallback([](int32_t n, int32_t event) {
                  if (event == DEVICE_EVENT_ARRIVED) {
                      // Inside the callback the arrived drive is opened with mask 0, checked and
                      // closed again.
                      VELDRIX_OpenDeviceMask(0, 0, 0, 0);
                      seenStatus = static_cast<int32_t>(VELDRIX_DeviceCheck(n));
                      VELDRIX_CloseDevice(n);
                  }
              }),
              1);
    ASSERT_EQ(SimCtl("unplug a"), 0);
    ASSERT_EQ(SimCtl("plug a"), 0);
    ASSERT_TRUE(DispatchUntil([] { return seenStatus != -1; }));
    EXPECT_NE(seenStatus, 0);
}

TEST_F(VeldrixTest, ATransferTimesOutAndThePipeStaysUsable) {
    // fault=noreply leaves reads unanswered until ctl changes the fault.
    Start({"name=mute,fault=noreply,firmware=echo"});
    ASSERT_EQ(VELDRIX_OpenDevice(), 0);
    const VELDRIX_HANDLE reply = VELDRIX_OpenPipe(0, 0, 1, 0);
    uint8_t buffer[12];
    // Preset to 99 so the check below shows the timed-out read set moved to 0.
    uint32_t moved = 99;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(VELDRIX_ReadPipe(reply, buffer, 12, &moved, 200), 0);
    // Checked 10 ms below the 200 ms timeout.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
    EXPECT_EQ(moved, 0u);
    ASSERT_EQ(SimCtl("fault mute none"), 0);
    const Bytes frame{0x20};
    // The new frame's reply reaches this read, so the timed-out read no longer claims it.
    EXPECT_EQ(RoundTrip(0, frame), (Bytes{0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0})) << "the timed-out read was withdrawn";
    VELDRIX_CloseDevice(0);
}

TEST_F(VeldrixTest, TheSlowFaultAnswersReadsOnlyAfterItsDelay) {
    // Replies come 2 s after the read is asked for: a read that waits far less fails, one that waits
    // far more gets the reply, never sooner than the delay (load only makes it later).
    Start({"name=lag,fault=slow:2000,firmware=echo"});
    ASSERT_EQ(VELDRIX_OpenDevice(), 0);
    const VELDRIX_HANDLE command = VELDRIX_OpenPipe(0, 0, 2, 0);
    const VELDRIX_HANDLE reply = VELDRIX_OpenPipe(0, 0, 1, 0);
    const Bytes frame{0x21};
    uint32_t moved = 0;
    ASSERT_NE(VELDRIX_WritePipe(command, frame.data(), 1, &moved, 2000), 0) << "writes are not delayed";
    Bytes answer(12, 0xEE);
    // A 100 ms read ends long before the 2 s delay, with nothing moved.
    EXPECT_EQ(VELDRIX_ReadPipe(reply, answer.data(), 12, &moved, 100), 0);
    EXPECT_EQ(moved, 0u);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_NE(VELDRIX_ReadPipe(reply, answer.data(), 12, &moved, 20000), 0);
    // The second read receives the reply no sooner than 1.9 s after it was asked.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    answer.resize(moved);
    EXPECT_EQ(answer, (Bytes{0, 0, 0x21, 0, 0, 0, 0, 0, 0, 0, 0, 0})) << "the reply of the frame, kept for the later read";
    VELDRIX_CloseDevice(0);
}

TEST_F(VeldrixTest, ADriveKilledDuringATransferFailsItAtOnce) {
    // noreply keeps the reader's read waiting until the kill.
    SimProcess& sim = Start({"name=victim,fault=noreply"});
    ASSERT_EQ(VELDRIX_OpenDevice(), 0);
    const VELDRIX_HANDLE reply = VELDRIX_OpenPipe(0, 0, 1, 0);
    int32_t result = -1;
    std::chrono::steady_clock::duration took{};
    std::thread reader([&] {
        uint8_t buffer[12];
        uint32_t moved = 0;
        const auto start = std::chrono::steady_clock::now();
        result = VELDRIX_ReadPipe(reply, buffer, 12, &moved, 10000);
        took = std::chrono::steady_clock::now() - start;
    });
    // 100 ms for the reader to be inside its read before the kill.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sim.Kill();
    reader.join();
    EXPECT_EQ(result, 0);
    EXPECT_LT(took, std::chrono::seconds(3)) << "far inside its 10 s timeout";
    ASSERT_TRUE(DispatchUntil([] { return VELDRIX_DeviceCheck(0) == 0; })) << "the killed drive is removed";
    VELDRIX_CloseDevice(0);
    // Drops the killed process object so the table can be checked empty and a new simulator
    // started.
    sims_.clear();
    ASSERT_TRUE(DispatchUntil([] { return PresentDevices() == 0; }));

    Start({"name=victim"});  // replaces the socket the killed simulator left behind
    ASSERT_EQ(VELDRIX_OpenDevice(), 0);
    EXPECT_EQ(RoundTrip(0, {0x22}).size(), 12u) << "the program keeps working";
    VELDRIX_CloseDevice(0);
}

TEST_F(VeldrixTest, TheRemoveFaultUnplugsTheDriveAtTheNextTransfer) {
    // remove:2 lets two transfers pass and unplugs the drive at the third.
    Start({"name=brief,fault=remove:2"});
    ASSERT_EQ(VELDRIX_RegisterCallback(Record), 1);
    ASSERT_EQ(VELDRIX_OpenDevice(), 0);
    EXPECT_EQ(RoundTrip(0, {0x21}).size(), 12u);  // transfers 1 and 2
    uint32_t moved = 0;
    const uint8_t frame = 0x21;
    // The third transfer: the write fails and the removal of slot 0 is reported.
    EXPECT_EQ(VELDRIX_WritePipe(VELDRIX_OpenPipe(0, 0, 2, 0), &frame, 1, &moved, 5000), 0);
    ASSERT_TRUE(DispatchUntil([] { return !g_events.empty(); }));
    EXPECT_EQ(g_events.front(), std::make_pair(0, DEVICE_EVENT_REMOVED));
}

TEST_F(VeldrixTest, FrameLogHasOneLinePerCommandFrame) {
    // Beside the simulator folder; one line per command-pipe frame: the drive ID, then the frame
    // bytes in upper-case hex.
    const std::string log = SimFolder() + "/../" + std::to_string(getpid()) + "-frames";
    Start({"id=5"}, {"--frame-log", log});
    ASSERT_EQ(VELDRIX_OpenDevice(), 0);
    RoundTrip(0, {0x0B, 0xE8, 0x03, 0x00, 0x00});
    uint32_t moved = 0;
    const uint8_t bulk[2] = {1, 2};
    // A bulk write, which adds no line.
    VELDRIX_WritePipe(VELDRIX_OpenPipe(0, 1, 1, 0), bulk, 2, &moved, 1000);  // not a command frame
    RoundTrip(0, {0x8C});
    std::ifstream in(log);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 5 is the drive's id; the second line is the 0x8C frame.
    EXPECT_EQ(all, "5 0B E8 03 00 00\n5 8C\n");
    VELDRIX_CloseDevice(0);
    std::remove(log.c_str());
}

// True once `fd` is readable, within `timeoutMs` (0: look only).
bool Readable(int fd, int timeoutMs = 0) {
    // poll returns 1 for any event on the one descriptor, hang-up and error included, and 0 on
    // timeout.
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
}

// Holds a simulator stopped (SIGSTOP) so its drives cannot answer, until Resume or the end of scope.
class Paused {
public:
    // SIGSTOP keeps the process and its sockets in place while its drives stop answering; Resume
    // may run twice, as a second SIGCONT changes nothing.
    explicit Paused(pid_t pid) : pid_(pid) { kill(pid_, SIGSTOP); }
    ~Paused() { Resume(); }
    void Resume() { kill(pid_, SIGCONT); }

private:
    const pid_t pid_;
};

// Unplugs the drive `name` and plugs it in again: its arrival waits to be dispatched.
void Replug(const std::string& name) {
    // Waits for the removal and clears the events before plugging again, so the only event left is
    // the arrival, which nobody has dispatched yet.
    ASSERT_EQ(SimCtl("unplug " + name), 0);
    ASSERT_TRUE(DispatchUntil([] { return PresentDevices() == 0; }));
    g_events.clear();
    ASSERT_EQ(SimCtl("plug " + name), 0);
}

// A drive socket served by the test itself, so the test knows when the library has connected and
// decides what is answered: only the bind of the first connection.
class HandDrive {
public:
    // Listens under a dot name, then appears at `name`: an arrival.
    explicit HandDrive(const std::string& name) : path_(SimFolder() + "/" + name) {
        // Bound and listening under a dot name, then renamed into place, so the name never appears
        // before a connection can be accepted.
        const std::string hidden = SimFolder() + "/.hand-" + name;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // %s copies the path, cut to fit sun_path.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", hidden.c_str());
        listener_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        const bool listening = bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                               listen(listener_, 8) == 0 && rename(hidden.c_str(), path_.c_str()) == 0;
        EXPECT_TRUE(listening) << path_;
    }
    ~HandDrive() {
        if (connection_ >= 0)
            close(connection_);
        close(listener_);
        // Also removes the name; after an earlier Unplug this second unlink just fails.
        Unplug();
    }
    HandDrive(const HandDrive&) = delete;
    HandDrive& operator=(const HandDrive&) = delete;

    // Waits for the library's connection and answers its bind; later requests stay unanswered.
    bool AcceptAndBind() {
        // Up to 5 s for the library to connect, then 5 s more for its first record.
        if (!Readable(listener_, 5000))
            return false;
        connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        uint8_t record[64];
        if (connection_ < 0 || !Readable(connection_, 5000))
            return false;
        const ssize_t got = recv(connection_, record, sizeof record, 0);
        veldrix::simwire::Header bind;
        const uint8_t* payload = nullptr;
        size_t size = 0;
        if (got <= 0 || !veldrix::simwire::Decode(record, static_cast<size_t>(got), bind, payload, size))
            return false;
        // Same op and tag with status kOk and no payload; nothing after this record is answered,
        // so the probe's later requests go unanswered.
        const auto reply = veldrix::simwire::Encode(veldrix::simwire::Header{bind.op, veldrix::simwire::kOk, bind.tag, 0, 0});
        return send(connection_, reply.data(), reply.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(reply.size());
    }
    // The socket disappears: a removal.
    void Unplug() { unlink(path_.c_str()); }

private:
    const std::string path_;
    int listener_ = -1;
    int connection_ = -1;
};

// The drive cannot answer while its simulator is stopped: dispatch takes the arrival (the
// descriptor goes quiet) without waiting for the drive and reports nothing until the probe is done.
TEST_F(VeldrixTest, DispatchLeavesTheProbeOfAnArrivalToTheWorker) {
    SimProcess& sim = Start({"name=a,id=3"});
    ASSERT_EQ(VELDRIX_RegisterCallback(Record), 1);
    Replug("a");
    // Stopped after the replug, so the arrival is noticed but the probe gets no answers.
    Paused paused(sim.Pid());
    const int fd = VELDRIX_GetEventDescriptor();
    ASSERT_TRUE(Readable(fd, 5000)) << "the arrival is noticed";
    // One dispatch takes the arrival off the descriptor without waiting on the stopped drive; the
    // table and callback stay untouched until the probe ends.
    VELDRIX_DispatchEvents();
    EXPECT_FALSE(Readable(fd)) << "the arrival was taken";
    EXPECT_TRUE(g_events.empty()) << "reported before the drive answered";
    EXPECT_EQ(PresentDevices(), 0);
    paused.Resume();
    ASSERT_TRUE(DispatchUntil([] { return !g_events.empty(); })) << "the probe ended once the drive answered";
    DispatchUntil([] { return false; }, 100);  // nothing more may come
    EXPECT_EQ(g_events, (std::vector<std::pair<int32_t, int32_t>>{{0, DEVICE_EVENT_ARRIVED}}));
    // Entered with the id 3 read from the drive once it resumed.
    EXPECT_EQ(VELDRIX_OpenDeviceMask(0, 0, 3, VELDRIX_MASK_DEVICE_ID), 0) << "entered with the ID it read";
    VELDRIX_CloseDevice(0);
}

// A drive unplugged while its probe waits is reported as arrived and, right after, removed; the
// worker probes in arrival order, so a later drive's arrival shows the probe ended.
TEST_F(VeldrixTest, ADriveUnpluggedDuringItsProbeIsReportedArrivedThenRemoved) {
    Start({"name=b,id=4"});
    ASSERT_EQ(VELDRIX_RegisterCallback(Record), 1);
    // b leaves first so slot 0 is free for the hand drive and, later, for b.
    ASSERT_EQ(SimCtl("unplug b"), 0);
    ASSERT_TRUE(DispatchUntil([] { return PresentDevices() == 0; }));
    g_events.clear();
    const int32_t savedTimeout = VELDRIX_GetTransferTimeout();
    // The saved timeout is restored once the events are in.
    VELDRIX_SetTransferTimeout(300);  // the hand drive's probe waits out its unanswered requests
    HandDrive hand("a");
    const int fd = VELDRIX_GetEventDescriptor();
    ASSERT_TRUE(Readable(fd, 5000));
    VELDRIX_DispatchEvents();
    // The worker's connection and bind are answered; its probe then waits for a device ID that
    // never comes.
    ASSERT_TRUE(hand.AcceptAndBind()) << "the worker opens the arriving drive";
    hand.Unplug();
    ASSERT_TRUE(Readable(fd, 5000));
    VELDRIX_DispatchEvents();  // the removal, while the probe waits for the device ID
    // b arrives after a in the worker's order, so b's arrival shows a's probe is over.
    ASSERT_EQ(SimCtl("plug b"), 0);
    ASSERT_TRUE(DispatchUntil([] { return g_events.size() >= 3; }));
    DispatchUntil([] { return false; }, 100);
    VELDRIX_SetTransferTimeout(savedTimeout);
    // a is reported arrived and then removed at slot 0, and b takes slot 0 after it.
    EXPECT_EQ(g_events, (std::vector<std::pair<int32_t, int32_t>>{
                            {0, DEVICE_EVENT_ARRIVED}, {0, DEVICE_EVENT_REMOVED}, {0, DEVICE_EVENT_ARRIVED}}));
    EXPECT_EQ(VELDRIX_OpenDeviceMask(0, 0, 4, VELDRIX_MASK_DEVICE_ID), 0) << "the one present is b";
    VELDRIX_CloseDevice(0);
    EXPECT_EQ(PresentDevices(), 1);
}

// Plug cycles faster than the program dispatches: each cycle's arrival and removal are noticed in
// one batch, before the drive could be probed. Every one is still reported, once, in order, and the
// slot is free again after each.
TEST_F(VeldrixTest, EveryArrivalAndRemovalOfFastPlugCyclesIsReportedOnce) {
    // a holds slot 0, so b cycles through slot 1.
    Start({"name=a", "name=b"});
    ASSERT_EQ(VELDRIX_RegisterCallback(Record), 1);
    ASSERT_EQ(SimCtl("unplug b"), 0);
    ASSERT_TRUE(DispatchUntil([] { return PresentDevices() == 1; }));
    g_events.clear();
    constexpr int kCycles = 5;
    // Ten ctl calls with no dispatch between them, so the arrivals and removals pile up unseen.
    for (int i = 0; i < kCycles; ++i) {
        ASSERT_EQ(SimCtl("plug b"), 0);
        ASSERT_EQ(SimCtl("unplug b"), 0);
    }
    ASSERT_TRUE(DispatchUntil([] { return g_events.size() >= 2 * kCycles; }));
    DispatchUntil([] { return false; }, 100);  // nothing more may come
    std::vector<std::pair<int32_t, int32_t>> expected;
    for (int i = 0; i < kCycles; ++i) {
        expected.emplace_back(1, DEVICE_EVENT_ARRIVED);
        expected.emplace_back(1, DEVICE_EVENT_REMOVED);
    }
    // Five arrived/removed pairs at slot 1, each once and in order.
    EXPECT_EQ(g_events, expected);
    EXPECT_EQ(PresentDevices(), 1);
}

// A request to the simulator on a raw connection and its reply (op 0 when none came within 5 s).
veldrix::simwire::Header Ask(int fd, const veldrix::simwire::Header& request) {
    // The header is encoded and sent and the answer decoded; a zero header comes back when the
    // send fails, no answer comes within 5 s, or it cannot be decoded.
    const auto message = veldrix::simwire::Encode(request);
    veldrix::simwire::Header reply{};
    if (send(fd, message.data(), message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(message.size()) ||
        !Readable(fd, 5000))
        return reply;
    // Room for a header and the largest payload, so any reply fits one recv.
    Bytes record(sizeof reply + veldrix::simwire::kMaxPayload);
    const ssize_t got = recv(fd, record.data(), record.size(), 0);
    const uint8_t* payload = nullptr;
    size_t size = 0;
    if (got <= 0 || !veldrix::simwire::Decode(record.data(), static_cast<size_t>(got), reply, payload, size))
        return {};
    return reply;
}

// A pipe read longer than one reply can carry is refused at once (the simulator once tried to
// buffer 4 GiB for it); the connection goes on serving.
TEST_F(VeldrixTest, TheSimulatorRefusesAReadLongerThanAReplyCarries) {
    using namespace veldrix::simwire;
    Start({"name=a"});
    // A connection of the test's own to drive a's socket, outside the library.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (SimFolder() + "/a").c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Tag 1; the last field packs interface << 8 | pipe.
    EXPECT_EQ(Ask(fd, Header{kBindPipe, kOk, 1, 0, 1 << 8 | 0}).status, kOk) << "interface 1, pipe 0";
    // One past the largest payload and the largest 32-bit length are both refused with
    // kBadRequest, with op kRead echoed.
    for (const uint32_t length : {kMaxPayload + 1, 0xFFFFFFFFu}) {
        const Header reply = Ask(fd, Header{kRead, kOk, 2, length, 0});
        EXPECT_EQ(reply.op, kRead) << length;
        EXPECT_EQ(reply.status, kBadRequest) << length;
    }
    // The same connection still answers, here a clear-halt with tag 3.
    EXPECT_EQ(Ask(fd, Header{kClearHalt, kOk, 3, 0, 0}).status, kOk);
    close(fd);
}

// The open descriptors of this process.
size_t OpenDescriptors() {
    // Counts the entries of /proc/self/fd; the iterator's own descriptor is among them on every
    // call, so counts taken this way compare.
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                             std::filesystem::directory_iterator()));
}

// Outside initialisation every call answers as with no devices, even with a number and a handle
// that were valid before.
void ExpectNoLibrary(int32_t number, VELDRIX_HANDLE pipe) {
    // moved starts at 7 so the row after ReadPipe shows that call set it to 0.
    uint8_t buffer[64] = {};
    uint32_t moved = 7;
    VELDRIX_COMPLETION* completion = VELDRIX_CreateCompletion();
    const struct {
        const char* call;
        std::function<int64_t()> run;
        int64_t expected;
    } cases[] = {
        {"OpenDevice", [] { return VELDRIX_OpenDevice(); }, -1},
        {"OpenDeviceMask", [] { return VELDRIX_OpenDeviceMask(0, 0, 0, 0); }, -1},
        {"OpenPipe", [&] { return VELDRIX_OpenPipe(number, 0, 1, 0); }, VELDRIX_INVALID_HANDLE},
        {"DeviceCheck", [&] { return VELDRIX_DeviceCheck(number); }, 0},
        {"AbortPipe", [&] { return VELDRIX_AbortPipe(pipe); }, 0},
        {"ResetPipe", [&] { return VELDRIX_ResetPipe(pipe); }, 0},
        {"ResetDevice", [&] { return VELDRIX_ResetDevice(number); }, 0},
        {"GetDeviceDescriptor", [&] { return VELDRIX_GetDeviceDescriptor(number, buffer); }, 0},
        {"GetConfigurationDescriptor", [&] { return VELDRIX_GetConfigurationDescriptor(number, buffer, 64); }, 0},
        {"GetStringDescriptor", [&] { return VELDRIX_GetStringDescriptor(number, 2, buffer, 64); }, 0},
        {"ClassRequest", [&] { return VELDRIX_ClassRequest(number, 1, 0, 1, 0, 0, 1, buffer); }, 0},
        {"VendorRequest", [&] { return VELDRIX_VendorRequest(number, 1, 0, 1, 0, 0, 1, buffer); }, 0},
        {"GetDeviceID", [&] { return VELDRIX_GetDeviceID(number, buffer); }, 0},
        {"SetDeviceID", [&] { return VELDRIX_SetDeviceID(number, buffer); }, 0},
        {"RegisterCallback", [] { return VELDRIX_RegisterCallback(Record); }, 0},
        {"GetEventDescriptor", [] { return VELDRIX_GetEventDescriptor(); }, -1},
        {"GetTransferTimeout", [] { return VELDRIX_GetTransferTimeout(); }, 0},
        {"ReadPipe", [&] { return VELDRIX_ReadPipe(pipe, buffer, 12, &moved, 100); }, 0},
        {"moved after ReadPipe", [&] { return moved; }, 0},
        {"WritePipe", [&] { return VELDRIX_WritePipe(pipe, buffer, 1, &moved, 100); }, 0},
        {"ReadPipeAsync", [&] { return VELDRIX_ReadPipeAsync(pipe, buffer, 12, completion); }, 0},
        {"GetCompletionResult", [&] { return VELDRIX_GetCompletionResult(completion, &moved); }, -1},
    };
    // Each row runs its call and compares it with the no-device answer; the rows share number,
    // pipe, buffer, moved and completion by reference.
    for (const auto& c : cases)
        EXPECT_EQ(c.run(), c.expected) << c.call;
    // Calls with no result, which must still be accepted after finalisation.
    VELDRIX_CloseDevice(number);
    VELDRIX_ClosePipe(pipe);
    VELDRIX_UnregisterCallback();
    VELDRIX_SetTransferTimeout(100);
    VELDRIX_DispatchEvents();
    VELDRIX_DestroyCompletion(completion);
}

TEST_F(VeldrixTest, FinalizeReleasesEverythingAndInitializeStartsAgain) {
    Start({"id=5,firmware=echo"});
    const int32_t number = VELDRIX_OpenDevice();
    ASSERT_EQ(number, 0);
    const VELDRIX_HANDLE pipe = VELDRIX_OpenPipe(number, 0, 1, 0);
    ASSERT_NE(pipe, VELDRIX_INVALID_HANDLE);
    ASSERT_EQ(VELDRIX_RegisterCallback(Record), 1);
    // A second Initialize returns 0 and leaves the open slot and its pipe as they were.
    EXPECT_EQ(VELDRIX_Initialize(SimFolder().c_str()), 0) << "initialised already";
    EXPECT_NE(VELDRIX_DeviceCheck(number), 0u) << "a second initialisation changes nothing";

    VELDRIX_Finalize();
    // Counted right after finalisation: the baseline each later round must return to.
    const size_t descriptors = OpenDescriptors();
    ExpectNoLibrary(number, pipe);
    VELDRIX_Finalize();  // twice does nothing

    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(VELDRIX_Initialize(SimFolder().c_str()), 1) << "round " << round;
        // The present drive is entered at initialisation with no arrival event, as the empty
        // g_events at the end expects.
        EXPECT_EQ(PresentDevices(), 1) << "the present drive is entered at once";
        ASSERT_EQ(VELDRIX_OpenDevice(), 0);
        EXPECT_EQ(RoundTrip(0, {0x22}).size(), 12u);
        // Finalisation dropped the callback, so registering again succeeds.
        EXPECT_EQ(VELDRIX_RegisterCallback(Record), 1) << "the callbacks went with the last finalisation";
        VELDRIX_Finalize();
        EXPECT_EQ(OpenDescriptors(), descriptors) << "round " << round << " left a descriptor open";
    }
    EXPECT_TRUE(g_events.empty());
    // Leaves the library initialised on the folder, as the next tests and PrivateSimMain expect.
    ASSERT_EQ(VELDRIX_Initialize(SimFolder().c_str()), 1);  // for the tests that follow
}

}  // namespace
}  // namespace kestrin::test

// Hands the run to PrivateSimMain, which sets up the private folder and the library around the
// tests.
int main(int argc, char** argv) { return kestrin::test::PrivateSimMain(argc, argv); }
