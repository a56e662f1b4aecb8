// kestrin-cli tune: the automatic design round on the graph folder (measurement/tune_graph.h does
// the work): prints its reasoning, the present gains' and the design's predicted figures, and
// writes param.txt, iir.txt, the predicted open loop and tune_apply.seq, a sequence that loads the
// design into a drive. Nothing is written when there is no design.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "base/program_folder.h"
#include "cli/cli_common.h"
#include "cli/tune_round_command.h"
#include "design/apply_sequence.h"
#include "design/auto_tune.h"
#include "design/characteristic_file.h"
#include "design/tune_plant.h"
#include "measurement/tune_graph.h"

namespace kestrin::cli {
namespace {

namespace fs = std::filesystem;

// snprintf truncates anything past 255 characters, so each use must stay shorter than that.
std::string Printf(const char* format, auto... args) {
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// Parsed tune options. A shared_ptr owns them so that the callback registered below can still
// reach them when CLI11 parses later.
struct TuneOptions {
    TuneTargets targets;
    ApplyTarget apply;
    std::string out;
    double currentLimit = kDefaultCurrentLimit;
    // When set, the callback runs RunRound instead of RunTune.
    bool round = false;
    RoundSweepSettings sweep;
};

// Only targets, drive ID, command set and sweep reach the round. stepCounts keeps its default of
// 1000, and out and currentLimit play no part.
int RunRound(const TuneOptions& o, AppContext& context) {
    return RunTuneRound({o.targets, o.apply.deviceId, o.apply.commandSet, o.sweep}, context);
}

void PrintPlant(const TuneReport& r) {
    const TunePlant& plant = r.plant;
    std::printf("Designed against %s\n", r.basis.c_str());
    // Interpolated points are the fine-grid points between measured ones. They are subtracted from
    // the total, so the first count is measured points only.
    const size_t fine = plant.Count(PointTrust::Interpolated);
    std::printf("Plant: %zu points, %.2f to %.2f Hz, %zu trusted", plant.Points() - fine, plant.frequency.front(),
                plant.frequency.back(), plant.Count(PointTrust::Trusted));
    // Each distrust reason is printed only when at least one point has it, always in this order.
    const struct {
        PointTrust trust;
        const char* why;
    } reasons[] = {{PointTrust::LowSignal, "below the signal-to-noise figure"},
                   {PointTrust::Mirrored, "at or above half the controller rate"},
                   {PointTrust::Unsupported, "not supported by the fitted mechanics"},
                   {PointTrust::Unusable, "not usable"}};
    for (const auto& reason : reasons) {
        if (const size_t n = plant.Count(reason.trust)) std::printf("; %zu %s", n, reason.why);
    }
    if (fine) std::printf("; %zu fine-grid points between them", fine);
    std::printf("\n");
    for (const std::string& note : r.notes) std::printf("Note: %s\n", note.c_str());
}

void PrintPeaks(const char* title, const std::vector<Resonance>& peaks) {
    if (peaks.empty()) {
        std::printf("%s: none\n", title);
        return;
    }
    std::printf("%s:\n", title);
    for (const Resonance& r : peaks) {
        // An unresolved width is only an upper bound, so " or less" follows it.
        std::printf("  %.2f Hz, %+.1f dB, width %.1f Hz%s (damping %.3f)\n", r.frequency, r.heightDb, r.widthHz,
                    r.widthResolved ? "" : " or less", r.damping);
    }
}

void PrintShape(const PlantShape& shape) {
    // Without a fitted rigid-body line nothing is printed, the resonances included.
    if (!shape.line) return;
    const RigidBodyLine& l = *shape.line;
    std::printf("Rigid-body line: %.1f dB at 1 Hz, -40 dB/decade; %zu of %zu trusted points within 1.5 dB of it\n",
                l.gainAt1HzDb, l.pointsOnLine, l.trustedPoints);
    PrintPeaks("Resonances above it", shape.resonances);
    PrintPeaks("Anti-resonances below it", shape.antiResonances);
}

void PrintTargets(const TuneTargets& t) {
    // Ms is also shown in dB as 20·log10(Ms); the default 1.6 gives about 4.1 dB.
    std::printf("Targets: phase margin >= %g°, gain margin >= %g dB, Ms <= %g (%.1f dB)\n", t.phaseMarginDeg,
                t.gainMarginDb, t.maxSensitivity, 20 * std::log10(t.maxSensitivity));
}

void PrintPresent(const TuneReport& r) {
    std::printf("Present gains (as the traces show them): P %.4g, I %.4g, D %.4g\n", r.present.p, r.present.i,
                r.present.d);
}

void PrintDesign(const TunedDesign& d, long evaluations) {
    std::printf("Design (%ld open loops judged):\n", evaluations);
    std::printf("  P %g, I %g, D %g\n", d.values.p, d.values.i, d.values.d);
    // Stages print from 1, so stage 1 is index 0 of d.stages.
    for (size_t k = 0; k < d.stages.size(); ++k) {
        const FilterLine& s = d.stages[k];
        if (s.type == FilterType::Notch) {
            // The depth is 20·log10(Zn2/Zn1); for example, Zn1 0.1 and Zn2 1 print 20.0 dB.
            std::printf("  stage %zu: notch %g Hz, Zn1 %g, Zn2 %g (%.1f dB deep)\n", k + 1, s.omega, s.zn1, s.zn2,
                        20 * std::log10(s.zn2 / s.zn1));
        } else {
            std::printf("  stage %zu: low-pass %g Hz, Zn %g\n", k + 1, s.omega, s.zn1);
        }
    }
    // The margins cover the trusted and fine-grid points only, and this count says how many.
    std::printf("Predicted open loop, %zu trusted and fine-grid points:\n", d.judgement.margins.points);
    for (const std::string& line : DescribeStabilityMargins(d.judgement.margins)) std::printf("  %s\n", line.c_str());
}

void PrintStop(const TunedDesign& d) {
    std::printf("Crossover %.2f Hz. ", d.judgement.crossoverHz);
    // An empty binding list means no target limited the design. The search ran out of higher
    // crossovers to try.
    if (d.binding.empty()) {
        std::printf("Stopped by the search: 3%% more gain still meets the targets, but no higher crossover "
                    "the search tried did\n");
        return;
    }
    std::string names;
    // Joins the limit names with ", ", for example "phase margin, Ms".
    for (TuneLimit l : d.binding) names += (names.empty() ? "" : ", ") + std::string(TuneLimitName(l));
    std::printf("Stopped by: %s (3%% more gain would break it)\n", names.c_str());
}

void PrintIntegral(const TuneOutcome& o, const PidDesignValues& present) {
    // A positive iaeGoal means the design was held to a disturbance IAE goal. That report replaces
    // the integral-floor report.
    if (o.iaeGoal > 0) {
        std::printf("Disturbance goal: IAE at most %.4g count·s (present gains %.4g, least found %.4g)%s\n", o.iaeGoal,
                    o.presentIae, o.leastIae,
                    o.stepGivenUp ? "; no design also stepped as well as the present gains: step not held" : "");
        return;
    }
    if (present.i > 0 && o.integralFloor >= kIntegralGain * present.i * 0.999) {
        std::printf("Integral action: I at least %.4g (%.1f times the present %.4g; the targets allow up to %.4g)\n",
                    o.integralFloor, kIntegralGain, present.i, o.mostIntegral);
    } else {
        std::printf("Integral action: I at least %.4g, the most the targets allow (the present I is %.4g)\n",
                    o.integralFloor, present.i);
    }
}

std::string StepText(const std::optional<TimeRunFigures>& t) {
    if (!t) return "-";
    // No run at all prints "-". A diverging run, or one without step figures, prints "unstable".
    if (t->diverges || !t->step) return "unstable";
    const StepMetrics& m = *t->step;
    // Rise and settling are counts of samples; a missing one prints "rise -" or "not settled".
    std::string text = m.riseSamples ? Printf("rise %.1f", *m.riseSamples) : std::string("rise -");
    text += Printf(", overshoot %.1f %%, ", m.overshootPercent);
    text += m.settlingSamples ? Printf("settled in %.0f", *m.settlingSamples) : std::string("not settled");
    return text;
}

std::string IaeText(const std::optional<TimeRunFigures>& t) {
    if (!t) return "-";
    return t->diverges ? std::string("unstable") : Printf("%.4g count·s", t->disturbanceIae);
}

// The present gains' and the design's predicted figures side by side.
void PrintComparison(const TuneReport& r) {
    // Requires both presentFigures and tunedFigures to be set; RunTune reaches this only when a
    // design exists.
    const PredictedFigures& a = *r.presentFigures;
    const PredictedFigures& b = *r.tunedFigures;
    std::printf("Predicted, present gains -> design:\n");
    // A missing gain crossover prints phase margin 0.0, a missing phase crossover prints gain
    // margin "-", and a missing sensitivity peak prints Ms 0.00.
    auto margins = [](const LoopJudgement& j) {
        const StabilityMargins& m = j.margins;
        const auto pc = m.CriticalPhaseCrossover();
        const auto gc = m.CriticalGainCrossover();
        // The inner Printf temporary lives to the end of the full expression, so its c_str stays
        // valid throughout the outer call.
        return Printf("crossover %.2f Hz, phase margin %.1f°, gain margin %s, Ms %.2f", j.crossoverHz,
                      gc ? gc->phaseMarginDeg : 0.0, pc ? Printf("%.1f dB", pc->gainMarginDb).c_str() : "-",
                      m.sensitivityPeak ? m.sensitivityPeak->ms : 0.0);
    };
    std::printf("  loop: %s\n     -> %s\n", margins(a.judgement).c_str(), margins(b.judgement).c_str());
    // The time comparison needs both the present gains' time run and the time model; without
    // either, only the loop line is printed.
    if (!a.time || !r.timeModel) {
        std::printf("  (no time run: it needs the loop estimate's fitted mechanics)\n");
        return;
    }
    std::printf("  disturbance IAE (torque step of %g, %g s): %s -> %s", kDisturbanceTorque, kDisturbanceSeconds,
                IaeText(a.time).c_str(), IaeText(b.time).c_str());
    // The ratio is printed only when neither run diverges and the present IAE is above 0. For
    // example, 0.8 then 0.2 prints "(0.25 times)".
    if (!a.time->diverges && !b.time->diverges && a.time->disturbanceIae > 0)
        std::printf(" (%.2f times)", b.time->disturbanceIae / a.time->disturbanceIae);
    // samplePeriod is in seconds, so 1e6 times it gives microseconds; 0.0001 s prints 100.
    std::printf("\n  %g-count step, current limit %g, samples of %g us: %s\n     -> %s\n", kStepCounts,
                r.timeModel->currentLimit, r.timeModel->timing.samplePeriod * 1e6, StepText(a.time).c_str(), StepText(b.time).c_str());
}

bool WriteOutputs(const fs::path& out, const TunePlant& plant, const TunedDesign& d, const ApplyTarget& target) {
    std::error_code ec;
    fs::create_directories(out, ec);
    // The stages are built on the plant's own frequency grid, the same grid as the predicted loop.
    const FilterSet stages = MakeFilterSet(d.stages, plant.frequency);
    const LoopCurve predicted = PredictedLoop(plant, d.values, d.stages);
    // The sequence is built before any file is written. An unusable target or an unstable stage
    // therefore stops the run with no file written.
    const ApplySequence apply = MakeApplySequence(d.values, stages, target, "Written by kestrin-cli tune.");
    // A design with a stage that is not stable is no design: nothing is written.
    if (!apply.Ok()) {
        std::fprintf(stderr, "error: %s; nothing written\n", apply.error.c_str());
        return false;
    }
    // && stops at the first failed write. Files written before it stay, and tune_apply.seq,
    // written last, is written only when all the others succeed.
    return WriteReported(out / "param.txt", FormatParameterFile(d.values, stages)) &&
           WriteReported(out / "iir.txt", FormatCoefficientFile(stages)) &&
           WriteReported(out / "predicted_gain.txt",
                 FormatCharacteristicFile("#Predicted", "Gain", predicted.frequency, predicted.gainDb)) &&
           WriteReported(out / "predicted_phase.txt",
                 FormatCharacteristicFile("#Predicted", "Phase", predicted.frequency, predicted.phaseDeg)) &&
           WriteReported(out / "tune_apply.seq", apply.text);
}

int RunTune(const TuneOptions& o, const ProgramFolder& folder) {
    // The drive target is checked before any work, so a bad --id or --set exits as a usage error.
    if (std::string problem = ApplyTargetProblem(o.apply); !problem.empty()) {
        std::fprintf(stderr, "error: %s\n", problem.c_str());
        return kExitUsage;
    }
    const fs::path graph = folder.GraphFolder();
    // currentLimit reaches only the tuning here; the round path never sees it.
    const TuneReport r = TuneGraphFolder(graph, {o.targets, o.currentLimit});
    // Missing input refuses before anything is printed. No design refuses after the plant, shape,
    // targets and present gains have been printed. Both exit as kExitFailed with the refusal on
    // standard error.
    if (r.missingInput) {
        std::fprintf(stderr, "error: %s\n", r.refusal.c_str());
        return kExitFailed;
    }
    PrintPlant(r);
    PrintShape(r.outcome.shape);
    PrintTargets(o.targets);
    PrintPresent(r);
    if (!r.HasDesign()) {
        std::fprintf(stderr, "error: %s\n", r.refusal.c_str());
        return kExitFailed;
    }
    PrintDesign(*r.outcome.design, r.outcome.evaluations);
    PrintStop(*r.outcome.design);
    PrintIntegral(r.outcome, r.present);
    PrintComparison(r);
    // An empty --out writes into the graph folder that was tuned.
    const fs::path out = o.out.empty() ? graph : fs::path(o.out);
    return WriteOutputs(out, r.plant, *r.outcome.design, o.apply) ? kExitOk : kExitFailed;
}

}  // namespace

void RegisterTuneCommand(CLI::App& app, CommonOptions& common, int& exitCode) {
    // The callback holds its own copy of this shared_ptr, so the options it binds stay alive after
    // RegisterTuneCommand returns.
    auto o = std::make_shared<TuneOptions>();
    CLI::App* command = app.add_subcommand(
        "tune", "Design notch stages and P, I, D for the highest crossover that meets the targets, from the "
                "loop estimate (measured open loop and plant) or else the measured plant; write param.txt, iir.txt, the predicted open loop and tune_apply.seq");
    AddCommonOptions(*command, common);
    command->add_option("--pm", o->targets.phaseMarginDeg, "Least phase margin, degrees (default 45)")
        ->check(CLI::Range(1.0, 179.0));
    command->add_option("--gm", o->targets.gainMarginDb, "Least gain margin, dB (default 8)")
        ->check(CLI::Range(0.1, 60.0));
    command->add_option("--ms", o->targets.maxSensitivity, "Largest sensitivity peak Ms (default 1.6, 4.1 dB)")
        ->check(CLI::Range(1.01, 100.0));
    command->add_option("--id", o->apply.deviceId, "Device ID the apply sequence loads the design into (default 1)")
        ->check(CLI::Range(0, 255));
    command->add_option("--set", o->apply.commandSet, "Command set of that drive (default QVE)");
    command->add_option("--current-limit", o->currentLimit,
                        "The drive's torque command limit for the predicted step, torque units (default 20000)")
        ->check(CLI::Range(1.0, 1e9));
    command->add_option("--out", o->out, "Folder for the files written (default: the graph folder)");
    command->add_flag("--round", o->round,
                      "Run the whole round on drive --id: save its design, check a step for oscillation, measure, "
                      "tune, apply, verify; the saved design goes back on any failure");
    command->add_option("--points", o->sweep.points, "With --round: points per sweep (default 60)")
        ->check(CLI::Range(8, 400));
    // common and exitCode are captured by reference, so both must outlive the parse that runs this
    // callback.
    command->callback([&common, &exitCode, o] {
        const auto context = ApplyCommonOptions(common);
        // A round needs the whole context to reach the drives; plain tune uses only its program
        // folder.
        exitCode = o->round ? RunRound(*o, *context) : RunTune(*o, context->folder);
    });
}

}  // namespace kestrin::cli
