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

DriveClaim::DriveClaim(int deviceId) {
    DeviceList& list = DeviceList::Instance();
    list.RefreshDeviceTree();
    const auto records = list.Records();
    listed_ = std::any_of(records.begin(), records.end(),
                          [deviceId](const DeviceRecord& record) { return record.deviceId == deviceId; });
    number_ = list.ClaimDeviceById(deviceId);
}

DriveClaim::~DriveClaim() {
    DeviceList& list = DeviceList::Instance();
    if (number_ >= 0)
        list.ReleaseDeviceClaim(number_);
    list.Detach();
}

}  // namespace kestrin::cli
