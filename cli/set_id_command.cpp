// kestrin-cli set-id: gives the drive with one device ID another, written only when it differs.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/cli_common.h"
#include "cli/drive_claim.h"
#include "maintenance/device_id.h"

namespace kestrin::cli {
namespace {

struct SetIdOptions {
    std::string id;
    std::string newId;
};

int SetId(uint8_t id, uint8_t newId, DeviceList& devices) {
    // The claim is held for the whole function; a negative Number() means no drive with that ID
    // answered, and this is checked before any write is tried.
    const DriveClaim drive(devices, id);
    if (drive.Number() < 0) {
        std::fprintf(stderr, "kestrin-cli: no drive with device ID %d answers\n", id);
        return kExitFailed;
    }
    const DeviceIdWrite write = WriteDriveDeviceId(drive.Number(), id, newId);
    // A write that was not sent is reported as unchanged and exits kExitOk; a write that was sent
    // but not accepted by the drive fails.
    if (!write.sent) {
        std::printf("device ID %d unchanged\n", id);
        return kExitOk;
    }
    if (!write.accepted) {
        std::fprintf(stderr, "kestrin-cli: the drive did not take the device ID %d\n", newId);
        return kExitFailed;
    }
    std::printf("device ID %d set to %d\n", id, newId);
    return kExitOk;
}

}  // namespace

void RegisterSetIdCommand(CLI::App& app, CommonOptions& common, int& exitCode) {
    auto options = std::make_shared<SetIdOptions>();
    auto* command = app.add_subcommand("set-id", "Give the drive with device ID ID the device ID NEW (0 to 255)");
    AddCommonOptions(*command, common);
    command->add_option("--id", options->id, "Present device ID of the drive (0 to 255)")->required();
    command->add_option("NEW", options->newId, "New device ID (0 to 255)")->required();
    command->callback([options, &common, &exitCode] {
        const auto id = DeviceIdArgument(options->id);
        // NEW is parsed only when the present ID parsed, so either bad argument leaves newId
        // empty. Both failures then end in kExitUsage before the context or the device library is
        // started.
        const auto newId = id ? DeviceIdArgument(options->newId) : std::nullopt;
        if (!newId) {
            exitCode = kExitUsage;
            return;
        }
        const auto context = ApplyCommonOptions(common);
        exitCode = SetId(*id, *newId, context->devices);
    });
}

}  // namespace kestrin::cli
