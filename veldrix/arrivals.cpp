/*
 * Probes newly added drives on one worker thread: each is opened, asked for its vendor device ID
 * and USB vendor and product IDs, and every pipe of its interfaces is opened in synchronous and
 * overlapped modes. Add queues a job by path, the worker takes waiting jobs oldest first, probes
 * them and marks them ready, then bumps an eventfd so the owner knows to call TakeReady. MarkLeft
 * flags a job whose drive went away; the probe checks that flag between steps and then hands back
 * an empty result.
 */
#include "veldrix/arrivals.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace veldrix {
namespace {

// The device ID read with the vendor request; 255 when the drive does not answer it.
uint8_t ReadDeviceId(Device& device, Deadline deadline) {
    const ControlRequestRecord idRead{kVendorDevice, 0, kTransferDirectionIn, 0, kDeviceIdRequest, 0, 0, 0};
    uint8_t id = 255;
    return device.ControlRead(idRead, &id, 1, deadline) == 1 ? id : 255;
}

void ReadIdentity(ProbedDevice& probed, Deadline deadline) {
    uint8_t descriptor[18] = {};
    const DescriptorRequestRecord record{kUsbDescriptorDevice, 0, 0};
    if (probed.device->GetDescriptor(record, descriptor, 18, deadline) != 18)
        return;
    // Vendor and product IDs are little-endian 16-bit fields at bytes 8 to 11 of the 18-byte
    // device descriptor; on a short read both keep their defaults.
    probed.vendorId = static_cast<uint16_t>(descriptor[8] | descriptor[9] << 8);
    probed.productId = static_cast<uint16_t>(descriptor[10] | descriptor[11] << 8);
}

// Opens pipe `p` of interface `i` in both modes; false (nothing kept) when either open fails.
bool OpenBothModes(Device& device, int i, int p, const std::function<Deadline()>& deadline, ProbedPipe& out) {
    out.iface = static_cast<uint8_t>(i);
    out.pipe = static_cast<uint8_t>(p);
    out.synchronous = device.OpenPipe(out.iface, out.pipe, false, deadline());
    if (!out.synchronous)
        return false;
    out.overlapped = device.OpenPipe(out.iface, out.pipe, true, deadline());
    if (out.overlapped)
        return true;
    out.synchronous->Close();
    return false;
}

void OpenPipes(ProbedDevice& probed, const std::function<Deadline()>& deadline, const std::function<bool()>& abandoned) {
    for (int i = 0; i < kMaxInterfaces; ++i) {
        int found = 0;
        // Pipe numbers count up from 0 and stop at the first that will not open, so a gap hides
        // every later pipe; `pipe` is reused after the move because OpenBothModes sets all its
        // fields again.
        for (ProbedPipe pipe; found < kMaxPipes && !abandoned(); ++found) {
            if (!OpenBothModes(*probed.device, i, found, deadline, pipe))
                break;
            probed.pipes.push_back(std::move(pipe));
        }
        // An interface with no openable pipe ends the scan, so interfaceCount is one past the last
        // interface with a pipe: pipes on interfaces 0 and 1 but none on 2 gives 2.
        if (found == 0)
            return;
        probed.interfaceCount = i + 1;
    }
}

}  // namespace

ProbedDevice::~ProbedDevice() {
    for (ProbedPipe& pipe : pipes) {
        if (pipe.synchronous)
            pipe.synchronous->Close();
        if (pipe.overlapped)
            pipe.overlapped->Close();
    }
    if (device)
        device->Close();
}

ProbedDevice ProbeDevice(Backend& backend, const std::string& path, const std::function<Deadline()>& deadline,
                         const std::function<bool()>& abandoned) {
    ProbedDevice probed;
    probed.path = path;
    if (abandoned())
        return probed;  // left before its turn: a drive now at `path` is another arrival
    probed.device = backend.Open(path, deadline());
    if (!probed.device) {
        DebugLog("%s: cannot open %s", backend.Name(), path.c_str());
        return probed;
    }
    if (!abandoned())
        probed.deviceId = ReadDeviceId(*probed.device, deadline());
    if (!abandoned())
        ReadIdentity(probed, deadline());
    OpenPipes(probed, deadline, abandoned);
    // If the drive left during the probe, returning `left` destroys `probed`, whose destructor
    // closes its pipes and device, and the caller gets only the path.
    if (!abandoned())
        return probed;
    ProbedDevice left;  // `probed` closes what was opened
    left.path = path;
    return left;
}

ArrivalWorker::ArrivalWorker(std::function<Deadline()> deadline)
    : deadline_(std::move(deadline)), readyFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    thread_ = std::thread([this] { Run(); });
}

ArrivalWorker::~ArrivalWorker() {
    {
        // Setting stopping_ under the lock makes NextJob return null and IsAbandoned true, so a
        // probe in progress stops early and the join does not wait for it to finish every step.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    jobs_.clear();  // closes the drives of probes never taken
    if (readyFd_ >= 0)
        close(readyFd_);
}

void ArrivalWorker::Add(Backend& backend, const std::string& path) {
    auto job = std::make_shared<Job>();
    job->backend = &backend;
    job->path = path;
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

bool ArrivalWorker::MarkLeft(const std::string& path) {
    std::lock_guard lock(mutex_);
    // Only a job not yet marked left matches, so repeated arrivals at one path are marked one at a
    // time, oldest first.
    auto job = std::find_if(jobs_.begin(), jobs_.end(), [&](const auto& j) { return j->path == path && !j->left; });
    if (job == jobs_.end())
        return false;
    (*job)->left = true;
    return true;
}

std::vector<ProbedDevice> ArrivalWorker::TakeReady() {
    // The counter is drained before collecting; a Signal after the drain stays pending, so its
    // result is picked up on the next wake.
    DrainSignal();
    std::vector<ProbedDevice> ready;
    std::lock_guard lock(mutex_);
    // Collection stops at the first job not yet ready, so a slow probe holds back later finished
    // ones and results come out in the order they were added.
    while (!jobs_.empty() && jobs_.front()->stage == Stage::kReady) {
        ready.push_back(std::move(jobs_.front()->result));
        ready.back().left = jobs_.front()->left;
        jobs_.pop_front();
    }
    return ready;
}

void ArrivalWorker::Run() {
    while (auto job = NextJob()) {
        // The deadline function is called for each step, so every operation gets its own fresh
        // deadline.
        ProbedDevice result = ProbeDevice(*job->backend, job->path, deadline_, [&] { return IsAbandoned(*job); });
        std::unique_lock lock(mutex_);
        job->result = std::move(result);
        job->stage = Stage::kReady;
        lock.unlock();
        Signal();
    }
}

std::shared_ptr<ArrivalWorker::Job> ArrivalWorker::NextJob() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_)
            return nullptr;
        // The oldest waiting job is chosen, and marking it kProbing keeps it from being chosen
        // again.
        auto waiting = std::find_if(jobs_.begin(), jobs_.end(), [](const auto& job) { return job->stage == Stage::kWaiting; });
        if (waiting != jobs_.end()) {
            (*waiting)->stage = Stage::kProbing;
            return *waiting;
        }
        wake_.wait(lock);
    }
}

bool ArrivalWorker::IsAbandoned(const Job& job) {
    std::lock_guard lock(mutex_);
    return job.left || stopping_;
}

void ArrivalWorker::Signal() {
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = write(readyFd_, &one, sizeof one);
}

void ArrivalWorker::DrainSignal() {
    uint64_t count;
    [[maybe_unused]] const auto got = read(readyFd_, &count, sizeof count);
}

}  // namespace veldrix
