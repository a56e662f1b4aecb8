// Load: plug cycles as fast as the simulator carries them out (its control socket, spoken to
// directly), against this process, which holds the library and dispatches its events on the main
// thread while another thread unplugs and plugs the drives. Every arrival and every removal reaches the callback exactly once, in turn per slot;
// the slots are reused; the process's resident memory and open descriptors stay flat (within 5 %)
// from the end of a warm-up (a tenth of the cycles, at least 100) to the end.
// KESTRIN_PLUG_CYCLES sets the number of cycles (default 300); each unplugs a drive and plugs it in.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/veldrix/sim_process.h"
#include "veldrix/veldrix.h"

namespace kestrin::test {
namespace {

constexpr int kDrives = 4;

// What the callback heard: counts, and the slots in use as the events say.
struct Heard {
    std::array<bool, VELDRIX_MAX_DEVICES> inUse{};
    int arrivals = 0;
    int removals = 0;
    int outOfTurn = 0;  // an arrival in a slot in use, or a removal of a free one
    int highestSlot = -1;
};
Heard g_heard;

void Hear(int32_t number, int32_t event) {
    if (number < 0 || number >= VELDRIX_MAX_DEVICES) {
        ++g_heard.outOfTurn;
        return;
    }
    const bool arrived = event == DEVICE_EVENT_ARRIVED;
    g_heard.outOfTurn += g_heard.inUse[number] == arrived;
    g_heard.inUse[number] = arrived;
    ++(arrived ? g_heard.arrivals : g_heard.removals);
    g_heard.highestSlot = std::max(g_heard.highestSlot, static_cast<int>(number));
}

struct Usage {
    long residentKiB = 0;
    long descriptors = 0;
};

Usage Measure() {
    Usage usage;
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    usage.residentKiB = resident * (sysconf(_SC_PAGESIZE) / 1024);
    usage.descriptors = std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                      std::filesystem::directory_iterator());
    return usage;
}

// One command to the simulator's control socket (what `veldrix-sim ctl` sends); true on "ok".
bool SimCommand(pid_t simulator, const std::string& line) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/.ctl-%d", SimFolder().c_str(), simulator);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    char answer[64] = {};
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size()) &&
                    recv(fd, answer, sizeof answer - 1, 0) > 0 && std::string(answer) == "ok";
    close(fd);
    return ok;
}

int Cycles() {
    const char* text = std::getenv("KESTRIN_PLUG_CYCLES");
    return text && std::atoi(text) > 0 ? std::atoi(text) : 300;
}

// Runs cycles [first, last) on a thread while this thread dispatches, until every event of them
// was heard and every drive is back in the table.
void RunCycles(pid_t simulator, int first, int last) {
    std::atomic<int> failedCtl{0};
    std::thread cycler([&] {
        for (int i = first; i < last; ++i) {
            const std::string name = "d" + std::to_string(i % kDrives);
            failedCtl += !SimCommand(simulator, "unplug " + name);
            failedCtl += !SimCommand(simulator, "plug " + name);
        }
    });
    const int expected = last;
    const int boundMs = 60000 + 10 * (last - first);  // far beyond what the cycles take
    const bool heard =
        DispatchUntil([&] { return g_heard.removals >= expected && g_heard.arrivals >= expected; }, boundMs);
    cycler.join();
    ASSERT_EQ(failedCtl, 0);
    ASSERT_TRUE(heard) << "arrivals " << g_heard.arrivals << ", removals " << g_heard.removals << " of " << expected;
    ASSERT_TRUE(DispatchUntil([] { return PresentDevices() == kDrives; }));
}

TEST(PlugCycles, EveryEventOnceSlotsReusedMemoryAndDescriptorsFlat) {
    std::vector<std::string> specs;
    for (int d = 0; d < kDrives; ++d)
        specs.push_back("name=d" + std::to_string(d) + ",id=" + std::to_string(d) + ",firmware=echo");
    SimProcess sim(specs);
    ASSERT_TRUE(DispatchUntil([] { return PresentDevices() == kDrives; }));
    ASSERT_EQ(VELDRIX_RegisterCallback(Hear), 1);
    for (int d = 0; d < kDrives; ++d)
        g_heard.inUse[d] = true;

    const int cycles = Cycles();
    const int warmUp = std::max(cycles / 10, 100);  // the allocators settle first
    const auto start = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(RunCycles(sim.Pid(), 0, warmUp));
    const Usage before = Measure();
    ASSERT_NO_FATAL_FAILURE(RunCycles(sim.Pid(), warmUp, cycles));
    const Usage after = Measure();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    DispatchUntil([] { return false; }, 200);  // nothing more may come

    std::printf("%d plug cycles in %.1f s (%.0f per second): %d arrivals, %d removals; "
                "resident %ld KiB -> %ld KiB, descriptors %ld -> %ld\n",
                cycles, took.count(), cycles / took.count(), g_heard.arrivals, g_heard.removals,
                before.residentKiB, after.residentKiB, before.descriptors, after.descriptors);
    EXPECT_EQ(g_heard.arrivals, cycles);
    EXPECT_EQ(g_heard.removals, cycles);
    EXPECT_EQ(g_heard.outOfTurn, 0);
    EXPECT_LT(g_heard.highestSlot, kDrives) << "slots are reused";
    EXPECT_LE(after.residentKiB, before.residentKiB * 105 / 100);
    EXPECT_LE(after.descriptors, before.descriptors * 105 / 100);
    VELDRIX_UnregisterCallback();
}

}  // namespace
}  // namespace kestrin::test

int main(int argc, char** argv) { return kestrin::test::PrivateSimMain(argc, argv); }
