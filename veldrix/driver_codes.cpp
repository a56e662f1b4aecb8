/*
 * Translates between the driver's request records and USB setup packets, and between USB string
 * descriptors and the driver's NUL-terminated text. SetupFromRecord maps the six request functions
 * onto the type and recipient bits of a setup packet. DescriptorSetup and DeviceStatusSetup build
 * the two standard requests. The two string helpers convert in opposite directions: one unpacks a
 * descriptor into driver text, the other packs UTF-16 into a descriptor.
 */
#include "veldrix/driver_codes.h"

#include <algorithm>

namespace veldrix {

bool SetupFromRecord(const ControlRequestRecord& record, uint16_t length, UsbSetup& setup) {
    if (record.function < kVendorDevice || record.function > kClassEndpoint)
        return false;
    const bool vendor = record.function <= kVendorEndpoint;
    // Functions 23 to 28 list device, interface and endpoint twice over, so (function - 23) % 3 is
    // the USB recipient: kClassInterface 27 gives 4 % 3 = 1, the interface.
    const uint8_t recipient = static_cast<uint8_t>((record.function - kVendorDevice) % 3);
    const bool in = (record.transferFlags & kTransferDirectionIn) != 0;
    setup.requestType = static_cast<uint8_t>((in ? kUsbDirIn : 0) | (vendor ? kUsbTypeVendor : kUsbTypeClass) |
                                             recipient);
    setup.request = record.request;
    setup.value = record.value;
    setup.index = record.index;
    setup.length = length;
    return true;
}

UsbSetup DescriptorSetup(uint8_t type, uint8_t index, uint16_t language, uint16_t length) {
    return UsbSetup{kUsbDirIn | kUsbTypeStandard, kUsbRequestGetDescriptor,
                    static_cast<uint16_t>(type << 8 | index), language, length};
}

UsbSetup DeviceStatusSetup() { return UsbSetup{kUsbDirIn | kUsbTypeStandard, kUsbRequestGetStatus, 0, 0, 2}; }

uint32_t StatusWordFromUsbStatus(uint16_t usbStatus) { return 1u | static_cast<uint32_t>(usbStatus) << 16; }

uint32_t DriverTextFromStringDescriptor(const uint8_t* descriptor, uint32_t descriptorLength, uint8_t* out,
                                        uint32_t capacity) {
    if (capacity < 2)
        return 0;
    uint32_t textBytes = 0;
    // The descriptor's own length byte is believed only up to the bytes actually supplied: a
    // declared 10 with descriptorLength 6 gives 6.
    const uint32_t declared = descriptorLength >= 2 ? std::min<uint32_t>(descriptor[0], descriptorLength) : 0;
    if (declared >= 2 && descriptor[1] == kUsbDescriptorString)
        textBytes = declared - 2;
    // Clearing bit 0 keeps whole UTF-16 units: with capacity 7 and 10 text bytes, min(10, 5) = 5
    // becomes 4, leaving room for the two NUL bytes.
    textBytes = std::min(textBytes, capacity - 2) & ~1u;
    std::memcpy(out, descriptor + 2, textBytes);
    out[textBytes] = 0;
    out[textBytes + 1] = 0;
    return textBytes + 2;
}

std::vector<uint8_t> StringDescriptor(const std::u16string& utf16) {
    // 126 characters make 2 + 252 = 254 bytes, which still fits the one-byte length field.
    const size_t chars = std::min<size_t>(utf16.size(), 126);
    std::vector<uint8_t> d(2 + 2 * chars);
    d[0] = static_cast<uint8_t>(d.size());
    d[1] = kUsbDescriptorString;
    for (size_t i = 0; i < chars; ++i) {
        d[2 + 2 * i] = static_cast<uint8_t>(utf16[i] & 0xFF);
        d[3 + 2 * i] = static_cast<uint8_t>(utf16[i] >> 8);
    }
    return d;
}

}  // namespace veldrix
