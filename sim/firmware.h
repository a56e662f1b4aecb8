#pragma once
// The behaviour of a simulated drive, separate from how the host reaches it. The drive's USB face
// (sim_drive.h) answers the standard requests from what the firmware declares, applies the fault
// knobs and logs command frames; everything else is the firmware's: what is written to a pipe, what
// a read of a pipe gives, the class and vendor requests, status and reset. A command-set firmware or
// a boot loader replaces BasicFirmware by deriving from Firmware (or from BasicFirmware).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veldrix/driver_codes.h"

namespace drivesim {

struct PipeAddress {
    uint8_t iface = 0;
    uint8_t pipe = 0;
    bool operator==(const PipeAddress&) const = default;
};

// What outlives a firmware: the drive's non-volatile memory.
class DriveMemory {
public:
    virtual ~DriveMemory() = default;
    virtual uint8_t DeviceId() const = 0;
    // Stores a new device ID (kept across restarts with --state).
    virtual void SetDeviceId(uint8_t id) = 0;
};

class Firmware {
public:
    virtual ~Firmware() = default;

    // USB identity: the device descriptor's IDs and the texts of string descriptors 1 and up
    // (2 = type text, 3 = version text); an empty text means no such string.
    virtual uint16_t VendorId() const = 0;
    virtual uint16_t ProductId() const = 0;
    virtual std::u16string String(uint8_t index) const = 0;

    // Pipes per interface, from interface 0 (at most 8 interfaces of at most 16 pipes).
    virtual std::vector<int> PipeCounts() const = 0;
    // The pipe on which the host writes command frames (each write is logged as one frame).
    virtual PipeAddress CommandPipe() const = 0;

    // The host wrote `data` to `pipe`. False stalls the transfer.
    virtual bool Write(PipeAddress pipe, const std::vector<uint8_t>& data) = 0;
    // The host reads at most `maxLength` bytes from `pipe`: the bytes now, or nothing while the
    // drive has none (the read waits and is asked again after the next host request or wake-up).
    virtual std::optional<std::vector<uint8_t>> Read(PipeAddress pipe, uint32_t maxLength) = 0;
    // A class or vendor request. The IN data (at most setup.length bytes) or, for an OUT request,
    // an empty vector; nothing stalls the request.
    virtual std::optional<std::vector<uint8_t>> Control(const veldrix::UsbSetup& setup,
                                                        const std::vector<uint8_t>& data) = 0;
    // The two bytes of the standard GET_STATUS answer.
    virtual uint16_t UsbStatus() const { return 0; }
    // A device reset (also after unplug and plug): volatile state starts afresh.
    virtual void Reset() = 0;
    // The host cleared a halt on a pipe, or aborted its transfers.
    virtual void ResetPipe(PipeAddress) {}

    // The drive's clock moved on to `seconds` (drive time, already scaled). Called before each
    // host request and at the wake-up time the firmware asked for.
    virtual void Advance(double seconds) { (void)seconds; }
    // Drive time at which the firmware wants Advance even without host traffic; below 0: never.
    virtual double NextWakeup() const { return -1; }
};

// UTF-16 of a UTF-8 text (invalid bytes become U+FFFD).
std::u16string Utf16FromUtf8(const std::string& text);

}  // namespace drivesim
