// kestrin-cli design: predicts the open loop from the measured plant of the graph folder and a
// parameter file, writes the predicted characteristic and the filter coefficients, estimates the
// loop the drive closes and its mechanics from the measured open loop and plant, and prints the
// stability margins of the estimated loop, the measured and the predicted open loop. Beside iir.txt
// it writes design_apply.seq, a sequence that loads the design into a drive and reads it back.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "base/program_folder.h"
#include "cli/cli_common.h"
#include "design/apply_sequence.h"
#include "design/characteristic_file.h"
#include "design/pid_design.h"
#include "design/stability_margins.h"
#include "measurement/loop_estimate_files.h"

namespace kestrin::cli {
namespace {

namespace fs = std::filesystem;

struct DesignOptions {
    std::string param;
    std::string out;
    ApplyTarget apply;
};

void PrintMargins(const char* what, const Characteristic& loop) {
    std::printf("%s, %zu points:\n", what, loop.Points());
    for (const std::string& line :
         DescribeStabilityMargins(ComputeStabilityMargins(loop.frequency, loop.gainDb, loop.phaseDeg))) {
        std::printf("  %s\n", line.c_str());
    }
}

// The loop the drive closes, estimated from the measured open loop and plant: its files are
// written to the graph folder and its margins printed before those of the measured open loop.
void PrintEstimatedLoop(const fs::path& graph, const PidDesignValues& v) {
    std::string why;
    const auto estimate = WriteLoopEstimate(graph, v.pidDelay + v.iirDelay, why);
    if (!estimate) {
        std::printf("Estimated loop: none (%s)\n", why.c_str());
        return;
    }
    for (const fs::path& file : estimate->files) std::printf("Wrote %s\n", file.c_str());
    PrintMargins(("Estimated loop " + LoopEstimateFiles(graph).gain.string()).c_str(), estimate->loop);
}

void PrintDesign(const fs::path& param, const PidDesignValues& v, const FilterSet& stages) {
    std::printf("Parameters %s: P %g, I %g, D %g, PID delay %g s, IIR delay %g s, %d filter stage(s)\n",
                param.c_str(), v.p, v.i, v.d, v.pidDelay, v.iirDelay, stages.Count());
    for (int k = 0; k < stages.Count(); ++k) {
        const FilterStage& s = stages.Slot(k);
        std::printf("  %d %s%s%s\n", k + 1, DescribeStage(s).c_str(), s.Stable() ? "" : ": ",
                    s.Stable() ? "" : kUnstableStageWarning);
    }
}

void WarnRefused(const RangeViolation& r) {
    std::fprintf(stderr, "warning: parameter: \"%s\" outside %g to %g; used as it stands\n", r.label, r.minimum,
                 r.maximum);
}

// The margins of the measured open loop, or which files are missing.
void PrintMeasuredOpenLoop(const fs::path& graph) {
    const CharacteristicPaths openLoop = OpenLoopFiles(graph);
    if (auto measured = ReadMeasuredCharacteristic(openLoop)) {
        PrintMargins(("Measured open loop " + openLoop.gain.string()).c_str(), *measured);
    } else {
        std::printf("Measured open loop: no %s and %s\n", openLoop.gain.c_str(), openLoop.phase.c_str());
    }
}

int RunDesign(const DesignOptions& o, const ProgramFolder& folder) {
    if (std::string problem = ApplyTargetProblem(o.apply); !problem.empty()) {
        std::fprintf(stderr, "error: %s\n", problem.c_str());
        return kExitUsage;
    }
    const fs::path graph = folder.GraphFolder();
    const fs::path param = o.param.empty() ? folder.GraphFile("param.txt") : fs::path(o.param);
    const fs::path out = o.out.empty() ? graph : fs::path(o.out);

    PidDesign design(graph);
    const DesignActionResult loaded = design.Load(design.Values(), param);
    if (loaded.badFile) {
        std::fprintf(stderr, "error: %s; nothing written\n", loaded.badFile->c_str());
        return kExitUsage;
    }
    if (loaded.notice) {
        std::fprintf(stderr, "error: %s: %s\n", param.c_str(), loaded.notice->text.c_str());
        return kExitFailed;
    }
    // The filter dialog refuses a stage value outside its range and keeps the one it held: the
    // design would then differ from the file, so the file is refused.
    for (const RangeViolation& r : loaded.refused) {
        std::fprintf(stderr, "error: %s: a filter line's \"%s\" outside %g to %g; nothing written\n", param.c_str(),
                     r.label, r.minimum, r.maximum);
    }
    if (!loaded.refused.empty()) return kExitUsage;
    PidDesignValues values = design.Values();
    if (auto r = FirstOutOfRange(values)) WarnRefused(*r);
    values.specifiedGrid = false;
    values.drawPredicted = true;
    design.PutValues(values);
    design.ShowCharacteristics();
    PrintDesign(param, design.Values(), design.Filters()->Stages());

    const DesignCurves& curves = design.Curves();
    const CharacteristicPaths plant = PlantFiles(graph);
    if (curves.frequency.empty()) {
        std::fprintf(stderr, "error: no measured plant in %s and %s\n", plant.gain.c_str(), plant.phase.c_str());
        PrintMeasuredOpenLoop(graph);
        return kExitFailed;
    }
    std::printf("Plant %s: %zu points, %.2f to %.2f Hz\n", plant.gain.c_str(), curves.frequency.size(),
                curves.frequency.front(), curves.frequency.back());

    std::error_code ec;
    fs::create_directories(out, ec);
    const FilterSet& stages = design.Filters()->Stages();
    const Characteristic predicted{curves.frequency, curves.gain[0], curves.phase[0],
                                   static_cast<int>(curves.frequency.size())};
    // An unstable stage is never loaded into a drive: the apply sequence is not written.
    const ApplySequence apply = MakeApplySequence(design.Values(), stages, o.apply, "Written by kestrin-cli design.");
    if (!WriteReported(out / "predicted_gain.txt", FormatCharacteristicFile("#Predicted", "Gain", predicted.frequency,
                                                                     predicted.gainDb)) ||
        !WriteReported(out / "predicted_phase.txt", FormatCharacteristicFile("#Predicted", "Phase", predicted.frequency,
                                                                      predicted.phaseDeg)) ||
        !WriteReported(out / "iir.txt", FormatCoefficientFile(stages)) ||
        (apply.Ok() && !WriteReported(out / "design_apply.seq", apply.text))) {
        return kExitFailed;
    }
    if (!apply.Ok()) std::fprintf(stderr, "error: design_apply.seq not written: %s\n", apply.error.c_str());

    PrintEstimatedLoop(graph, design.Values());
    PrintMeasuredOpenLoop(graph);
    if (design.Margins().predictedInvalid) {
        std::printf("Predicted open loop, %zu points: no margins, an applied filter stage is not stable (%s)\n",
                    predicted.Points(), kUnstableStageWarning);
    } else {
        PrintMargins("Predicted open loop", predicted);
    }
    return apply.Ok() ? kExitOk : kExitFailed;
}

}  // namespace

void RegisterDesignCommand(CLI::App& app, CommonOptions& common, int& exitCode) {
    auto options = std::make_shared<DesignOptions>();
    CLI::App* command = app.add_subcommand(
        "design", "Predict the open loop from the measured plant and a parameter file; print stability margins");
    AddCommonOptions(*command, common);
    command->add_option("--param", options->param, "Parameter file (default: the graph folder's param.txt)");
    command->add_option("--out", options->out, "Folder for predicted_gain.txt, predicted_phase.txt, iir.txt and "
                                                "design_apply.seq (default: the graph folder)");
    command->add_option("--id", options->apply.deviceId, "Device ID design_apply.seq loads the design into (default 1)")
        ->check(CLI::Range(0, 255));
    command->add_option("--set", options->apply.commandSet, "Command set of that drive (default QVE)");
    command->callback([&common, &exitCode, options] {
        const auto context = ApplyCommonOptions(common);
        exitCode = RunDesign(*options, context->folder);
    });
}

}  // namespace kestrin::cli
