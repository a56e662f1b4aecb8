/*
 * Claims a drive for one transaction and moves bytes over its pipes with bounded, abortable waits.
 * Transfer starts an asynchronous read or write with a fresh completion object and waits on it
 * through AwaitCompletions in turns of up to 20 ms. It destroys the completion on every path.
 * DriveClaim releases its device number on destruction unless Keep hands the claim on.
 */
#include "device/pipe_transfer.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "device/device_list.h"

namespace kestrin {
namespace {

// How often a waiting transfer looks at the abort flag.
constexpr double kTurnMs = 20;

bool Aborted(const std::atomic<int>* abort) { return abort && abort->load(std::memory_order_relaxed) != 0; }

int Transfer(VELDRIX_HANDLE pipe, bool in, void* buffer, uint32_t length, const std::atomic<int>* abort) {
    VELDRIX_COMPLETION* completion = VELDRIX_CreateCompletion();
    const int32_t started = in ? VELDRIX_ReadPipeAsync(pipe, buffer, length, completion)
                               : VELDRIX_WritePipeAsync(pipe, buffer, length, completion);
    uint32_t moved = 0;
    // Only a started transfer that finished within the timeout with a completion result of 1
    // counts; anything else gives -1.
    const bool done = started && AwaitCompletions(&completion, 1, VELDRIX_GetTransferTimeout(), abort) &&
                      VELDRIX_GetCompletionResult(completion, &moved) == 1;
    VELDRIX_DestroyCompletion(completion);  // withdraws a transfer still pending
    return done ? static_cast<int>(moved) : -1;
}

}  // namespace

DriveClaim::DriveClaim(DeviceList& devices, int deviceId)
    : devices_(devices), number_(devices.ClaimDeviceById(deviceId)) {}

DriveClaim::~DriveClaim() {
    if (number_ >= 0)
        devices_.ReleaseDeviceClaim(number_);
}

VELDRIX_HANDLE DriveClaim::Pipe(uint32_t iface, uint32_t pipe) const {
    return number_ >= 0 ? VELDRIX_OpenPipe(number_, iface, pipe, 1) : VELDRIX_INVALID_HANDLE;
}

// Leaving -1 behind makes the destructor skip the release.
int32_t DriveClaim::Keep() { return std::exchange(number_, -1); }

int TransferIn(VELDRIX_HANDLE pipe, void* buffer, uint32_t length, const std::atomic<int>* abort) {
    return Transfer(pipe, true, buffer, length, abort);
}

int TransferOut(VELDRIX_HANDLE pipe, const void* buffer, uint32_t length, const std::atomic<int>* abort) {
    return Transfer(pipe, false, const_cast<void*>(buffer), length, abort);
}

bool AwaitCompletions(VELDRIX_COMPLETION* const* completions, uint32_t count, double timeoutMs,
                      const std::atomic<int>* abort) {
    using SteadyClock = std::chrono::steady_clock;
    // A negative timeout is treated as 0, which allows a single poll with no wait.
    const auto deadline = SteadyClock::now() + std::chrono::duration<double, std::milli>(std::max(timeoutMs, 0.0));
    for (;;) {
        const double left = std::chrono::duration<double, std::milli>(deadline - SteadyClock::now()).count();
        // With 45 ms left a turn waits 20 ms; with 7.5 ms left it waits 7.
        const auto turn = static_cast<int32_t>(std::clamp(left, 0.0, kTurnMs));
        if (VELDRIX_WaitCompletions(completions, count, 1, turn) == 0)
            return true;
        // Abort is only checked after a turn has finished. Once 20 ms or less remained, the turn
        // just done covered the deadline, so the wait ends.
        if (Aborted(abort) || left <= kTurnMs)
            return false;
    }
}

}  // namespace kestrin
