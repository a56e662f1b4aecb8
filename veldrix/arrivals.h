#pragma once
// Arrivals on their way into the device table. Opening a drive and reading its device ID and
// descriptor can take up to the transfer timeout, so a worker thread does it and the dispatching
// thread only enters what is ready: dispatch never waits for a device.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "veldrix/backend.h"

namespace veldrix {

constexpr int kMaxInterfaces = 8;
constexpr int kMaxPipes = 16;

// One pipe of a probed drive, both handles opened.
struct ProbedPipe {
    uint8_t iface = 0;
    uint8_t pipe = 0;
    std::shared_ptr<Pipe> synchronous;
    std::shared_ptr<Pipe> overlapped;
};

// What a drive told about itself before it takes a slot. Whatever is still held when it is
// destroyed (a drive that found no slot or left during the probe) is closed then.
struct ProbedDevice {
    ProbedDevice() = default;
    ProbedDevice(ProbedDevice&&) = default;
    ProbedDevice& operator=(ProbedDevice&&) = default;
    ~ProbedDevice();

    std::string path;
    std::shared_ptr<Device> device;  // null: the drive could not be opened
    std::vector<ProbedPipe> pipes;
    int interfaceCount = 0;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint8_t deviceId = 255;
    bool left = false;  // the drive was reported gone while (or before) it was probed
};

// Opens the drive at `path`, reads its device ID and device descriptor and opens its pipes
// (contiguous from 0 within an interface, interfaces contiguous from 0). Blocks: each step until
// the device answers or the deadline `deadline()` gives. `abandoned` is asked between steps and
// ends the probe early (the result then holds no device).
[[nodiscard]] ProbedDevice ProbeDevice(Backend& backend, const std::string& path, const std::function<Deadline()>& deadline,
                         const std::function<bool()>& abandoned);

// The worker and its queue. Probes run one at a time in arrival order, so ready arrivals come out
// in the order they went in.
class ArrivalWorker {
public:
    explicit ArrivalWorker(std::function<Deadline()> deadline);
    // Stops the worker (a probe under way ends at its next step) and closes every arrival not taken.
    ~ArrivalWorker();
    ArrivalWorker(const ArrivalWorker&) = delete;
    ArrivalWorker& operator=(const ArrivalWorker&) = delete;

    // Readable while a probed arrival waits to be taken; -1 when it could not be made.
    int ReadyDescriptor() const { return readyFd_; }
    // Queues a probe of `path`. Never blocks.
    void Add(Backend& backend, const std::string& path);
    // The drive at `path` left: the oldest of its probes not yet marked (waiting, under way or
    // ready) is marked left and, when under way, ends at its next step. The probe still comes out
    // of TakeReady, so its arrival and this removal are both reported. False when no probe of
    // `path` was waiting for this removal. Never blocks.
    [[nodiscard]] bool MarkLeft(const std::string& path);
    // The probed arrivals, oldest first; drains the descriptor. Never blocks.
    [[nodiscard]] std::vector<ProbedDevice> TakeReady();

private:
    enum class Stage { kWaiting, kProbing, kReady };
    struct Job {
        Backend* backend = nullptr;
        std::string path;
        Stage stage = Stage::kWaiting;
        bool left = false;
        ProbedDevice result;
    };

    void Run();
    // The oldest waiting job, now marked probing; null when the worker is to stop.
    std::shared_ptr<Job> NextJob();
    bool IsAbandoned(const Job& job);
    void Signal();
    void DrainSignal();

    const std::function<Deadline()> deadline_;
    int readyFd_ = -1;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace veldrix
