#pragma once
// Test support: a drive on an emulated USB bus (umockdev), for the library's libusb backend. The
// program runs under umockdev-wrapper; the drive's sysfs entry and device node live in a umockdev
// testbed, and its usbfs requests (control and bulk URBs, claims, clear-halt) are answered here,
// on the testbed's thread, as a drive with the byte-carrying firmware would: a frame written to the
// command pipe is answered on the reply pipe with 12 bytes (two zero statuses, the frame's first
// ten bytes, zeros after).
#include <cstdint>
#include <memory>
#include <string>

namespace kestrin::test {

struct UsbDriveSpec {
    uint16_t vendorId = 0x1209;
    uint16_t productId = 0x5104;
    uint8_t deviceClass = 0xFF;  // vendor-specific
    uint8_t deviceId = 7;
    int port = 3;  // sysfs 1-<port>, device node /dev/bus/usb/001/<port + 1>
};

class UsbBus {
public:
    UsbBus();
    ~UsbBus();
    UsbBus(const UsbBus&) = delete;
    UsbBus& operator=(const UsbBus&) = delete;

    // Plugs a drive in (an arrival for libusb's hot-plug); returns its sysfs path.
    std::string Plug(const UsbDriveSpec& spec);
    // Unplugs it: its waiting transfers and every later request fail with "no device".
    void Unplug(const std::string& sysfsPath);
    // From now on every transfer of every drive stalls (control requests and pipes), until
    // the host clears the halt of a pipe, which clears the stall of that pipe only.
    void Stall(bool on);
    // The number of URBs the drives hold unanswered (IN transfers waiting for data).
    int WaitingUrbs() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace kestrin::test
