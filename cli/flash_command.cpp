// kestrin-cli flash: rewrites the firmware of the drive with a device ID from an S-record file.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "cli/cli_common.h"
#include "cli/drive_claim.h"
#include "cli/quit_signals.h"
#include "cli/stdout_sink.h"
#include "maintenance/firmware_writer.h"
#include "maintenance/maintenance_messages.h"
#include "maintenance/srecord.h"
#include "maintenance/veldrix_loader_pipes.h"

namespace kestrin::cli {
namespace {

struct FlashOptions {
    std::string id;
    std::string file;
};

// A progress bar on standard error, redrawn in place when the percentage moves.
class ProgressBar {
public:
    ~ProgressBar() {
        if (drawn_)
            std::fputc('\n', stderr);
    }

    void Show(const FirmwareProgress& progress) {
        if (drawn_ && progress.percent == percent_ && progress.percent < 100)
            return;
        constexpr int kWidth = 40;
        const int filled = progress.percent * kWidth / 100;
        const std::string bar = std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(kWidth - filled), '-');
        std::fprintf(stderr, "\r[%s] %s", bar.c_str(), progress.text.c_str());
        std::fflush(stderr);
        drawn_ = true;
        percent_ = progress.percent;
    }

private:
    bool drawn_ = false;
    int percent_ = 0;
};

// The exit status: a rewrite that ran to its end says how it went, also when a signal waited for
// it; one that a signal kept from starting or stopped between blocks gives 128 + the signal.
int FlashStatus(const FirmwareRewriteResult& result, bool started) {
    if (const int signal = QuitSignalReceived(); signal && (!started || result.outcome == FirmwareOutcome::kCancelled))
        return QuitExitStatus(signal);
    return result.outcome == FirmwareOutcome::kCompleted ? kExitOk : kExitFailed;
}

int Flash(const FlashOptions& options, uint8_t id, AppContext& context) {
    AttachStdoutToChannel(context.channel);
    FirmwareRewriteResult result;
    bool started = false;
    {
        const DriveClaim drive(context.devices, id);
        if (!drive.Listed()) {
            std::fprintf(stderr, "kestrin-cli: no drive with device ID %d\n", id);
            FlushAndStopChannel(context.channel);
            return kExitFailed;
        }
        VeldrixLoaderPipes pipes(drive.Number());
        PipeFirmwareLink link(pipes);
        FirmwareRewriteOptions rewrite;
        // kestrin-cli runs no sequence beside the rewrite; the drive is held by this command's claim.
        rewrite.driveClaimed = [&drive] { return drive.Number() < 0; };
        rewrite.cancel = &SecondQuitSignal();
        ProgressBar bar;
        if (isatty(STDERR_FILENO))
            rewrite.progress = [&bar](const FirmwareProgress& progress) { bar.Show(progress); };
        started = QuitSignalReceived() == 0;  // interrupted before anything was sent: nothing starts
        if (started) result = WriteFirmwareFile(link, context.channel, context.clock, options.file, rewrite);
    }
    FlushAndStopChannel(context.channel);
    return FlashStatus(result, started);
}

}  // namespace

void RegisterFlashCommand(CLI::App& app, CommonOptions& common, int& exitCode) {
    auto options = std::make_shared<FlashOptions>();
    auto* command = app.add_subcommand("flash", "Rewrite the firmware of the drive with device ID ID from FILE.mot");
    AddCommonOptions(*command, common);
    command->add_option("--id", options->id, "Device ID of the drive (0 to 255)")->required();
    command->add_option("FILE", options->file, "Motorola S-record file (.mot)")->required();
    command->callback([options, &common, &exitCode] {
        const auto id = DeviceIdArgument(options->id);
        if (!id) {
            exitCode = kExitUsage;
            return;
        }
        if (!HasFirmwareExtension(options->file)) {
            std::fprintf(stderr, "kestrin-cli: %s: %s\n", options->file.c_str(), maintenance_text::kRewriteWrongExtension);
            exitCode = kExitUsage;
            return;
        }
        // A drive left half rewritten does not start: the first signal lets the rewrite end.
        TakeQuitSignals(SecondSignal::kRaiseToken,
                        "kestrin-cli: interrupted: a rewrite under way goes on to its end, since a drive left half "
                        "rewritten does not start; a second signal stops it before its next block\n");
        const auto context = ApplyCommonOptions(common);
        exitCode = Flash(*options, *id, *context);
    });
}

}  // namespace kestrin::cli
