// kestrin-cli run: loads a sequence as opening it in the program does and runs it as GO does (or as
// the subroutine command does); halts resume at once.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>

#include <unistd.h>

#include "app/run_control.h"
#include "app/sequence_document.h"
#include "cli/cli_common.h"
#include "cli/quit_signals.h"
#include "cli/stderr_report.h"
#include "cli/stdout_sink.h"
#include "base/text_encoding.h"
#include "interpreter/interpreter.h"
#include "veldrix/veldrix.h"

namespace kestrin::cli {
namespace {

struct RunOptions {
    std::string file;
    std::optional<std::string> sub;  // given, perhaps empty
    std::string encoding = "auto";
    double timeoutSec = 0;
    bool messages = false;
};

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long one wait for a run event lasts; the device events are taken between two waits.
constexpr milliseconds kEventSlice{50};
// How long a run stopped at its deadline or by a signal has to end its line (and a measurement in
// it to send its ending commands).
constexpr int64_t kStopWaitMs = 5000;

// The run-state events, handed from the interpreter thread to the command's thread.
class RunEventQueue final : public RunListener {
public:
    void OnRunEvent(const RunEvent& event) override {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
        }
        arrived_.notify_one();
    }

    // The next event, or nothing when `bound` passes first.
    std::optional<RunEvent> Next(milliseconds bound) {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, bound, [this] { return !events_.empty(); })) return std::nullopt;
        const RunEvent event = events_.front();
        events_.pop_front();
        return event;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<RunEvent> events_;
};

// How long the next wait for an event may last.
milliseconds WaitSlice(const std::optional<SteadyClock::time_point>& deadline) {
    if (!deadline) return kEventSlice;
    const auto left = std::chrono::duration_cast<milliseconds>(*deadline - SteadyClock::now());
    return std::clamp(left, milliseconds(0), kEventSlice);
}

bool Expired(const std::optional<SteadyClock::time_point>& deadline) {
    return deadline && SteadyClock::now() >= *deadline;
}

int Finish(AppContext& context, int code) {
    context.devices.Detach();
    FlushAndStopChannel(context.channel);
    return code;
}

// The exit status of a run that ended: its error first, then a measurement that failed in it.
int EndStatus(const RunEvent& end, const AppContext& context) {
    if (end.errorReported) return kExitRunError;
    return context.measurementWords.failedMeasurements > 0 ? kExitMeasurementFailed : kExitOk;
}

// STOP, as the window's button gives it: the line in progress ends (a measurement switches its drive
// off), then the program exits with `code`.
int StopRun(AppContext& context, RunControl& control, int code) {
    control.Stop();
    if (!control.WaitUntilIdle(kStopWaitMs)) {
        // The line in progress does not end: leave without it.
        FlushAndStopChannel(context.channel);
        std::_Exit(code);
    }
    return Finish(context, code);
}

// Refuses what the options cannot mean before anything is loaded; the exit status, or nothing.
std::optional<int> RefuseOptions(const RunOptions& opt, SequenceEncoding& encoding) {
    if (opt.sub && opt.sub->empty()) {
        std::fprintf(stderr, "kestrin-cli: %s\n", kNoSubroutineName);
        return kExitUsage;
    }
    if (!ParseSequenceEncoding(opt.encoding, encoding)) {
        std::fprintf(stderr, "kestrin-cli: unknown encoding %s (auto, utf-8 or cp932)\n", opt.encoding.c_str());
        return kExitUsage;
    }
    return std::nullopt;
}

int Run(const RunOptions& opt, AppContext& context) {
    SequenceEncoding encoding = SequenceEncoding::kAuto;
    if (const std::optional<int> refused = RefuseOptions(opt, encoding)) return *refused;
    AttachStdoutToChannel(context.channel);
    StderrReport report(isatty(STDERR_FILENO) != 0);  // outlives the run: the interpreter thread reports to it
    context.report.Attach(&report);
    // The drives the sequence may claim, as the device pane lists them.
    if (!context.devices.Attach())
        std::fprintf(stderr, "kestrin-cli: the USB library took no device-event callback; unplugged drives go unnoticed\n");
    context.devices.RefreshDeviceTree();
    // A drive that comes back during the run joins the list without closing those in use.
    context.devices.SetArrivalHandler([&context] { context.devices.TakeArrivals(); });
    const std::unique_ptr<Interpreter> made = context.MakeInterpreter();
    Interpreter& interpreter = *made;
    interpreter.errors.messageSwitch = opt.messages;
    interpreter.text.encoding = encoding;
    RunEventQueue events;  // outlives the control, whose thread delivers to it until it ends
    RunControl control(interpreter);
    control.AddListener(events);
    control.Start();
    SequenceDocument document(interpreter, control);
    if (const FileReadStatus file = SequenceDocument::Check(opt.file); file != FileReadStatus::kOk) {
        std::fprintf(stderr, "kestrin-cli: cannot open %s: %s\n", opt.file.c_str(), FileReadProblem(file));
        return Finish(context, kExitFailed);
    }
    if (!document.Open(opt.file)) return Finish(context, kExitFailed);

    std::optional<SteadyClock::time_point> deadline;
    if (opt.timeoutSec > 0)
        deadline = SteadyClock::now() + std::chrono::milliseconds(static_cast<int64_t>(opt.timeoutSec * 1000));

    const bool subMissing = opt.sub && control.FindSubroutineStart(*opt.sub) < 0;
    std::optional<Notice> notice = opt.sub ? control.StartAtSubroutine(*opt.sub) : control.Go();
    if (notice) {
        std::fprintf(stderr, "%s: %s\n", notice->caption.c_str(), notice->text.c_str());
        return Finish(context, kExitFailed);
    }
    if (subMissing) return Finish(context, kExitFailed);

    for (;;) {
        VELDRIX_DispatchEvents();  // removals and arrivals reach the device list
        if (const int signal = QuitSignalReceived()) return StopRun(context, control, QuitExitStatus(signal));
        const std::optional<RunEvent> event = events.Next(WaitSlice(deadline));
        if (!event) {
            if (Expired(deadline)) return StopRun(context, control, kExitTimeout);
            continue;
        }
        if (event->kind == RunEventKind::kStarted) continue;
        if (event->kind == RunEventKind::kHalted) {
            control.Go();  // a halt (stop, PAUSE, step mode) resumes at once
            continue;
        }
        control.Exit();
        return Finish(context, EndStatus(*event, context));
    }
}

}  // namespace

void RegisterRunCommand(CLI::App& app, CommonOptions& common, int& exitCode) {
    auto options = std::make_shared<RunOptions>();
    CLI::App* run = app.add_subcommand("run", "Load a sequence file and run it");
    AddCommonOptions(*run, common);
    run->add_option("--sub", options->sub, "Start at this subroutine instead of the beginning");
    run->add_option("--timeout", options->timeoutSec, "Stop the run after SEC seconds (exit 4)")->check(CLI::PositiveNumber);
    run->add_flag("--messages", options->messages, "Let the error reporter post its messages itself");
    run->add_option("--encoding", options->encoding,
                    "How sequence files are read: auto (the default rule), utf-8 or cp932");
    run->add_option("FILE", options->file, "Sequence file (.seq)")->required();
    run->callback([options, &common, &exitCode] {
        TakeQuitSignals(SecondSignal::kEndAtOnce,
                        "kestrin-cli: interrupted: the run stops after its current step; a second signal ends it at once\n");
        const auto context = ApplyCommonOptions(common);
        exitCode = Run(*options, *context);
    });
}

}  // namespace kestrin::cli
