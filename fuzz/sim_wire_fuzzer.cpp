// libFuzzer target: any bytes as requests on the simulator's socket wire. The simulator serves one
// drive from a thread of this process; each input is split into messages (a 16-bit little-endian
// length, then that many bytes; the rest of the input is the last message), sent on a fresh
// connection, and followed by a request whose reply shows that every message before it was handled.
// A reply is checked to be a whole header with a payload no larger than the wire allows.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/scratch.h"
#include "sim/command_firmware.h"
#include "sim/drive_server.h"
#include "sim/drive_spec.h"
#include "sim/sim_drive.h"
#include "veldrix/sim_wire.h"

namespace {

namespace fs = std::filesystem;
using veldrix::simwire::Header;
using kestrin::fuzz::Check;

constexpr uint32_t kSentinelTag = 0xFFFFFFFF;
constexpr int kSentinelWaitMs = 5000;
// The drive's clock runs at a hundredth of real time: the wire is what is fuzzed, and a servo
// integrated in real time took half of every execution. Timed work (a recording, a flash erase)
// still ends, only across many inputs instead of within one.
constexpr double kTimeScale = 0.01;

// The drive's socket; the server runs on its own thread for the rest of the process (it is never
// destroyed, so no exit handler pulls it from under that thread).
std::string StartServer() {
    const std::string folder = kestrin::fuzz::FolderRemovedAtExit("kestrin-fuzz-wire");
    auto& server = *new drivesim::DriveServer(folder, kTimeScale);
    Check(server.Start().empty());
    drivesim::DriveSpec spec;
    Check(drivesim::ParseDriveSpec("id=1,set=QVE,noise=0", 1, spec).empty());
    auto drive = std::make_unique<drivesim::SimDrive>(spec, [](uint8_t) {}, nullptr);
    drivesim::InstallFirmware(*drive);
    Check(server.AddDrive(std::move(drive)).empty());
    std::thread([&server] { server.Run(); }).detach();
    return folder + "/" + spec.name;
}

int Connect(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);  // the drive is off the bus for the moment (a request may re-plug it)
    return -1;
}

std::vector<std::vector<uint8_t>> SplitMessages(const uint8_t* data, size_t size) {
    std::vector<std::vector<uint8_t>> messages;
    while (size >= 2) {
        const size_t length = std::min<size_t>(data[0] | data[1] << 8, size - 2);
        messages.emplace_back(data + 2, data + 2 + length);
        data += 2 + length;
        size -= 2 + length;
    }
    return messages;
}

// Reads replies until the sentinel's, the connection's end, or a bound (a reply the full socket
// buffer did not take is dropped by the server).
void AwaitSentinel(int fd) {
    static std::vector<uint8_t> buffer(sizeof(Header) + veldrix::simwire::kMaxPayload + 1);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kSentinelWaitMs) != 1) return;
        const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0) return;
        Header reply;
        const uint8_t* payload = nullptr;
        size_t payloadSize = 0;
        Check(veldrix::simwire::Decode(buffer.data(), static_cast<size_t>(got), reply, payload, payloadSize));
        Check(payloadSize <= veldrix::simwire::kMaxPayload);
        if (reply.tag == kSentinelTag) return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string socketPath = StartServer();
    const int fd = Connect(socketPath);
    if (fd < 0) return 0;
    for (const auto& message : SplitMessages(data, size))
        if (send(fd, message.data(), message.size(), MSG_NOSIGNAL) < 0) break;
    // A request on the device (or a pipe, once bound) that is always answered.
    const Header sentinel{veldrix::simwire::kClearHalt, veldrix::simwire::kOk, kSentinelTag, 0, 0};
    if (send(fd, &sentinel, sizeof sentinel, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof sentinel))
        AwaitSentinel(fd);
    close(fd);
    return 0;
}
