#pragma once
// The one internal interface behind which the library reaches drives: a Backend finds drives and
// reports arrival and removal, a Device answers the driver's control codes sent on a device handle,
// a Pipe carries the two control codes sent on a pipe handle and the pipe's transfers.
//
// Threads: every member may be called from any thread unless its comment says otherwise; none is
// called with the library's lock held (slots are emptied under the lock and their devices and pipes
// closed after it is let go), so a member that blocks never stalls the device table. The library's
// dispatching thread calls only the members marked "never blocks"; opening a drive and its first
// reads run on the library's arrival worker.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "veldrix/driver_codes.h"

namespace veldrix {

using SteadyClock = std::chrono::steady_clock;
using Deadline = SteadyClock::time_point;

// One pipe transfer from its start to its end, shared by the caller that waits for it and the
// backend that carries it out. A read delivers into the caller's buffer while the caller still
// wants it; once withdrawn, the buffer is never touched again.
class Transfer {
public:
    Transfer(bool in, void* buffer, uint32_t length)
        : in_(in), buffer_(static_cast<uint8_t*>(buffer)), length_(length) {}

    bool In() const { return in_; }
    uint32_t Length() const { return length_; }
    // The bytes of a write (valid until the transfer is finished or withdrawn).
    const uint8_t* OutData() const { return buffer_; }

    // Backend: records the end; only the first call counts. A read's `data` (count bytes, at most
    // Length()) is copied into the caller's buffer unless the transfer was withdrawn.
    void Finish(bool ok, const uint8_t* data, uint32_t count);
    // Caller: from now on the buffer is not touched; an unfinished transfer ends as failed.
    void Withdraw();

    bool Finished() const { return finished_.load(std::memory_order_acquire); }
    // True when finished with success; *count receives the bytes moved.
    [[nodiscard]] bool Succeeded(uint32_t* count) const;

    // Backend bookkeeping (a tag or a pointer), set by Submit.
    uint64_t backendId = 0;

private:
    const bool in_;
    uint8_t* buffer_;
    const uint32_t length_;
    mutable std::mutex mutex_;
    std::atomic<bool> finished_{false};
    bool ok_ = false;
    uint32_t count_ = 0;
};

// A handle on one pipe of a present device (synchronous or overlapped: the library decides which
// calls it allows; the backend treats both alike).
class Pipe {
public:
    virtual ~Pipe() = default;

    // IOCTL_RESET_PIPE: clears a halt on the pipe. Blocks until the device answers or `deadline`
    // (the libusb backend: the kernel's own control timeout). Returns true on success.
    [[nodiscard]] virtual bool ResetPipe(Deadline deadline) = 0;
    // IOCTL_ABORT_PIPE: every transfer pending on this handle ends as failed. Blocks at most until
    // the device answers or `deadline`. Returns true on success.
    [[nodiscard]] virtual bool AbortPipe(Deadline deadline) = 0;

    // Starts `transfer` and returns without waiting for the device (a send to a full queue may wait
    // until `deadline`). Returns false, with the transfer finished as failed, when it cannot start.
    [[nodiscard]] virtual bool Submit(const std::shared_ptr<Transfer>& transfer, Deadline deadline) = 0;
    // Carries the pipe's I/O until `transfer` is finished or `deadline` passes. Blocks at most until
    // `deadline`; returns immediately when the device is gone. Returns transfer.Finished().
    [[nodiscard]] virtual bool Progress(Transfer& transfer, Deadline deadline) = 0;
    // Withdraws an unfinished transfer from the device (best effort) and ends it as failed. Blocks
    // only briefly (bounded); afterwards the backend no longer refers to the transfer's buffer.
    virtual void Cancel(Transfer& transfer) = 0;
    // The device is gone or its slot released: every pending transfer and every later call fails at
    // once. Never blocks.
    virtual void Close() = 0;
};

// The device handle of a present drive: the driver's control codes sent on a device handle.
// Every request blocks until the device answers or `deadline` passes, and fails at once when the
// device is gone or closed. "Bytes" results are -1 on failure.
class Device {
public:
    virtual ~Device() = default;

