#pragma once
// The library's per-process state, from VELDRIX_Initialize to VELDRIX_Finalize: 128 device slots
// with their pipe and opener lists, the pipe handles and the callback list under one lock, the
// backends, and the worker that probes arrivals.
#include <sys/types.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "veldrix/arrivals.h"
#include "veldrix/backend.h"
#include "veldrix/sim_clock.h"
#include "veldrix/veldrix.h"

namespace veldrix {

constexpr int kSlotCount = VELDRIX_MAX_DEVICES;

struct PipeEntry {
    uint8_t iface = 0;
    uint8_t pipe = 0;
    VELDRIX_HANDLE synchronous = VELDRIX_INVALID_HANDLE;
    VELDRIX_HANDLE overlapped = VELDRIX_INVALID_HANDLE;
};

struct DeviceSlot {
    std::shared_ptr<Device> device;  // null: a free slot
    std::vector<PipeEntry> pipes;
    std::vector<pid_t> openers;
    int interfaceCount = 0;
    int pipeCount = 0;
    std::string path;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint8_t deviceId = 255;
};

// What a pipe handle stands for.
struct PipeHandle {
    std::shared_ptr<Pipe> pipe;
    bool overlapped = false;
};

// A released slot's device and pipes, closed when this is destroyed: keep it alive past the lock.
struct Released {
    Released() = default;
    Released(Released&&) = default;
    Released& operator=(Released&&) = default;
    ~Released();

    std::shared_ptr<Device> device;
    std::vector<std::shared_ptr<Pipe>> pipes;
};

class Library {
public:
    // Creates the backends (the sim backend watching `simFolder`) and enters every present drive.
    // Blocks while the present drives answer their first requests.
    explicit Library(const std::string& simFolder);
    // Stops the arrival worker, releases every slot, then the backends.
    ~Library();

    // The library between Initialize and Finalize; null outside. A caller keeps it alive for its call.
    static std::shared_ptr<Library> Instance();
    // False when it is initialised already.
    [[nodiscard]] static bool Initialize(const std::string& simFolder);
    static void Finalize();

    [[nodiscard]] int32_t OpenDeviceMask(uint32_t vendorId, uint32_t productId, uint32_t deviceId, uint32_t mask);
    void CloseDevice(int32_t number);
    [[nodiscard]] VELDRIX_HANDLE OpenPipe(int32_t number, uint32_t iface, uint32_t pipe, bool overlapped);
    // The device of a slot this process has opened; null otherwise.
    [[nodiscard]] std::shared_ptr<Device> LookUp(int32_t number);
    // The pipe behind a handle; null for an unknown or released handle.
    [[nodiscard]] std::shared_ptr<Pipe> PipeOf(VELDRIX_HANDLE handle, bool* overlapped = nullptr);
    // The status word of an opened device, 0 when not opened, gone or failing.
    [[nodiscard]] uint32_t StatusCheck(int32_t number, std::shared_ptr<Device>* device = nullptr);

    [[nodiscard]] int32_t RegisterCallback(DeviceEventCallback callback);
    void UnregisterCallback();
    int EventDescriptor() const { return epoll_; }
    // Never blocks; callbacks run on the calling thread (see VELDRIX_DispatchEvents).
    void DispatchEvents();

    // The drive time of a simulator serving the simulator folder; false when none runs there.
    bool DriveTime(simclock::Reading& reading);
    void WaitForDriveTime(int64_t driveNs);

    Deadline DeadlineAfter(int32_t timeoutMs) const;
    void SetTimeout(int32_t ms) { timeoutMs_ = ms < 1 ? 1 : ms; }
    int32_t Timeout() const { return timeoutMs_; }

private:
    void AddBackend(std::unique_ptr<Backend> backend);
    void EnterPresent(Backend& backend);
    // The probed drive in the lowest free slot (a slot with the same path is released first,
    // silently); -1 when none is free.
    [[nodiscard]] int32_t Enter(ProbedDevice&& probed);
    [[nodiscard]] Released ReleaseLocked(int32_t number);
    int32_t FindSlotLocked(const std::string& path, const Device* device) const;
    void TakeBackendEvents(Backend& backend, std::vector<ProbedDevice>& ready);
    // Marks the oldest probe of `path` in `ready` not yet marked; false when there is none.
    static bool MarkLeft(std::vector<ProbedDevice>& ready, const std::string& path);
    void EnterArrivals(std::vector<ProbedDevice>& ready);
    void Remove(const DeviceEvent& event);
    // Releases slot `number` and reports its removal.
    void RemoveSlot(int32_t number);
    void Notify(int32_t number, int32_t event);

    mutable std::mutex mutex_;
    std::array<DeviceSlot, kSlotCount> slots_;
    std::unordered_map<VELDRIX_HANDLE, PipeHandle> handles_;
    VELDRIX_HANDLE nextHandle_ = 1;
    std::vector<std::pair<pid_t, DeviceEventCallback>> callbacks_;
    std::vector<std::unique_ptr<Backend>> backends_;
    int epoll_ = -1;
    std::atomic<int32_t> timeoutMs_{5000};
    const std::string simFolder_;
    std::mutex clockMutex_;
    simclock::Subscriber clock_;
    int64_t clockLookedForNs_ = 0;
    std::unique_ptr<ArrivalWorker> arrivals_;  // declared last: stopped before the backends go
};

}  // namespace veldrix
