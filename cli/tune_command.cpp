// kestrin-cli tune: the automatic design round on the plant of the graph folder: the one the loop
// estimate makes from the measured open loop and plant and their timing, which predicts the loop
// gain the drive closes, or else the measured plant, which predicts the measured open loop. Finds the
// resonances, searches notch stages, a low-pass and P, I, D for the highest gain crossover that
// meets the targets, prints its reasoning and writes param.txt, iir.txt, the predicted open loop
// and tune_apply.seq, a sequence that loads the design into a drive.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "app/tune_basis.h"
#include "base/program_folder.h"
#include "cli/cli_common.h"
#include "cli/tune_round_command.h"
#include "design/apply_sequence.h"
#include "design/auto_tune.h"
#include "design/characteristic_file.h"
#include "design/tune_plant.h"

namespace kestrin::cli {
namespace {

namespace fs = std::filesystem;

struct TuneOptions {
    TuneTargets targets;
    ApplyTarget apply;
    std::string out;
    bool round = false;
    RoundSweepSettings sweep;
};

int RunRound(const TuneOptions& o, AppContext& context) {
    return RunTuneRound({o.targets, o.apply.deviceId, o.apply.commandSet, o.sweep}, context);
}

void PrintPlant(const DesignBasis& basis) {
    const TunePlant& plant = basis.plant;
    std::printf("Designed against %s\n", basis.what.c_str());
    std::printf("Plant: %zu points, %.2f to %.2f Hz, %zu trusted", plant.Points(), plant.frequency.front(),
                plant.frequency.back(), plant.Count(PointTrust::Trusted));
    const struct {
        PointTrust trust;
        const char* why;
    } reasons[] = {{PointTrust::LowSignal, "below the signal-to-noise figure"},
                   {PointTrust::Mirrored, "at or above half the controller rate"},
                   {PointTrust::Unusable, "not usable"}};
    for (const auto& r : reasons) {
        if (const size_t n = plant.Count(r.trust)) std::printf("; %zu %s", n, r.why);
    }
    std::printf("\n");
}

void PrintPeaks(const char* title, const std::vector<Resonance>& peaks) {
    if (peaks.empty()) {
        std::printf("%s: none\n", title);
        return;
    }
    std::printf("%s:\n", title);
    for (const Resonance& r : peaks) {
        std::printf("  %.2f Hz, %+.1f dB, width %.1f Hz%s (damping %.3f)\n", r.frequency, r.heightDb, r.widthHz,
                    r.widthResolved ? "" : " or less", r.damping);
    }
}

void PrintShape(const PlantShape& shape) {
    if (!shape.line) return;
    const RigidBodyLine& l = *shape.line;
    std::printf("Rigid-body line: %.1f dB at 1 Hz, -40 dB/decade; %zu of %zu trusted points within 1.5 dB of it\n",
                l.gainAt1HzDb, l.pointsOnLine, l.trustedPoints);
    PrintPeaks("Resonances above it", shape.resonances);
    PrintPeaks("Anti-resonances below it", shape.antiResonances);
}

void PrintTargets(const TuneTargets& t) {
    std::printf("Targets: phase margin >= %g°, gain margin >= %g dB, Ms <= %g (%.1f dB)\n", t.phaseMarginDeg,
                t.gainMarginDb, t.maxSensitivity, 20 * std::log10(t.maxSensitivity));
}

void PrintDesign(const TunedDesign& d, long evaluations) {
    std::printf("Design (%ld open loops judged):\n", evaluations);
    std::printf("  P %g, I %g, D %g\n", d.values.p, d.values.i, d.values.d);
    for (size_t k = 0; k < d.stages.size(); ++k) {
        const FilterLine& s = d.stages[k];
        if (s.type == FilterType::Notch) {
            std::printf("  stage %zu: notch %g Hz, Zn1 %g, Zn2 %g (%.1f dB deep)\n", k + 1, s.omega, s.zn1, s.zn2,
                        20 * std::log10(s.zn2 / s.zn1));
        } else {
            std::printf("  stage %zu: low-pass %g Hz, Zn %g\n", k + 1, s.omega, s.zn1);
        }
    }
    std::printf("Predicted open loop, %zu trusted points:\n", d.judgement.margins.points);
    for (const std::string& line : DescribeStabilityMargins(d.judgement.margins)) std::printf("  %s\n", line.c_str());
}

void PrintStop(const TunedDesign& d) {
    std::printf("Crossover %.2f Hz. ", d.judgement.crossoverHz);
    if (d.binding.empty()) {
        std::printf("Stopped by the search: 3%% more gain still meets the targets, but no higher crossover "
                    "the search tried did\n");
        return;
    }
    std::string names;
    for (TuneLimit l : d.binding) names += (names.empty() ? "" : ", ") + std::string(TuneLimitName(l));
    std::printf("Stopped by: %s (3%% more gain would break it)\n", names.c_str());
}

bool WriteOutputs(const fs::path& out, const TunePlant& plant, const TunedDesign& d, const ApplyTarget& target) {
    std::error_code ec;
    fs::create_directories(out, ec);
    const FilterSet stages = MakeFilterSet(d.stages, plant.frequency);
    const LoopCurve predicted = PredictedLoop(plant, d.values, d.stages);
    const ApplySequence apply = MakeApplySequence(d.values, stages, target, "Written by kestrin-cli tune.");
    // A design with a stage that is not stable is no design: nothing is written.
    if (!apply.Ok()) {
        std::fprintf(stderr, "error: %s; nothing written\n", apply.error.c_str());
        return false;
    }
    return WriteReported(out / "param.txt", FormatParameterFile(d.values, stages)) &&
           WriteReported(out / "iir.txt", FormatCoefficientFile(stages)) &&
           WriteReported(out / "predicted_gain.txt",
                 FormatCharacteristicFile("#Predicted", "Gain", predicted.frequency, predicted.gainDb)) &&
           WriteReported(out / "predicted_phase.txt",
                 FormatCharacteristicFile("#Predicted", "Phase", predicted.frequency, predicted.phaseDeg)) &&
           WriteReported(out / "tune_apply.seq", apply.text);
}

int RunTune(const TuneOptions& o, const ProgramFolder& folder) {
    if (std::string problem = ApplyTargetProblem(o.apply); !problem.empty()) {
        std::fprintf(stderr, "error: %s\n", problem.c_str());
        return kExitUsage;
    }
    const fs::path graph = folder.GraphFolder();
    const PidDesignValues delays;
    std::string noEstimate;
    const std::optional<DesignBasis> basis = ChooseDesignBasis(graph, delays, noEstimate);
    if (!basis || basis->plant.Points() == 0) {
        const CharacteristicPaths files = PlantFiles(graph);
        std::fprintf(stderr, "error: no measured plant in %s and %s\n", files.gain.c_str(), files.phase.c_str());
        return kExitFailed;
    }
    const TunePlant& plant = basis->plant;
    PrintPlant(*basis);
    const TuneOutcome outcome = AutoTune(plant, o.targets, delays);
    PrintShape(outcome.shape);
    PrintTargets(o.targets);
    if (!outcome.design) {
        std::fprintf(stderr, "error: %s\n", outcome.failure.c_str());
        return kExitFailed;
    }
    PrintDesign(*outcome.design, outcome.evaluations);
    PrintStop(*outcome.design);
    const fs::path out = o.out.empty() ? graph : fs::path(o.out);
    return WriteOutputs(out, plant, *outcome.design, o.apply) ? kExitOk : kExitFailed;
}

}  // namespace

void RegisterTuneCommand(CLI::App& app, CommonOptions& common, int& exitCode) {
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
    command->add_option("--out", o->out, "Folder for the files written (default: the graph folder)");
    command->add_flag("--round", o->round,
                      "Run the whole round on drive --id: save its design, check a step for oscillation, measure, "
                      "tune, apply, verify; the saved design goes back on any failure");
    command->add_option("--points", o->sweep.points, "With --round: points per sweep (default 60)")
        ->check(CLI::Range(8, 400));
    command->callback([&common, &exitCode, o] {
        const auto context = ApplyCommonOptions(common);
        exitCode = o->round ? RunRound(*o, *context) : RunTune(*o, context->folder);
    });
}

}  // namespace kestrin::cli
