#include "veldrix/device_table.h"

#include <strings.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace veldrix {
namespace {

Library* g_library = nullptr;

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

}  // namespace

// A device being entered: everything read from it before it takes a slot.
struct Library::Entering {
    std::string path;
    std::shared_ptr<Device> device;
    std::vector<std::pair<PipeEntry, std::array<std::shared_ptr<Pipe>, 2>>> pipes;
    int interfaceCount = 0;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint8_t deviceId = 255;
};

Library* Library::Instance() { return g_library; }

void Library::Load() {
    if (!g_library)
        g_library = new Library();
}

void Library::Unload() {
    delete g_library;
    g_library = nullptr;
}

Library::Library() {
    if (const char* timeout = std::getenv("VELDRIX_TIMEOUT_MS"); timeout && std::atoi(timeout) > 0)
        SetTimeout(std::atoi(timeout));
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    backends_.push_back(MakeLibusbBackend());
    backends_.push_back(MakeSimBackend());
    for (auto& backend : backends_) {
        if (backend->EventDescriptor() >= 0) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.ptr = backend.get();
            epoll_ctl(epoll_, EPOLL_CTL_ADD, backend->EventDescriptor(), &ev);
        }
        DebugLog("%s backend: %s", backend->Name(), backend->Describe().c_str());
        for (const auto& path : backend->ListPresent())
            EnterPath(*backend, path);
    }
}

Library::~Library() {
    {
        std::lock_guard lock(mutex_);
        callbacks_.clear();
        for (int32_t n = 0; n < kSlotCount; ++n)
            ReleaseLocked(n);
    }
    backends_.clear();
    if (epoll_ >= 0)
        close(epoll_);
}

Deadline Library::DeadlineAfter(int32_t timeoutMs) const {
    return SteadyClock::now() + std::chrono::milliseconds(timeoutMs < 0 ? timeoutMs_.load() : timeoutMs);
}

int32_t Library::EnterPath(Backend& backend, const std::string& path) {
    Entering entering;
    entering.path = path;
    entering.device = backend.Open(path, DeadlineAfter(-1));
    if (!entering.device) {
        DebugLog("%s: cannot open %s", backend.Name(), path.c_str());
        return -1;
    }
    Device& device = *entering.device;
    const ControlRequestRecord idRead{kVendorDevice, 0, kTransferDirectionIn, 0, kDeviceIdRequest, 0, 0, 0};
    uint8_t id = 255;
    if (device.ControlRead(idRead, &id, 1, DeadlineAfter(-1)) == 1)
        entering.deviceId = id;
    uint8_t descriptor[18] = {};
    if (device.GetDescriptor(DescriptorRequestRecord{kUsbDescriptorDevice, 0, 0}, descriptor, 18, DeadlineAfter(-1)) ==
        18) {
        entering.vendorId = static_cast<uint16_t>(descriptor[8] | descriptor[9] << 8);
        entering.productId = static_cast<uint16_t>(descriptor[10] | descriptor[11] << 8);
    }
    // Pipes are contiguous from 0 within an interface, interfaces contiguous from 0.
    for (int i = 0; i < kMaxInterfaces; ++i) {
        int found = 0;
        for (int p = 0; p < kMaxPipes; ++p) {
            auto synchronous = device.OpenPipe(static_cast<uint8_t>(i), static_cast<uint8_t>(p), false, DeadlineAfter(-1));
            if (!synchronous)
                break;
            auto overlapped = device.OpenPipe(static_cast<uint8_t>(i), static_cast<uint8_t>(p), true, DeadlineAfter(-1));
            if (!overlapped) {
                synchronous->Close();
                break;
            }
            PipeEntry entry;
            entry.iface = static_cast<uint8_t>(i);
            entry.pipe = static_cast<uint8_t>(p);
            entering.pipes.push_back({entry, {std::move(synchronous), std::move(overlapped)}});
            ++found;
        }
        if (found == 0)
            break;
        entering.interfaceCount = i + 1;
    }
    const int32_t number = Enter(std::move(entering));
    DebugLog("%s: %s entered in slot %d", backend.Name(), path.c_str(), number);
    return number;
}

int32_t Library::Enter(Entering&& entering) {
    std::unique_lock lock(mutex_);
    auto free = std::find_if(slots_.begin(), slots_.end(), [](const DeviceSlot& s) { return !s.device; });
    if (free == slots_.end()) {
        lock.unlock();
        for (auto& [entry, pipes] : entering.pipes)
            for (auto& pipe : pipes)
                pipe->Close();
        entering.device->Close();
        return -1;
    }
    DeviceSlot& slot = *free;
    slot = DeviceSlot{};
    slot.device = std::move(entering.device);
    slot.path = std::move(entering.path);
    slot.vendorId = entering.vendorId;
    slot.productId = entering.productId;
    slot.deviceId = entering.deviceId;
    slot.interfaceCount = entering.interfaceCount;
    for (auto& [entry, pipes] : entering.pipes) {
        PipeEntry stored = entry;
        stored.synchronous = nextHandle_++;
        handles_[stored.synchronous] = PipeHandle{std::move(pipes[0]), false};
        stored.overlapped = nextHandle_++;
        handles_[stored.overlapped] = PipeHandle{std::move(pipes[1]), true};
        slot.pipes.push_back(stored);
    }
    slot.pipeCount = static_cast<int>(slot.pipes.size());
    return static_cast<int32_t>(free - slots_.begin());
}

void Library::ReleaseLocked(int32_t number) {
    if (!InRange(number) || !slots_[number].device)
        return;
    DeviceSlot& slot = slots_[number];
    for (const PipeEntry& entry : slot.pipes) {
        for (VELDRIX_HANDLE h : {entry.synchronous, entry.overlapped}) {
            auto it = handles_.find(h);
            if (it == handles_.end())
                continue;
            it->second.pipe->Close();  // fails transfers in flight at once
            handles_.erase(it);
        }
    }
    slot.device->Close();
    slot = DeviceSlot{};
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

void Library::DispatchEvents() {
    epoll_event ready[8];
    while (epoll_wait(epoll_, ready, 8, 0) > 0) {
        for (auto& backend : backends_) {
            std::vector<DeviceEvent> events;
            backend->TakeEvents(events);
            for (const DeviceEvent& event : events) {
                if (event.arrived)
                    Arrive(*backend, event.path);
                else
                    Remove(event);
            }
        }
    }
}

// An arrival of a path still in the table replaces that slot silently; only the arrival is told.
void Library::Arrive(Backend& backend, const std::string& path) {
    {
        std::lock_guard lock(mutex_);
        ReleaseLocked(FindSlotLocked(path, nullptr));
    }
    const int32_t number = EnterPath(backend, path);
    if (number >= 0)
        Notify(number, DEVICE_EVENT_ARRIVED);
}

void Library::Remove(const DeviceEvent& event) {
    int32_t number;
    {
        std::lock_guard lock(mutex_);
        number = FindSlotLocked(event.path, event.gone);
        if (number < 0)
            return;
        ReleaseLocked(number);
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
