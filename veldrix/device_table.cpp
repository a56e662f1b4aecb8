#include "veldrix/device_table.h"

#include <strings.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace veldrix {
namespace {

bool InRange(int32_t number) { return number >= 0 && number < kSlotCount; }

bool HasOpener(const DeviceSlot& slot, pid_t pid) {
    return std::find(slot.openers.begin(), slot.openers.end(), pid) != slot.openers.end();
}

bool Matches(const DeviceSlot& slot, uint32_t vendorId, uint32_t productId, uint32_t deviceId, uint32_t mask) {
    if ((mask & VELDRIX_MASK_VENDOR) && slot.vendorId != (vendorId & 0xFFFF))
        return false;
    if ((mask & VELDRIX_MASK_PRODUCT) && slot.productId != (productId & 0xFFFF))
        return false;
    if ((mask & VELDRIX_MASK_DEVICE_ID) && slot.deviceId != (deviceId & 0xFF))
        return false;
    return true;
}

std::mutex g_lifecycleMutex;  // one Initialize or Finalize at a time
std::mutex g_instanceMutex;   // g_library only: exports never wait for a start or an end
std::shared_ptr<Library> g_library;

// Stands in the slot of a drive that left before it could be opened: every request fails.
class AbsentDevice : public Device {
public:
    int GetConfigurationDescriptor(uint8_t*, uint32_t, Deadline) override { return -1; }
    bool ResetDevice(Deadline) override { return false; }
    int ControlRead(const ControlRequestRecord&, uint8_t*, uint16_t, Deadline) override { return -1; }
    bool ControlWrite(const ControlRequestRecord&, const uint8_t*, uint16_t, Deadline) override { return false; }
    int GetDescriptor(const DescriptorRequestRecord&, uint8_t*, uint32_t, Deadline) override { return -1; }
    bool GetDeviceStatus(uint32_t*, Deadline) override { return false; }
    int GetStringDescriptor(const DescriptorRequestRecord&, uint8_t*, uint32_t, Deadline) override { return -1; }
    std::shared_ptr<Pipe> OpenPipe(uint8_t, uint8_t, bool, Deadline) override { return nullptr; }
    void Close() override {}
    bool Gone() const override { return true; }
};

}  // namespace

Released::~Released() {
    for (auto& pipe : pipes)
        pipe->Close();
    if (device)
        device->Close();
}

std::shared_ptr<Library> Library::Instance() {
    std::lock_guard lock(g_instanceMutex);
    return g_library;
}

// The present drives are probed before the library is published, so other threads' calls meanwhile
// answer as before initialisation instead of waiting.
bool Library::Initialize(const std::string& simFolder) {
    std::lock_guard lifecycle(g_lifecycleMutex);
    if (Instance())
        return false;
    auto library = std::make_shared<Library>(simFolder);
    std::lock_guard lock(g_instanceMutex);
    g_library = std::move(library);
    return true;
}

// A call still under way on another thread keeps the library until it returns.
void Library::Finalize() {
    std::lock_guard lifecycle(g_lifecycleMutex);
    std::shared_ptr<Library> library;
    {
        std::lock_guard lock(g_instanceMutex);
        library.swap(g_library);
    }
}

Library::Library(const std::string& simFolder) : simFolder_(simFolder) {
    if (const char* timeout = std::getenv("VELDRIX_TIMEOUT_MS"); timeout && std::atoi(timeout) > 0)
        SetTimeout(std::atoi(timeout));
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    arrivals_ = std::make_unique<ArrivalWorker>([this] { return DeadlineAfter(VELDRIX_DEFAULT_TIMEOUT); });
    if (arrivals_->ReadyDescriptor() >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, arrivals_->ReadyDescriptor(), &ev);
    }
    AddBackend(MakeLibusbBackend());
    AddBackend(MakeSimBackend(simFolder));
}

// A simulator started after the program is looked for now and then; one that stops publishing for
// a while is checked for having gone (a killed simulator leaves its page standing still).
bool Library::DriveTime(simclock::Reading& reading) {
    constexpr int64_t kLookAgainNs = 250'000'000;
    constexpr int64_t kStaleNs = 1'000'000'000;
    std::lock_guard lock(clockMutex_);
    const int64_t now = simclock::MonotonicNs();
    if (!clock_.Attached() && now - clockLookedForNs_ >= kLookAgainNs) {
        clockLookedForNs_ = now;
        clock_.Attach(simFolder_);
    }
    if (!clock_.Read(reading))
        return false;
    if (now - reading.realNs > kStaleNs && !clock_.StillLive())
        return false;
    return true;
}

void Library::WaitForDriveTime(int64_t driveNs) {
    std::lock_guard lock(clockMutex_);
    clock_.WaitFor(driveNs);
}

