/*
 * Implements the pieces shared by every backend: a Transfer's end, guarded by one mutex so a
 * backend finishing it and a caller withdrawing it cannot interleave; the seven UsbDevice device
 * codes, each built as one setup packet passed to ControlTransfer; and debug output.
 */
#include "veldrix/backend.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace veldrix {

void Transfer::Finish(bool ok, const uint8_t* data, uint32_t count) {
    std::lock_guard lock(mutex_);
    // A transfer already withdrawn counts as finished, so a late completion never touches the
    // caller's buffer.
    if (finished_.load(std::memory_order_relaxed))
        return;
    // Keeps the copy inside the caller's buffer: a device sending 80 bytes to a 64-byte read
    // delivers 64.
    if (count > length_)
        count = length_;
    if (ok && in_ && buffer_ && count != 0)
        std::memcpy(buffer_, data, count);
    ok_ = ok;
    count_ = ok ? count : 0;
    // The release store pairs with the acquire load in Finished(), so ok_ and count_ are written
    // first.
    finished_.store(true, std::memory_order_release);
}

void Transfer::Withdraw() {
    std::lock_guard lock(mutex_);
    buffer_ = nullptr;
    if (!finished_.load(std::memory_order_relaxed))
        finished_.store(true, std::memory_order_release);  // ok_ stays false
}

bool Transfer::Succeeded(uint32_t* count) const {
    std::lock_guard lock(mutex_);
    if (count)
        *count = count_;
    return finished_.load(std::memory_order_relaxed) && ok_;
}

int UsbDevice::GetConfigurationDescriptor(uint8_t* out, uint32_t length, Deadline deadline) {
    // The setup's length field is 16 bits, so a 70000-byte request asks for 65535.
    const auto setup = DescriptorSetup(kUsbDescriptorConfiguration, 0, 0, static_cast<uint16_t>(std::min(length, 0xFFFFu)));
    return ControlTransfer(setup, out, deadline);
}

int UsbDevice::ControlRead(const ControlRequestRecord& record, uint8_t* out, uint16_t length, Deadline deadline) {
    UsbSetup setup;
    // Rejects a record whose direction is host to device.
    if (!SetupFromRecord(record, length, setup) || !setup.IsIn())
        return -1;
    return ControlTransfer(setup, out, deadline);
}

bool UsbDevice::ControlWrite(const ControlRequestRecord& record, const uint8_t* data, uint16_t length,
                             Deadline deadline) {
    UsbSetup setup;
    if (!SetupFromRecord(record, length, setup) || setup.IsIn())
        return false;
    // Succeeds only when every data byte was sent.
    return ControlTransfer(setup, const_cast<uint8_t*>(data), deadline) == length;
}

int UsbDevice::GetDescriptor(const DescriptorRequestRecord& record, uint8_t* out, uint32_t length,
                             Deadline deadline) {
    const auto setup = DescriptorSetup(record.type, record.index, record.language,
                                       static_cast<uint16_t>(std::min(length, 0xFFFFu)));
    return ControlTransfer(setup, out, deadline);
}

bool UsbDevice::GetDeviceStatus(uint32_t* status, Deadline deadline) {
    uint8_t usb[2] = {0, 0};
    if (ControlTransfer(DeviceStatusSetup(), usb, deadline) != 2)
        return false;
    *status = StatusWordFromUsbStatus(static_cast<uint16_t>(usb[0] | usb[1] << 8));
    return true;
}

int UsbDevice::GetStringDescriptor(const DescriptorRequestRecord& record, uint8_t* out, uint32_t length,
                                   Deadline deadline) {
    // A descriptor's length field is one byte, so 255 bytes hold any string descriptor.
    uint8_t raw[255];
    const int got = ControlTransfer(DescriptorSetup(kUsbDescriptorString, record.index, record.language, sizeof raw),
                                    raw, deadline);
    if (got < 0)
        return -1;
    return static_cast<int>(DriverTextFromStringDescriptor(raw, static_cast<uint32_t>(got), out, length));
}

void DebugLog(const char* format, ...) {
    // The environment is read once, at the first call.
    static const bool enabled = std::getenv("VELDRIX_DEBUG") != nullptr;
    if (!enabled)
        return;
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fprintf(stderr, "veldrix: %s\n", line);
}

}  // namespace veldrix
