// The exported functions: thin C entry points over the device table and the backends.
#include <algorithm>
#include <thread>

#include "veldrix/device_table.h"
#include "veldrix/sim_folder.h"
#include "veldrix/veldrix.h"

using veldrix::Deadline;
using veldrix::Library;
using veldrix::SteadyClock;

// Holds at most one asynchronous transfer at a time. The mutex guards both pointers, and the pipe
// kept here stays alive for Settle and Cancel without a further handle lookup.
struct VELDRIX_COMPLETION {
    std::mutex mutex;
    std::shared_ptr<veldrix::Transfer> transfer;
    std::shared_ptr<veldrix::Pipe> pipe;
};

namespace {

// Runs the status check and hands the device to `request` only when it gives nonzero.
template <typename Request>
int32_t WithCheckedDevice(int32_t number, Request request) {
    auto library = Library::Instance();
    std::shared_ptr<veldrix::Device> device;
    // StatusCheck fills `device` only when the word is nonzero; on zero the request is never sent.
    if (!library || library->StatusCheck(number, &device) == 0)
        return 0;
    // Each request gets its own deadline of VELDRIX_DEFAULT_TIMEOUT from now, and the request's
    // boolean becomes the 1 or 0 result.
    return request(*device, library->DeadlineAfter(VELDRIX_DEFAULT_TIMEOUT)) ? 1 : 0;
}

int32_t ControlRequest(int32_t number, bool vendor, uint32_t direction, uint32_t recipient, uint32_t request,
                       uint32_t value, uint32_t index, uint32_t length, void* buffer) {
    return WithCheckedDevice(number, [&](veldrix::Device& device, Deadline deadline) {
        // Only the low byte of recipient counts: 0 device, 1 interface, 2 endpoint. A higher value
        // has no request function and fails.
        if ((recipient & 0xFF) > 2)
            return false;
        veldrix::ControlRequestRecord record;
        // Adding the recipient to the device function picks the record code: vendor endpoint is 23
        // + 2 = 25, which SetupFromRecord turns back into recipient bits.
        record.function = static_cast<uint16_t>((vendor ? veldrix::kVendorDevice : veldrix::kClassDevice) +
                                                (recipient & 0xFF));
        record.transferFlags = direction ? veldrix::kTransferDirectionIn : 0;
        record.request = static_cast<uint8_t>(request);
        record.value = static_cast<uint16_t>(value);
        record.index = static_cast<uint16_t>(index);
        // The length is cut to the 16 bits of the setup packet's length field: 70000 becomes 4464.
        const auto n = static_cast<uint16_t>(length);
        if (direction)
            return device.ControlRead(record, static_cast<uint8_t*>(buffer), n, deadline) >= 0;
        return device.ControlWrite(record, static_cast<const uint8_t*>(buffer), n, deadline);
    });
}

// The pipe behind a handle with the library that owns it; a null pipe when there is none.
struct PipeInLibrary {
    std::shared_ptr<Library> library;
    std::shared_ptr<veldrix::Pipe> pipe;
    bool overlapped = false;
};

PipeInLibrary PipeOf(VELDRIX_HANDLE handle) {
    // Keeping the library pointer beside the pipe holds the instance alive for the whole call,
    // even if Finalize runs meanwhile.
    PipeInLibrary found;
    found.library = Library::Instance();
    if (found.library)
        found.pipe = found.library->PipeOf(handle, &found.overlapped);
    return found;
}

// A blocking transfer: started, carried until done or the deadline, withdrawn when it ran out.
int32_t Transfer(VELDRIX_HANDLE handle, bool in, void* buffer, uint32_t length, uint32_t* transferred,
                 int32_t timeoutMs) {
    // Cleared first so every failure path reports zero bytes.
    if (transferred)
        *transferred = 0;
    const auto [library, pipe, overlapped] = PipeOf(handle);
    if (!pipe)
        return 0;
    const Deadline deadline = library->DeadlineAfter(timeoutMs);
    auto transfer = std::make_shared<veldrix::Transfer>(in, buffer, length);
    // When Submit refuses, nothing is in flight and there is nothing to cancel.
    if (!pipe->Submit(transfer, deadline))
        return 0;
    if (!pipe->Progress(*transfer, deadline)) {
        // The transfer is withdrawn before the pipe cancels it, so a completion arriving late is
        // not delivered into the caller's buffer, which the caller may reuse as soon as this
        // returns 0.
        transfer->Withdraw();
        pipe->Cancel(*transfer);
        return 0;
    }
    uint32_t count = 0;
    const bool ok = transfer->Succeeded(&count);
    // The count is handed out whether the transfer succeeded or not.
    if (transferred)
        *transferred = count;
    return ok ? 1 : 0;
}

int32_t StartAsync(VELDRIX_HANDLE handle, bool in, void* buffer, uint32_t length, VELDRIX_COMPLETION* completion) {
    const auto [library, pipe, overlapped] = PipeOf(handle);
    if (!completion)
        return 0;
    std::lock_guard lock(completion->mutex);
    // A completion still running its transfer refuses a new one and keeps the running transfer
    // untouched.
    if (completion->transfer && !completion->transfer->Finished())
        return 0;
    // A transfer that cannot start (a removed drive, a synchronous handle) leaves no earlier result
    // behind: the completion then reports none started, never the count of the one before.
    completion->transfer.reset();
    // Only overlapped handles may start asynchronous transfers.
    if (!pipe || !overlapped)
        return 0;
    completion->transfer = std::make_shared<veldrix::Transfer>(in, buffer, length);
    // The pipe is stored with the transfer so later calls reach it without the handle table.
    completion->pipe = pipe;
    // The deadline goes to Submit only. The I/O itself is carried later by
    // VELDRIX_GetCompletionResult or VELDRIX_WaitCompletions through Settle.
    return pipe->Submit(completion->transfer, library->DeadlineAfter(VELDRIX_DEFAULT_TIMEOUT)) ? 1 : 0;
}

// True when the completion's transfer is finished (or none was started), after carrying its I/O
// until `deadline`.
bool Settle(VELDRIX_COMPLETION* completion, Deadline deadline) {
    std::shared_ptr<veldrix::Transfer> transfer;
    std::shared_ptr<veldrix::Pipe> pipe;
    {
        std::lock_guard lock(completion->mutex);
        // Both pointers are copied under the lock and Progress runs outside it, so a long wait
        // here does not block VELDRIX_CancelCompletion on the same completion.
        transfer = completion->transfer;
        pipe = completion->pipe;
    }
    // No transfer counts as settled and a finished one needs no I/O. Otherwise the pipe is driven
    // until the deadline.
    return !transfer || transfer->Finished() || pipe->Progress(*transfer, deadline);
}

}  // namespace