Library::~Library() {
    arrivals_.reset();
    std::vector<Released> released;  // closed after the lock is let go
    {
        std::lock_guard lock(mutex_);
        callbacks_.clear();
        for (int32_t n = 0; n < kSlotCount; ++n)
            released.push_back(ReleaseLocked(n));
    }
    released.clear();
    backends_.clear();
    if (epoll_ >= 0)
        close(epoll_);
}

void Library::AddBackend(std::unique_ptr<Backend> backend) {
    if (backend->EventDescriptor() >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, backend->EventDescriptor(), &ev);
    }
    DebugLog("%s backend: %s", backend->Name(), backend->Describe().c_str());
    EnterPresent(*backend);
    backends_.push_back(std::move(backend));
}

// The drives present at start-up are probed here, on the initialising thread.
void Library::EnterPresent(Backend& backend) {
    const auto deadline = [this] { return DeadlineAfter(VELDRIX_DEFAULT_TIMEOUT); };
    for (const auto& path : backend.ListPresent()) {
        const int32_t number = Enter(ProbeDevice(backend, path, deadline, [] { return false; }));
        DebugLog("%s: %s entered in slot %d", backend.Name(), path.c_str(), number);
    }
}

Deadline Library::DeadlineAfter(int32_t timeoutMs) const {
    return SteadyClock::now() + std::chrono::milliseconds(timeoutMs < 0 ? timeoutMs_.load() : timeoutMs);
}

int32_t Library::Enter(ProbedDevice&& probed) {
    if (!probed.device)
        return -1;
    Released replaced;  // closed after the lock is let go
    std::lock_guard lock(mutex_);
    replaced = ReleaseLocked(FindSlotLocked(probed.path, nullptr));
    auto free = std::find_if(slots_.begin(), slots_.end(), [](const DeviceSlot& s) { return !s.device; });
    if (free == slots_.end())
        return -1;  // `probed` closes the drive
    DeviceSlot& slot = *free;
    slot = DeviceSlot{};
    slot.device = std::move(probed.device);
    slot.path = probed.path;
    slot.vendorId = probed.vendorId;
    slot.productId = probed.productId;
    slot.deviceId = probed.deviceId;
    slot.interfaceCount = probed.interfaceCount;
    for (ProbedPipe& pipe : probed.pipes) {
        PipeEntry stored{pipe.iface, pipe.pipe, nextHandle_++, nextHandle_++};
        handles_[stored.synchronous] = PipeHandle{std::move(pipe.synchronous), false};
        handles_[stored.overlapped] = PipeHandle{std::move(pipe.overlapped), true};
        slot.pipes.push_back(stored);
    }
    slot.pipeCount = static_cast<int>(slot.pipes.size());
    return static_cast<int32_t>(free - slots_.begin());
}

Released Library::ReleaseLocked(int32_t number) {
    Released released;
    if (!InRange(number) || !slots_[number].device)
        return released;
    DeviceSlot& slot = slots_[number];
    for (const PipeEntry& entry : slot.pipes) {
        for (VELDRIX_HANDLE h : {entry.synchronous, entry.overlapped}) {
            auto it = handles_.find(h);
            if (it == handles_.end())
                continue;
            released.pipes.push_back(std::move(it->second.pipe));
            handles_.erase(it);
        }
    }
    released.device = std::move(slot.device);
    slot = DeviceSlot{};
    return released;
}

int32_t Library::FindSlotLocked(const std::string& path, const Device* device) const {
    for (int32_t n = 0; n < kSlotCount; ++n) {
        const DeviceSlot& slot = slots_[n];
        if (!slot.device)
            continue;
        if (device ? slot.device.get() == device : strcasecmp(slot.path.c_str(), path.c_str()) == 0)
            return n;
    }
    return -1;
}

int32_t Library::OpenDeviceMask(uint32_t vendorId, uint32_t productId, uint32_t deviceId, uint32_t mask) {
    const pid_t pid = getpid();
    std::lock_guard lock(mutex_);
    for (int32_t n = 0; n < kSlotCount; ++n) {
        DeviceSlot& slot = slots_[n];
        if (!slot.device || !Matches(slot, vendorId, productId, deviceId, mask) || HasOpener(slot, pid))
            continue;
        slot.openers.push_back(pid);
        return n;
    }
    return -1;
}

void Library::CloseDevice(int32_t number) {
    std::lock_guard lock(mutex_);
    if (!InRange(number) || !slots_[number].device)
        return;
    auto& openers = slots_[number].openers;
    auto it = std::find(openers.begin(), openers.end(), getpid());
    if (it != openers.end())
        openers.erase(it);
}

std::shared_ptr<Device> Library::LookUp(int32_t number) {
    std::lock_guard lock(mutex_);
    if (!InRange(number) || !slots_[number].device || !HasOpener(slots_[number], getpid()))
        return nullptr;
    return slots_[number].device;
}

