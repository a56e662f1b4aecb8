#pragma once
// The driver's records and the USB requests behind them, shared by the library and the simulator.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace veldrix {

// The nine control codes of the driver (device type 0x22, buffered, any access, functions 0x800-0x808).
enum ControlCode : uint32_t {
    IOCTL_GET_CONFIGURATION_DESCRIPTOR = 0x222000,
    IOCTL_RESET_DEVICE = 0x222004,
    IOCTL_RESET_PIPE = 0x222008,
    IOCTL_CONTROL_READ = 0x22200C,
    IOCTL_CONTROL_WRITE = 0x222010,
    IOCTL_GET_DESCRIPTOR = 0x222014,
    IOCTL_GET_DEVICE_STATUS = 0x222018,
    IOCTL_ABORT_PIPE = 0x22201C,
    IOCTL_GET_STRING_DESCRIPTOR = 0x222020,
};

// The request functions of a ControlRequestRecord.
enum RequestFunction : uint16_t {
    kVendorDevice = 23, kVendorInterface = 24, kVendorEndpoint = 25,
    kClassDevice = 26, kClassInterface = 27, kClassEndpoint = 28,
};

// The 16-byte record in front of IOCTL_CONTROL_READ / IOCTL_CONTROL_WRITE; little-endian fields.
struct ControlRequestRecord {
    uint16_t function = 0;
    uint16_t reserved0 = 0;
    uint32_t transferFlags = 0;  // 2: device to host, 0: host to device
    uint8_t requestTypeReserved = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t reserved1 = 0;
};
static_assert(sizeof(ControlRequestRecord) == 16, "the record is 16 bytes on the wire");
constexpr uint32_t kTransferDirectionIn = 2;

// The 4-byte record in front of IOCTL_GET_DESCRIPTOR / IOCTL_GET_STRING_DESCRIPTOR.
struct DescriptorRequestRecord {
    uint8_t type = 0;
    uint8_t index = 0;
    uint16_t language = 0;
};
static_assert(sizeof(DescriptorRequestRecord) == 4, "the record is 4 bytes on the wire");

// USB standard values used by both sides.
constexpr uint8_t kUsbRequestGetStatus = 0;
constexpr uint8_t kUsbRequestGetDescriptor = 6;
constexpr uint8_t kUsbDescriptorDevice = 1;
constexpr uint8_t kUsbDescriptorConfiguration = 2;
constexpr uint8_t kUsbDescriptorString = 3;
constexpr uint8_t kUsbDirIn = 0x80;
constexpr uint8_t kUsbTypeStandard = 0x00;
constexpr uint8_t kUsbTypeClass = 0x20;
constexpr uint8_t kUsbTypeVendor = 0x40;

// The vendor request that reads and writes the drive's one-byte device ID.
constexpr uint8_t kDeviceIdRequest = 1;

// The 8-byte USB setup packet of a control transfer.
struct UsbSetup {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
    bool IsIn() const { return (requestType & kUsbDirIn) != 0; }
};

// The setup packet a ControlRequestRecord stands for; false for an unknown function.
[[nodiscard]] bool SetupFromRecord(const ControlRequestRecord& record, uint16_t length, UsbSetup& setup);
// The standard GET_DESCRIPTOR request.
UsbSetup DescriptorSetup(uint8_t type, uint8_t index, uint16_t language, uint16_t length);
// The standard GET_STATUS request to the device (2 bytes).
UsbSetup DeviceStatusSetup();
// The driver's status word made from a device's answer to GET_STATUS: bit 0 always set (present and
// answering), the USB status bits in bits 16-31.
uint32_t StatusWordFromUsbStatus(uint16_t usbStatus);

// Converts a USB string descriptor (length, type 3, UTF-16LE characters) into what the driver hands
// out: the characters followed by a 16-bit NUL, cut to fit `capacity` bytes. Returns bytes written.
uint32_t DriverTextFromStringDescriptor(const uint8_t* descriptor, uint32_t descriptorLength, uint8_t* out,
                                        uint32_t capacity);
// A USB string descriptor holding `utf16` (at most 126 characters are kept).
std::vector<uint8_t> StringDescriptor(const std::u16string& utf16);

}  // namespace veldrix