    // IOCTL_GET_CONFIGURATION_DESCRIPTOR: the configuration descriptor into out[0..length). Bytes.
    [[nodiscard]] virtual int GetConfigurationDescriptor(uint8_t* out, uint32_t length, Deadline deadline) = 0;
    // IOCTL_RESET_DEVICE: resets the device (port reset). True on success.
    [[nodiscard]] virtual bool ResetDevice(Deadline deadline) = 0;
    // IOCTL_CONTROL_READ: the class or vendor request of `record`, device to host, `length` bytes
    // at most into `out`. Bytes.
    [[nodiscard]] virtual int ControlRead(const ControlRequestRecord& record, uint8_t* out, uint16_t length,
                            Deadline deadline) = 0;
    // IOCTL_CONTROL_WRITE: the class or vendor request of `record`, host to device, with `length`
    // data bytes. True on success.
    [[nodiscard]] virtual bool ControlWrite(const ControlRequestRecord& record, const uint8_t* data, uint16_t length,
                              Deadline deadline) = 0;
    // IOCTL_GET_DESCRIPTOR: the descriptor `record` names, at most `length` bytes. Bytes.
    [[nodiscard]] virtual int GetDescriptor(const DescriptorRequestRecord& record, uint8_t* out, uint32_t length,
                              Deadline deadline) = 0;
    // IOCTL_GET_DEVICE_STATUS: the driver's 32-bit status word (nonzero: present and answering).
    // True on success.
    [[nodiscard]] virtual bool GetDeviceStatus(uint32_t* status, Deadline deadline) = 0;
    // IOCTL_GET_STRING_DESCRIPTOR: string `record.index` in `record.language` as UTF-16LE text with
    // a 16-bit NUL, cut to `length` bytes. Bytes.
    [[nodiscard]] virtual int GetStringDescriptor(const DescriptorRequestRecord& record, uint8_t* out, uint32_t length,
                                    Deadline deadline) = 0;

    // Opens pipe `pipe` of interface `iface` (the interface's endpoints in descriptor order). Blocks
    // until the device answers or `deadline`. nullptr when the device has no such pipe.
    [[nodiscard]] virtual std::shared_ptr<Pipe> OpenPipe(uint8_t iface, uint8_t pipe, bool overlapped, Deadline deadline) = 0;
    // The slot is released: later requests fail at once, and so do pending ones on the sim backend
    // (on libusb a control transfer already under way ends by its deadline); removal of this device
    // is no longer watched. Never blocks.
    virtual void Close() = 0;
    // True once the backend reported this very device gone (a DeviceEvent naming it in `gone`), so
    // a drive that left while the library was still probing it is reported removed as soon as its
    // arrival is. Never blocks.
    virtual bool Gone() const = 0;
};

// A Device reached by USB control transfers: the seven device codes built on two primitives.
class UsbDevice : public Device {
public:
    int GetConfigurationDescriptor(uint8_t* out, uint32_t length, Deadline deadline) override;
    bool ResetDevice(Deadline deadline) override { return PortReset(deadline); }
    int ControlRead(const ControlRequestRecord& record, uint8_t* out, uint16_t length, Deadline deadline) override;
    bool ControlWrite(const ControlRequestRecord& record, const uint8_t* data, uint16_t length,
                      Deadline deadline) override;
    int GetDescriptor(const DescriptorRequestRecord& record, uint8_t* out, uint32_t length,
                      Deadline deadline) override;
    bool GetDeviceStatus(uint32_t* status, Deadline deadline) override;
    int GetStringDescriptor(const DescriptorRequestRecord& record, uint8_t* out, uint32_t length,
                            Deadline deadline) override;

protected:
    // One control transfer on endpoint 0: IN data into `data` (bytes returned) or OUT data from it
    // (setup.length returned). -1 on a stall, timeout or a device that is gone. Blocks until
    // `deadline`.
    [[nodiscard]] virtual int ControlTransfer(const UsbSetup& setup, uint8_t* data, Deadline deadline) = 0;
    // Resets the device's port. Blocks until the device answers or `deadline` (the libusb backend:
    // the kernel's own bound). True on success.
    [[nodiscard]] virtual bool PortReset(Deadline deadline) = 0;
};

// What a backend noticed: a drive arrived at `path`, or left. A removal names the path, or the
// Device object whose link broke (`gone`, which then reports Gone()), which removes only that very
// device.
struct DeviceEvent {
    bool arrived = false;
    std::string path;
    const Device* gone = nullptr;
};

class Backend {
public:
    virtual ~Backend() = default;

    // Short name for diagnostics ("libusb", "sim").
    virtual const char* Name() const = 0;
    // One line about the backend's state for VELDRIX_DEBUG (e.g. why it finds nothing).
    virtual std::string Describe() const = 0;
    // The paths of every present drive, in the platform's order. Blocks only on local queries.
    virtual std::vector<std::string> ListPresent() = 0;
    // Opens the drive at `path`. Blocks until the device answers or `deadline`. nullptr when the
    // path is absent or cannot be opened. May run while another thread calls TakeEvents.
    [[nodiscard]] virtual std::unique_ptr<Device> Open(const std::string& path, Deadline deadline) = 0;
    // A descriptor that is readable while TakeEvents has something to report; -1 when the backend
    // has no notifications.
    virtual int EventDescriptor() const = 0;
    // Appends the arrivals and removals noticed since the last call, oldest first within each
    // source (folder watch, connection hang-ups, hot-plug), and drains the descriptor. Never
    // blocks. Called by one thread at a time (the dispatching thread).
    virtual void TakeEvents(std::vector<DeviceEvent>& events) = 0;
};

// The backends built into the library, created when it is initialised. The sim backend watches
// `folder` for drive sockets.
std::unique_ptr<Backend> MakeSimBackend(const std::string& folder);
std::unique_ptr<Backend> MakeLibusbBackend();

// Diagnostics to standard error when VELDRIX_DEBUG is set in the environment.
void DebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace veldrix