VELDRIX_HANDLE Library::OpenPipe(int32_t number, uint32_t iface, uint32_t pipe, bool overlapped) {
    std::lock_guard lock(mutex_);
    if (!InRange(number) || !slots_[number].device || !HasOpener(slots_[number], getpid()))
        return VELDRIX_INVALID_HANDLE;
    for (const PipeEntry& entry : slots_[number].pipes) {
        if (entry.iface == (iface & 0xFF) && entry.pipe == (pipe & 0xFF))
            return overlapped ? entry.overlapped : entry.synchronous;
    }
    return VELDRIX_INVALID_HANDLE;
}

std::shared_ptr<Pipe> Library::PipeOf(VELDRIX_HANDLE handle, bool* overlapped) {
    std::lock_guard lock(mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end())
        return nullptr;
    if (overlapped)
        *overlapped = it->second.overlapped;
    return it->second.pipe;
}

uint32_t Library::StatusCheck(int32_t number, std::shared_ptr<Device>* out) {
    auto device = LookUp(number);
    uint32_t status = 0;
    if (!device || !device->GetDeviceStatus(&status, DeadlineAfter(-1)))
        return 0;
    if (out)
        *out = std::move(device);
    return status;
}

int32_t Library::RegisterCallback(DeviceEventCallback callback) {
    if (!callback)
        return 0;
    const pid_t pid = getpid();
    std::lock_guard lock(mutex_);
    for (const auto& entry : callbacks_) {
        if (entry.first == pid)
            return 0;
    }
    callbacks_.emplace_back(pid, callback);
    return 1;
}

void Library::UnregisterCallback() {
    const pid_t pid = getpid();
    std::lock_guard lock(mutex_);
    auto it = std::find_if(callbacks_.begin(), callbacks_.end(), [pid](const auto& e) { return e.first == pid; });
    if (it != callbacks_.end())
        callbacks_.erase(it);
}

// The probes finished so far are taken first: a drive whose probe failed because it left has its
// removal noticed by then, so the removal below pairs with it. Each event's callbacks run right
// after its table change.
void Library::DispatchEvents() {
    std::vector<ProbedDevice> ready = arrivals_->TakeReady();
    for (auto& backend : backends_)
        TakeBackendEvents(*backend, ready);
    EnterArrivals(ready);
}

// Arrivals go to the worker. A removal pairs with the oldest probe of its drive not yet paired,
// taken or still with the worker, so that its arrival is reported first; otherwise it takes the
// drive out of the table.
void Library::TakeBackendEvents(Backend& backend, std::vector<ProbedDevice>& ready) {
    std::vector<DeviceEvent> events;
    backend.TakeEvents(events);
    for (const DeviceEvent& event : events) {
        if (event.arrived) {
            arrivals_->Add(backend, event.path);
            continue;
        }
        if (!event.path.empty() && (MarkLeft(ready, event.path) || arrivals_->MarkLeft(event.path)))
            continue;
        Remove(event);
    }
}

bool Library::MarkLeft(std::vector<ProbedDevice>& ready, const std::string& path) {
    auto probed = std::find_if(ready.begin(), ready.end(), [&](const ProbedDevice& p) { return p.path == path && !p.left; });
    if (probed == ready.end())
        return false;
    probed->left = true;
    return true;
}

// A drive that cannot be opened, and was not seen to leave, is not reported. One that left before
// or during its probe is entered (in a stand-in when it could not be opened) and reported as
// arrived and then removed, so every arrival and every removal reaches the callbacks once. An
// arrival of a path still in the table replaces that slot silently; only the arrival is told.
void Library::EnterArrivals(std::vector<ProbedDevice>& ready) {
    for (ProbedDevice& probed : ready) {
        const bool left = probed.left || (probed.device && probed.device->Gone());
        if (!probed.device && !left)
            continue;
        if (!probed.device)
            probed.device = std::make_shared<AbsentDevice>();
        const std::string path = probed.path;
        const int32_t number = Enter(std::move(probed));
        DebugLog("%s entered in slot %d%s", path.c_str(), number, left ? " (gone already)" : "");
        if (number < 0)
            continue;
        Notify(number, DEVICE_EVENT_ARRIVED);
        if (left)
            RemoveSlot(number);
    }
}

void Library::Remove(const DeviceEvent& event) {
    int32_t number;
    {
        std::lock_guard lock(mutex_);
        number = FindSlotLocked(event.path, event.gone);
    }
    if (number >= 0)
        RemoveSlot(number);
}

void Library::RemoveSlot(int32_t number) {
    {
        Released released;  // closed after the lock is let go
        std::lock_guard lock(mutex_);
        released = ReleaseLocked(number);
    }
    DebugLog("slot %d removed", number);
    Notify(number, DEVICE_EVENT_REMOVED);
}

void Library::Notify(int32_t number, int32_t event) {
    std::vector<DeviceEventCallback> callbacks;
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : callbacks_)
            callbacks.push_back(entry.second);
    }
    for (DeviceEventCallback callback : callbacks)
        callback(number, event);
}

}  // namespace veldrix
