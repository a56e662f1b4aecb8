// Round trip of a 6-byte command and its 12-byte reply through VELDRIX to a simulated drive, against
// a bare SOCK_SEQPACKET echo between two processes measured in the same run.
// Run by veldrix_bench.sh, which starts the drive and sets VELDRIX_SIM_DIR.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench/round_trip.h"
#include "veldrix/veldrix.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Transactions per second of a peer process that answers each 6-byte message with 12 bytes.
double EchoRate(int rounds) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        uint8_t in[64], out[12] = {};
        while (recv(fds[1], in, sizeof in, 0) > 0)
            send(fds[1], out, sizeof out, 0);
        _exit(0);
    }
    close(fds[1]);
    const uint8_t frame[6] = {0x8B, 0xE8, 0x03, 0x00, 0x00, 0x00};
    uint8_t answer[64];
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        send(fds[0], frame, sizeof frame, 0);
        if (recv(fds[0], answer, sizeof answer, 0) != 12)
            return -1;
    }
    const double rate = rounds / Seconds(start);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return rate;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
    const bench::VeldrixSession session;
    const int32_t device = VELDRIX_OpenDevice();
    if (device < 0) {
        std::fprintf(stderr, "veldrix_bench: no drive (start veldrix-sim, set VELDRIX_SIM_DIR)\n");
        return 1;
    }
    bench::VeldrixRate(device, rounds / 10);  // warm up
    EchoRate(rounds / 10);
    const double veldrix = bench::VeldrixRate(device, rounds);
    const double echo = EchoRate(rounds);
    if (veldrix <= 0 || echo <= 0) {
        std::fprintf(stderr, "veldrix_bench: a transfer failed\n");
        return 1;
    }
    std::printf("rounds                          %d\n", rounds);
    std::printf("VELDRIX 6-byte command + 12-byte reply   %10.0f transactions/s  (%.1f us each)\n", veldrix,
                1e6 / veldrix);
    std::printf("bare SOCK_SEQPACKET echo                 %10.0f transactions/s  (%.1f us each)\n", echo, 1e6 / echo);
    std::printf("ratio (echo / VELDRIX)                   %10.2f\n", echo / veldrix);
    VELDRIX_CloseDevice(device);
    return 0;
}
