#pragma once
// What the maintenance commands share: a device ID taken from the command line, and the drive with
// that ID looked up and claimed through the device list for the command's duration.
#include <cstdint>
#include <optional>
#include <string>

#include "device/device_list.h"
#include "device/pipe_transfer.h"

namespace kestrin::cli {

// The ID (0 to 255) in `text`; nothing after the refusal went to standard error.
std::optional<uint8_t> DeviceIdArgument(const std::string& text);

// A fresh device list for one command, given back to the library when the command ends.
class FreshDeviceList {
public:
    explicit FreshDeviceList(DeviceList& devices);
    ~FreshDeviceList();
    FreshDeviceList(const FreshDeviceList&) = delete;
    FreshDeviceList& operator=(const FreshDeviceList&) = delete;

private:
    DeviceList& devices_;
};

// The drive with one device ID, claimed from a fresh device list for the command's duration.
class DriveClaim {
public:
    DriveClaim(DeviceList& devices, int deviceId);

    // The list holds a drive with the ID.
    bool Listed() const { return listed_; }
    // Its device number; -1 when no listed drive with the ID could be claimed (in use, or it
    // failed its status check).
    int32_t Number() const { return claim_.Number(); }

private:
    FreshDeviceList list_;
    bool listed_;
    kestrin::DriveClaim claim_;
};

}  // namespace kestrin::cli
