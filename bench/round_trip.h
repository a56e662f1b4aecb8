#pragma once
// The bare round trip of the library, shared by the benchmarks: a 6-byte command written to the
// command pipe of a simulated drive and its 12-byte reply read from the reply pipe.
#include <chrono>
#include <cstdint>

#include "veldrix/veldrix.h"

namespace bench {

// The library for the run of one benchmark: initialised on VELDRIX_SIM_DIR (with_sim.sh sets it).
struct VeldrixSession {
    VeldrixSession() { VELDRIX_Initialize(nullptr); }
    ~VeldrixSession() { VELDRIX_Finalize(); }
    VeldrixSession(const VeldrixSession&) = delete;
    VeldrixSession& operator=(const VeldrixSession&) = delete;
};

// Round trips per second through the library; -1 on a failed transfer.
inline double VeldrixRate(int32_t device, int rounds) {
    const VELDRIX_HANDLE command = VELDRIX_OpenPipe(device, 0, 2, 0);
    const VELDRIX_HANDLE reply = VELDRIX_OpenPipe(device, 0, 1, 0);
    const uint8_t frame[6] = {0x8B, 0xE8, 0x03, 0x00, 0x00, 0x00};
    uint8_t answer[12];
    uint32_t moved = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        if (!VELDRIX_WritePipe(command, frame, 6, &moved, VELDRIX_DEFAULT_TIMEOUT) ||
            !VELDRIX_ReadPipe(reply, answer, 12, &moved, VELDRIX_DEFAULT_TIMEOUT) || moved != 12)
            return -1;
    }
    return rounds / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace bench
