// kestrin-cli tune --round: the whole tuning round on one drive (app/tune_round.h): save, check for
// a loop that sings, measure, tune, apply, verify; the stages on standard output as they happen,
// the sweep's points on standard error, and the drive before and after. A failure, Ctrl+C or
// SIGTERM puts the saved design back.
#include <csignal>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "app/drive_round.h"
#include "app/tune_round.h"
#include "cli/cli_common.h"
#include "cli/drive_claim.h"
#include "cli/tune_round_command.h"

namespace kestrin::cli {
namespace {

// What a signal reaches: lock-free flags only.
std::atomic<int> gCancel{0};
// Non-null only while a RoundSignals object lives.
RoundDrive* gDrive = nullptr;

// The flag reaches the round through options.cancel. Interrupt lets a drive exchange already under
// way end early.
extern "C" void OnRoundSignal(int) {
    gCancel = 1;
    if (gDrive) gDrive->Interrupt();
}

// SIGINT and SIGTERM cancel the round while it lives; the handlers before it come back after.
class RoundSignals {
public:
    // gCancel is cleared first, so a cancel from an earlier round does not end this one. The
    // handlers replaced are kept for the destructor.
    explicit RoundSignals(RoundDrive& drive) {
        gCancel = 0;
        gDrive = &drive;
        struct sigaction sa {};
        sa.sa_handler = OnRoundSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &oldInt_);
        sigaction(SIGTERM, &sa, &oldTerm_);
    }
    // The earlier handlers come back before gDrive is cleared, so OnRoundSignal is no longer
    // installed once the pointer is null.
    ~RoundSignals() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
        gDrive = nullptr;
    }
    // Copying is deleted: a copy's destructor would restore the handlers a second time.
    RoundSignals(const RoundSignals&) = delete;
    RoundSignals& operator=(const RoundSignals&) = delete;

private:
    struct sigaction oldInt_ {}, oldTerm_ {};
};

void PrintProgress(const RoundProgress& p, bool terminal) {
    // Sweep points go to standard error. On a terminal each point ends in a carriage return so the
    // next overwrites it, and the last point ends in a newline. Off a terminal only the last point
    // is printed.
    if (p.stage == RoundStage::Measure || (p.stage == RoundStage::Verify && p.points > 0)) {
        if (terminal || p.point == p.points)
            std::fprintf(stderr, "%s %s%s", RoundStageName(p.stage), p.text.c_str(), terminal && p.point < p.points ? "\r" : "\n");
        return;
    }
    // Stage messages go to standard output and are flushed at once, so they show as each stage
    // happens.
    std::printf("%s: %s\n", RoundStageName(p.stage), p.text.c_str());
    std::fflush(stdout);
}

void PrintFigures(const char* title, const std::optional<DriveDesign>& design, const RoundFigures& f) {
    std::printf("%s: %s\n", title, design ? DescribeDriveDesign(*design).c_str() : "-");
    if (f.margins) {
        std::printf("  estimated loop (the loop the drive closes, from the sweeps):\n");
        for (const std::string& line : DescribeStabilityMargins(*f.margins)) std::printf("    %s\n", line.c_str());
    } else {
        std::printf("  estimated loop: none (%s)\n", f.noLoop.empty() ? "not measured" : f.noLoop.c_str());
    }
    if (!f.metrics) {
        std::printf("  step: not measured\n");
        return;
    }
    const StepMetrics& m = *f.metrics;
    // ts is the sample period in seconds, so this is milliseconds per sample: with ts 0.0005, a
    // rise of 12 samples prints 6.0 ms.
    const double ms = 1000 * f.ts;
    std::printf("  step %.0f counts: rise ", m.step);
    if (m.riseSamples) std::printf("%.1f ms", *m.riseSamples * ms); else std::printf("not reached");
    std::printf(", overshoot %.1f %%, settling ", m.overshootPercent);
    if (m.settlingSamples) std::printf("%.1f ms", *m.settlingSamples * ms); else std::printf("not settled");
    std::printf(", IAE %.3f count·s\n", f.stepIae);
}

// Prepared counts as success along with Tuned. Only a failure that the drive itself reported maps
// to kExitMeasurementFailed.
int ExitStatus(const RoundResult& r) {
    switch (r.outcome) {
        case RoundOutcome::Tuned:
        case RoundOutcome::Prepared: return kExitOk;
        case RoundOutcome::Cancelled: return kExitFailed;
        case RoundOutcome::Failed: return r.driveFailed ? kExitMeasurementFailed : kExitFailed;
    }
    // Reached only for a value outside the enumerators listed.
    return kExitFailed;
}

}  // namespace

int RunTuneRound(const TuneRoundSettings& s, AppContext& context) {
    // Checked before the device list or the drive object is made, so a wrong set fails as a usage
    // error.
    if (!RoundCommandSet(s.commandSet)) {
        std::fprintf(stderr, "error: %s is no motor command set (QVA, QVB, QVC, QVD, QVE or QVI)\n", s.commandSet.c_str());
        return kExitUsage;
    }
    const FreshDeviceList fresh(context.devices);
    SequenceRoundDrive drive(context, s.deviceId, s.commandSet, s.sweep);
    const std::filesystem::path graph = context.folder.GraphFolder();
    // Decides whether sweep progress redraws in place.
    const bool terminal = isatty(STDERR_FILENO) != 0;
    RoundOptions options;
    options.targets = s.targets;
    options.stepCounts = s.stepCounts;
    options.progress = [terminal](const RoundProgress& p) { PrintProgress(p, terminal); };
    options.cancel = &gCancel;
    // Both callbacks capture graph by reference, and it lives until this function returns, beyond
    // round.Run.
    TuneRound round(drive, [&graph](const TuneTargets& t) { return TuneForRound(graph, t); },
                    [&graph] { return EstimateFigures(graph); }, options);
    std::printf("Tuning round on drive %d (%s)\n", s.deviceId, s.commandSet.c_str());
    RoundResult r;
    {
        // The scope keeps the round's handlers in place only during Run. While the results print,
        // Ctrl+C reaches the earlier handlers.
        RoundSignals signals(drive);
        r = round.Run();
    }
    if (r.singingHz > 0) std::printf("The saved design sang at %.0f Hz\n", r.singingHz);
    if (!r.tuning.basis.empty()) std::printf("Designed against %s\n", r.tuning.basis.c_str());
    PrintFigures("Before", r.measuredWith, r.before);
    if (r.outcome == RoundOutcome::Tuned) PrintFigures("After", r.tuned, r.after);
    // Every outcome other than Tuned is reported on standard error. The restore line appears only
    // when a design was saved first.
    if (r.outcome != RoundOutcome::Tuned) {
        std::fprintf(stderr, "error: the round %s: %s\n", r.outcome == RoundOutcome::Cancelled ? "was cancelled" : "failed",
                     r.why.c_str());
        if (r.saved)
            std::printf("The drive runs its saved design again%s%s\n", r.restored ? "" : " (NOT: it did not go back)",
                        r.servoOff ? ", with the servo off" : "");
    }
    return ExitStatus(r);
}

}  // namespace kestrin::cli
