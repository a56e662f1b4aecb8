#pragma once
// The pieces every drive transaction is made of: a drive claimed by device ID for as long as the
// transaction (or a channel) lasts, and pipe transfers that never wait longer than the library's
// transfer timeout and end early when the run is stopped.
#include <atomic>
#include <cstdint>

#include "veldrix/veldrix.h"

namespace kestrin {

class DeviceList;

// The first free drive with a device ID, claimed from the device list; released on destruction
// unless Keep() handed the claim on.
class DriveClaim {
public:
    DriveClaim(DeviceList& devices, int deviceId);
    ~DriveClaim();
    DriveClaim(const DriveClaim&) = delete;
    DriveClaim& operator=(const DriveClaim&) = delete;

    bool Claimed() const { return number_ >= 0; }
    int32_t Number() const { return number_; }
    // The overlapped handle of a pipe (transfers on it can be bounded and withdrawn).
    VELDRIX_HANDLE Pipe(uint32_t iface, uint32_t pipe) const;
    // The device number; the caller now releases the claim (ReleaseDeviceClaim) itself.
    [[nodiscard]] int32_t Keep();

private:
    DeviceList& devices_;
    int32_t number_;
};

// One transfer on an overlapped handle: the byte count, or -1 when it failed, did not finish within
// the library's transfer timeout, or `abort` rose meanwhile (the transfer is then withdrawn).
[[nodiscard]] int TransferIn(VELDRIX_HANDLE pipe, void* buffer, uint32_t length, const std::atomic<int>* abort);
[[nodiscard]] int TransferOut(VELDRIX_HANDLE pipe, const void* buffer, uint32_t length, const std::atomic<int>* abort);

// Waits until every completion has finished, `timeoutMs` of real time passed or `abort` rose; true
// when all finished. Waits in short turns so that a stop is seen at once. Callers that go on to read
// every completion's own result may leave this one aside.
bool AwaitCompletions(VELDRIX_COMPLETION* const* completions, uint32_t count, double timeoutMs,
                      const std::atomic<int>* abort);

}  // namespace kestrin
