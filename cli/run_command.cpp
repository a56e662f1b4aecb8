// kestrin-cli run: loads a sequence as opening it in the program does and runs it as GO does (or as
// the subroutine command does); halts resume at once.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/run_control.h"
#include "app/sequence_document.h"
#include "cli/cli_common.h"
#include "cli/stdout_sink.h"
#include "interpreter/interpreter.h"

namespace kestrin::cli {
namespace {

struct RunOptions {
    std::string file;
    std::string sub;
    double timeoutSec = 0;
    bool messages = false;
};

using SteadyClock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, or -1 for no limit.
int64_t MsLeft(const std::optional<SteadyClock::time_point>& deadline) {
    if (!deadline) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - SteadyClock::now()).count();
    return left > 0 ? left : 0;
}

int Finish(AppContext& context, int code) {
    context.devices.Detach();
    FlushAndStopChannel(context.channel);
    return code;
}

int Run(const RunOptions& opt, AppContext& context) {
    AttachStdoutToChannel(context.channel);
    // The drives the sequence may claim, as the device pane lists them.
    if (!context.devices.Attach())
        std::fprintf(stderr, "kestrin-cli: the USB library took no device-event callback; unplugged drives go unnoticed\n");
    context.devices.RefreshDeviceTree();
    const std::unique_ptr<Interpreter> made = context.MakeInterpreter();
    Interpreter& interpreter = *made;
    interpreter.errors.messageSwitch = opt.messages;
    RunControl control(interpreter);
    control.Start();
    SequenceDocument document(interpreter, control);
    if (!SequenceDocument::Readable(opt.file)) {
        std::fprintf(stderr, "kestrin-cli: cannot open %s\n", opt.file.c_str());
        return Finish(context, kExitFailed);
    }
    if (!document.Open(opt.file)) return Finish(context, kExitFailed);

    std::optional<SteadyClock::time_point> deadline;
    if (opt.timeoutSec > 0)
        deadline = SteadyClock::now() + std::chrono::milliseconds(static_cast<int64_t>(opt.timeoutSec * 1000));

    const bool subMissing = !opt.sub.empty() && control.FindSubroutineStart(opt.sub) < 0;
    std::optional<Notice> notice = opt.sub.empty() ? control.Go() : control.StartAtSubroutine(opt.sub);
    if (notice) {
        std::fprintf(stderr, "%s: %s\n", notice->caption.c_str(), notice->text.c_str());
        return Finish(context, kExitFailed);
    }
    if (subMissing) return Finish(context, kExitFailed);

    for (;;) {
        if (!control.WaitUntilIdle(MsLeft(deadline))) {
            control.Stop();
            if (!control.WaitUntilIdle(5000)) {
                // The line in progress does not end: leave without it.
                FlushAndStopChannel(context.channel);
                std::_Exit(kExitTimeout);
            }
            return Finish(context, kExitTimeout);
        }
        if (!control.Halted()) break;
        control.Go();  // a halt (stop, PAUSE, step mode) resumes at once
    }
    control.Exit();
    const bool flagged = interpreter.errors.errorFlag || interpreter.errors.capacityFlag;
    return Finish(context, flagged ? kExitRunError : kExitOk);
}

}  // namespace

void RegisterRunCommand(CLI::App& app, CommonOptions& common, int& exitCode) {
    auto options = std::make_shared<RunOptions>();
    CLI::App* run = app.add_subcommand("run", "Load a sequence file and run it");
    AddCommonOptions(*run, common);
    run->add_option("--sub", options->sub, "Start at this subroutine instead of the beginning");
    run->add_option("--timeout", options->timeoutSec, "Stop the run after SEC seconds (exit 4)")->check(CLI::PositiveNumber);
    run->add_flag("--messages", options->messages, "Let the error reporter post its messages itself");
    run->add_option("FILE", options->file, "Sequence file (.seq)")->required();
    run->callback([options, &common, &exitCode] {
        const auto context = ApplyCommonOptions(common);
        exitCode = Run(*options, *context);
    });
}

}  // namespace kestrin::cli