extern "C" {

int32_t VELDRIX_Initialize(const char* simulatorFolder) {
    const bool named = simulatorFolder && *simulatorFolder;
    // A null or empty folder name falls back to the default simulator folder.
    return Library::Initialize(named ? simulatorFolder : veldrix::DefaultSimFolder()) ? 1 : 0;
}

void VELDRIX_Finalize(void) { Library::Finalize(); }

int32_t VELDRIX_GetDriveTime(int64_t* driveNs, double* scale, double* rate) {
    auto library = Library::Instance();
    veldrix::simclock::Reading reading;
    if (!library || !library->DriveTime(reading))
        return 0;
    if (driveNs)
        *driveNs = veldrix::simclock::DriveNsAt(reading, veldrix::simclock::MonotonicNs());
    if (scale)
        *scale = reading.scale;
    if (rate)
        *rate = reading.rate;
    return 1;
}

void VELDRIX_WaitForDriveTime(int64_t driveNs) {
    if (auto library = Library::Instance())
        library->WaitForDriveTime(driveNs);
}

int32_t VELDRIX_OpenDevice(void) { return VELDRIX_OpenDeviceMask(0, 0, 0, 0); }

int32_t VELDRIX_OpenDeviceMask(uint32_t vendorId, uint32_t productId, uint32_t deviceId, uint32_t mask) {
    auto library = Library::Instance();
    return library ? library->OpenDeviceMask(vendorId, productId, deviceId, mask) : -1;
}

VELDRIX_HANDLE VELDRIX_OpenPipe(int32_t deviceNumber, uint32_t iface, uint32_t pipe, uint32_t overlapped) {
    auto library = Library::Instance();
    return library ? library->OpenPipe(deviceNumber, iface, pipe, overlapped != 0) : VELDRIX_INVALID_HANDLE;
}

void VELDRIX_CloseDevice(int32_t deviceNumber) {
    if (auto library = Library::Instance())
        library->CloseDevice(deviceNumber);
}

// Does nothing: the handle stays usable after this call.
void VELDRIX_ClosePipe(VELDRIX_HANDLE) {}

uint32_t VELDRIX_DeviceCheck(int32_t deviceNumber) {
    auto library = Library::Instance();
    return library ? library->StatusCheck(deviceNumber) : 0;
}

int32_t VELDRIX_AbortPipe(VELDRIX_HANDLE handle) {
    const auto [library, pipe, overlapped] = PipeOf(handle);
    // pipe is tested first, and a non-null pipe implies the instance was found, so library is
    // never dereferenced while null.
    return pipe && pipe->AbortPipe(library->DeadlineAfter(VELDRIX_DEFAULT_TIMEOUT)) ? 1 : 0;
}

int32_t VELDRIX_ResetPipe(VELDRIX_HANDLE handle) {
    const auto [library, pipe, overlapped] = PipeOf(handle);
    return pipe && pipe->ResetPipe(library->DeadlineAfter(VELDRIX_DEFAULT_TIMEOUT)) ? 1 : 0;
}

int32_t VELDRIX_ResetDevice(int32_t deviceNumber) {
    return WithCheckedDevice(deviceNumber, [](veldrix::Device& device, Deadline d) { return device.ResetDevice(d); });
}

int32_t VELDRIX_GetDeviceDescriptor(int32_t deviceNumber, void* buffer18) {
    return WithCheckedDevice(deviceNumber, [&](veldrix::Device& device, Deadline d) {
        // A device descriptor is 18 bytes, so the caller's buffer must hold 18.
        return device.GetDescriptor({veldrix::kUsbDescriptorDevice, 0, 0}, static_cast<uint8_t*>(buffer18), 18, d) >= 0;
    });
}

int32_t VELDRIX_GetConfigurationDescriptor(int32_t deviceNumber, void* buffer, uint32_t length) {
    return WithCheckedDevice(deviceNumber, [&](veldrix::Device& device, Deadline d) {
        return device.GetConfigurationDescriptor(static_cast<uint8_t*>(buffer), length, d) >= 0;
    });
}

int32_t VELDRIX_GetStringDescriptor(int32_t deviceNumber, uint32_t selector, void* buffer, uint32_t length) {
    return WithCheckedDevice(deviceNumber, [&](veldrix::Device& device, Deadline d) {
        // The selector packs the string index into its low byte and the language ID into its upper
        // 16 bits: 0x04090002 asks for string 2 in language 0x0409. Bits 8 to 15 are ignored.
        const veldrix::DescriptorRequestRecord record{veldrix::kUsbDescriptorString, static_cast<uint8_t>(selector),
                                                      static_cast<uint16_t>(selector >> 16)};
        return device.GetStringDescriptor(record, static_cast<uint8_t*>(buffer), length, d) >= 0;
    });
}

int32_t VELDRIX_ClassRequest(int32_t deviceNumber, uint32_t direction, uint32_t recipient, uint32_t request,
                             uint32_t value, uint32_t index, uint32_t length, void* buffer) {
    return ControlRequest(deviceNumber, false, direction, recipient, request, value, index, length, buffer);
}

int32_t VELDRIX_VendorRequest(int32_t deviceNumber, uint32_t direction, uint32_t recipient, uint32_t request,
                              uint32_t value, uint32_t index, uint32_t length, void* buffer) {
    return ControlRequest(deviceNumber, true, direction, recipient, request, value, index, length, buffer);
}

int32_t VELDRIX_GetDeviceID(int32_t deviceNumber, uint8_t* deviceId) {
    // The ID is read with a one-byte vendor request, device-to-host, to the device recipient.
    return ControlRequest(deviceNumber, true, 1, 0, veldrix::kDeviceIdRequest, 0, 0, 1, deviceId);
}

int32_t VELDRIX_SetDeviceID(int32_t deviceNumber, const uint8_t* deviceId) {
    // With direction 0 the byte is only sent, so the const_cast serves the shared signature.
    return ControlRequest(deviceNumber, true, 0, 0, veldrix::kDeviceIdRequest, 0, 0, 1, const_cast<uint8_t*>(deviceId));
}

int32_t VELDRIX_RegisterCallback(DeviceEventCallback callback) {
    auto library = Library::Instance();
    return library ? library->RegisterCallback(callback) : 0;
}

void VELDRIX_UnregisterCallback(void) {
    if (auto library = Library::Instance())
        library->UnregisterCallback();
}

int32_t VELDRIX_GetEventDescriptor(void) {
    auto library = Library::Instance();
    return library ? library->EventDescriptor() : -1;
}

void VELDRIX_DispatchEvents(void) {
    if (auto library = Library::Instance())
        library->DispatchEvents();
}

void VELDRIX_SetTransferTimeout(int32_t timeoutMs) {
    if (auto library = Library::Instance())
        library->SetTimeout(timeoutMs);
}

int32_t VELDRIX_GetTransferTimeout(void) {
    auto library = Library::Instance();
    return library ? library->Timeout() : 0;
}

int32_t VELDRIX_ReadPipe(VELDRIX_HANDLE pipe, void* buffer, uint32_t length, uint32_t* transferred,
                         int32_t timeoutMs) {
    return Transfer(pipe, true, buffer, length, transferred, timeoutMs);
}

int32_t VELDRIX_WritePipe(VELDRIX_HANDLE pipe, const void* buffer, uint32_t length, uint32_t* transferred,
                          int32_t timeoutMs) {
    return Transfer(pipe, false, const_cast<void*>(buffer), length, transferred, timeoutMs);
}

VELDRIX_COMPLETION* VELDRIX_CreateCompletion(void) { return new VELDRIX_COMPLETION; }

void VELDRIX_DestroyCompletion(VELDRIX_COMPLETION* completion) {
    // CancelCompletion returns at once for a null, empty or finished completion, so any completion
    // can be destroyed this way.
    VELDRIX_CancelCompletion(completion);
    delete completion;
}

int32_t VELDRIX_ReadPipeAsync(VELDRIX_HANDLE pipe, void* buffer, uint32_t length, VELDRIX_COMPLETION* completion) {
    return StartAsync(pipe, true, buffer, length, completion);
}

int32_t VELDRIX_WritePipeAsync(VELDRIX_HANDLE pipe, const void* buffer, uint32_t length,
                               VELDRIX_COMPLETION* completion) {
    return StartAsync(pipe, false, const_cast<void*>(buffer), length, completion);
}

int32_t VELDRIX_GetCompletionResult(VELDRIX_COMPLETION* completion, uint32_t* transferred) {
    // The deadline is now, so this only polls: one pass of I/O, then 0 while the transfer still
    // runs. A null completion gives -1.
    if (!completion || !Settle(completion, SteadyClock::now()))
        return completion ? 0 : -1;
    std::lock_guard lock(completion->mutex);
    uint32_t count = 0;
    // -1 covers both a failed transfer and a completion on which nothing was started.
    if (!completion->transfer || !completion->transfer->Succeeded(&count))
        return -1;
    if (transferred)
        *transferred = count;
    return 1;
}

int32_t VELDRIX_WaitCompletions(VELDRIX_COMPLETION* const* completions, uint32_t count, int32_t waitAll,
                                int32_t timeoutMs) {
    if (!completions || count == 0)
        return -1;
    // A negative timeout counts as zero, which is one pass without waiting.
    const Deadline deadline = SteadyClock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    if (waitAll) {
        bool all = true;
        for (uint32_t i = 0; i < count; ++i)
            all = Settle(completions[i], deadline) && all;
        return all ? 0 : -1;
    }
    // Any: carry every transfer's I/O in short turns until one is done.
    for (;;) {
        // Each turn waits at most 1 ms on the first completion and only polls the rest. Every
        // completion is therefore checked about once a millisecond, and no turn passes the overall
        // deadline.
        const Deadline turn = std::min(deadline, SteadyClock::now() + std::chrono::milliseconds(1));
        for (uint32_t i = 0; i < count; ++i) {
            // The lowest settled index wins. A completion with no transfer is settled, so its
            // index is returned at once.
            if (Settle(completions[i], i == 0 ? turn : SteadyClock::now()))
                return static_cast<int32_t>(i);
        }
        if (SteadyClock::now() >= deadline)
            return -1;
    }
}

void VELDRIX_CancelCompletion(VELDRIX_COMPLETION* completion) {
    if (!completion)
        return;
    std::lock_guard lock(completion->mutex);
    // An empty or finished completion has nothing to cancel, and a finished transfer's result
    // stays readable.
    if (!completion->transfer || completion->transfer->Finished())
        return;
    // Withdrawn before the cancel, as in the blocking path.
    completion->transfer->Withdraw();
    completion->pipe->Cancel(*completion->transfer);
}

}  // extern "C"
