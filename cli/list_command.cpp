// kestrin-cli list: the device tree as text.
#include <cstdio>

#include "cli/cli_common.h"
#include "device/device_list.h"

namespace kestrin::cli {

void RegisterListCommand(CLI::App& app, CommonOptions& common, int& exitCode) {
    auto* command = app.add_subcommand("list", "Print the device tree: groups by type text, drives by ID");
    AddCommonOptions(*command, common);
    command->callback([&common, &exitCode] {
        const auto context = ApplyCommonOptions(common);
        DeviceList& list = context->devices;
        // The tree is refreshed right before it is printed, so the text shows the drives present
        // now; Detach follows once the text is out, and this command always ends with kExitOk.
        list.RefreshDeviceTree();
        std::fputs(list.TreeText().c_str(), stdout);
        list.Detach();
        exitCode = kExitOk;
    });
}

}  // namespace kestrin::cli
