// kestrin-cli report: what the graph folder holds, summarised: each step trace with its figures,
// each sweep with its resonances, the points its quality file marks and (open loop) its margins,
// and every file's age, so that a file a later run overwrote shows. A file that ends inside a line
// (its writer was cut off) is reported as cut short, read without its broken line, and fails the
// report. A file with its header and no rows (a run stopped before its first sample or point) is
// reported as an empty file.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/program_folder.h"
#include "base/text_lines.h"
#include "cli/cli_common.h"
#include "design/characteristic_file.h"
#include "design/resonance.h"
#include "design/stability_margins.h"
#include "design/tune_plant.h"
#include "measurement/step_metrics.h"
#include "measurement/trace_file.h"

namespace kestrin::cli {
namespace {

namespace fs = std::filesystem;

// "written 3 min ago" for an existing file; empty for a missing one.
std::string Age(const fs::path& path) {
    std::error_code ec;
    const auto written = fs::last_write_time(path, ec);
    if (ec) return {};
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(fs::file_time_type::clock::now() - written).count();
    char text[64];
    if (seconds < 120) std::snprintf(text, sizeof text, "written %lld s ago", static_cast<long long>(seconds));
    else if (seconds < 7200) std::snprintf(text, sizeof text, "written %lld min ago", static_cast<long long>(seconds / 60));
    else std::snprintf(text, sizeof text, "written %lld h ago", static_cast<long long>(seconds / 3600));
    return text;
}

void PrintFile(const fs::path& path) { std::printf("%s (%s)\n", path.c_str(), Age(path).c_str()); }

std::string Samples(const std::optional<double>& samples) {
    if (!samples) return "not reached";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f samples", *samples);
    return text;
}

// What a part of the report found: a measurement, whether a file of it was cut short, and whether
// its files are there but hold no rows.
struct Found {
    bool measurement = false;
    bool damaged = false;
    bool empty = false;
};

void PrintEmpty() { std::printf("  empty file: a header and no rows\n"); }

// "  cut short: 5,673 of 16,000 samples" when `cut`; whether it was.
bool PrintCut(bool cut, size_t read, long long announced, const char* what) {
    if (cut)
        std::printf("  cut short: %s of %s %s\n", GroupedCount(static_cast<long long>(read)).c_str(),
                    GroupedCount(announced).c_str(), what);
    return cut;
}

Found ReportTrace(const fs::path& path) {
    const std::optional<TraceData> trace = ReadTraceFile(path);
    if (!trace) return {};
    PrintFile(path);
    if (trace->value.empty() && !trace->cut) {
        PrintEmpty();
        return {.empty = true};
    }
    const Found found{true, PrintCut(trace->cut, trace->value.size(), trace->length, "samples")};
    // The final reference is the target in the columns' units (a velocity file's header keeps the
    // step in counts per sample period).
    const double target = trace->reference.empty() ? trace->target : trace->reference.back();
    const std::optional<StepMetrics> m = ComputeStepMetrics(trace->value, target, TraceStepStart(*trace));
    if (!m) {
        std::printf("  target %g: no step in the %zu samples\n", target, trace->value.size());
        return found;
    }
    const char* unit = trace->kind == TraceKind::Position ? "cnt" : "cnt/s";
    std::printf("  target %g %s, step %g %s, %zu samples\n", target, unit, m->step, unit, trace->value.size());
    std::printf("  rise time (10-90 %%) %s\n", Samples(m->riseSamples).c_str());
    std::printf("  overshoot %.1f %%\n", m->overshootPercent);
    std::printf("  settling time (2 %%) %s\n", m->settlingSamples ? Samples(m->settlingSamples).c_str() : "not settled");
    std::printf("  final error %g %s\n", m->finalError, unit);
    return found;
}

void PrintPeaks(const char* title, const std::vector<Resonance>& peaks) {
    for (const Resonance& r : peaks) {
        std::printf("  %s %.2f Hz, %+.1f dB from the rigid-body line\n", title, r.frequency, r.heightDb);
        if (!r.widthResolved)
            std::printf("    the grid straddles it: measure densely around %.0f Hz (%.0f to %.0f Hz)\n", r.frequency,
                        r.frequency - r.widthHz / 2, r.frequency + r.widthHz / 2);
    }
}

// The points the quality file marks: a signal-to-noise figure below the trusted figure.
void PrintMarkedPoints(const fs::path& quality) {
    const auto points = ReadQualityFile(quality);
    if (!points) return;
    PrintFile(quality);
    size_t marked = 0;
    for (const QualityPoint& q : *points) {
        if (q.snrDb >= kMinTrustedSnrDb) continue;
        std::printf("  %.2f Hz marked: signal-to-noise %.1f dB\n", q.frequency, q.snrDb);
        ++marked;
    }
    if (marked == 0) std::printf("  no point marked (signal-to-noise %.0f dB or more)\n", kMinTrustedSnrDb);
}

// A sweep's two files with their ages and its grid; whether either was cut short.
bool PrintSweep(const CharacteristicPaths& files, const char* what, const Characteristic& read) {
    PrintFile(files.gain);
    PrintFile(files.phase);
    const std::vector<float>& frequency = read.frequency;
    std::printf("  %s, %zu points, %.2f to %.2f Hz\n", what, frequency.size(), frequency.front(), frequency.back());
    return PrintCut(read.cut, read.Points(), read.resoCount, "points");
}

// A sweep's files that are there with no point: their names, ages and "empty file".
Found ReportEmptySweep(const CharacteristicPaths& files) {
    PrintFile(files.gain);
    PrintFile(files.phase);
    PrintEmpty();
    return {.empty = true};
}

Found ReportPlant(const fs::path& graph) {
    const std::optional<Characteristic> read = ReadMeasuredCharacteristic(PlantFiles(graph));
    if (read && read->Points() == 0 && !read->cut) return ReportEmptySweep(PlantFiles(graph));
    const std::optional<TunePlant> plant = ReadTunePlant(graph);
    if (!plant || !read || plant->Points() == 0) return {};
    const Found found{true, PrintSweep(PlantFiles(graph), "plant", *read)};
    const PlantShape shape = FindResonances(*plant);
    if (shape.resonances.empty() && shape.antiResonances.empty()) std::printf("  no resonance found\n");
    PrintPeaks("resonance", shape.resonances);
    PrintPeaks("anti-resonance", shape.antiResonances);
    PrintMarkedPoints(graph / "plant_quality.txt");
    return found;
}

Found ReportOpenLoop(const fs::path& graph) {
    const CharacteristicPaths files = OpenLoopFiles(graph);
    const std::optional<Characteristic> loop = ReadMeasuredCharacteristic(files);
    if (loop && loop->Points() == 0 && !loop->cut) return ReportEmptySweep(files);
    if (!loop || loop->Points() == 0) return {};
    const Found found{true, PrintSweep(files, "open loop", *loop)};
    for (const std::string& line :
         DescribeStabilityMargins(ComputeStabilityMargins(loop->frequency, loop->gainDb, loop->phaseDeg)))
        std::printf("  %s\n", line.c_str());
    PrintMarkedPoints(graph / "open_quality.txt");
    return found;
}

int RunReport(const fs::path& graph) {
    std::printf("Graph folder %s\n", graph.c_str());
    // Each part runs whatever the others found.
    const Found parts[] = {ReportTrace(graph / TraceFileName(TraceKind::Position)),
                           ReportTrace(graph / TraceFileName(TraceKind::Velocity)), ReportPlant(graph),
                           ReportOpenLoop(graph)};
    bool any = false, damaged = false, empty = false;
    for (const Found& f : parts) {
        any = any || f.measurement;
        damaged = damaged || f.damaged;
        empty = empty || f.empty;
    }
    if (damaged) {
        std::fprintf(stderr, "error: a file in %s is cut short: its last line is left out\n", graph.c_str());
        return kExitFailed;
    }
    if (any) return kExitOk;
    if (empty)
        std::fprintf(stderr, "error: %s holds no measurement: its measurement files above are empty\n", graph.c_str());
    else
        std::fprintf(stderr, "error: %s holds no measurement: no readable trace_pos.txt, trace_vel.txt, plant_*.txt or "
                     "open_*.txt\n", graph.c_str());
    return kExitFailed;
}

}  // namespace

void RegisterReportCommand(CLI::App& app, CommonOptions& common, int& exitCode) {
    CLI::App* command = app.add_subcommand(
        "report", "Summarise the graph folder: step traces, sweeps with their resonances and margins, file ages");
    AddCommonOptions(*command, common);
    command->callback([&common, &exitCode] {
        const auto context = ApplyCommonOptions(common);
        exitCode = RunReport(context->folder.GraphFolder());
    });
}

}  // namespace kestrin::cli
