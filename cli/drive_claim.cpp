#include "cli/drive_claim.h"

#include <algorithm>
#include <cstdio>

#include "device/device_list.h"
#include "maintenance/device_id.h"
#include "maintenance/maintenance_messages.h"

namespace kestrin::cli {

std::optional<uint8_t> DeviceIdArgument(const std::string& text) {
    const auto id = ParseDeviceIdArgument(text);
    if (!id)
        std::fprintf(stderr, "kestrin-cli: %s: %s\n", text.c_str(), maintenance_text::kIdOutOfRange);
    return id;
}

FreshDeviceList::FreshDeviceList(DeviceList& devices) : devices_(devices) { devices_.RefreshDeviceTree(); }

FreshDeviceList::~FreshDeviceList() { devices_.Detach(); }

namespace {

bool IsListed(const DeviceList& devices, int deviceId) {
    const auto records = devices.Records();
    return std::any_of(records.begin(), records.end(),
                       [deviceId](const DeviceRecord& record) { return record.deviceId == deviceId; });
}

}  // namespace

// Members in order: the list is refreshed before the lookup and the claim, and given back after
// the claim is released.
DriveClaim::DriveClaim(DeviceList& devices, int deviceId)
    : list_(devices), listed_(IsListed(devices, deviceId)), claim_(devices, deviceId) {}

}  // namespace kestrin::cli
