// A sequence that sends N read_mot_cmd to a simulated drive, run as the program runs it (document,
// run control, interpreter thread), against the bare VELDRIX round trip to the same drive measured
// in the same run; an empty loop of the same length shows what the interpreter's loop costs alone.
// Run by device_bench.sh, which starts the drive and sets VELDRIX_SIM_DIR.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/app_context.h"
#include "app/run_control.h"
#include "app/sequence_document.h"
#include "bench/round_trip.h"
#include "device/device_list.h"
#include "interpreter/interpreter.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// A run that takes longer than this counts as failed.
constexpr int64_t kRunBoundMs = 600000;

// Seconds the sequence with `body` in a loop of `count` rounds takes to run; -1 when it fails.
double RunLoop(kestrin::AppContext& context, const std::string& body, int count, std::string* lastLine) {
    const auto path = std::filesystem::temp_directory_path() / ("device_bench_" + std::to_string(getpid()) + ".seq");
    std::ofstream(path) << "CMDQVE;\nstart;\nint i;\nint r;\ni = 0;\nloop (i < " << count << ");\n"
                        << body << "  i = i + 1;\nendloop;\nprint(\"last \", r);\nend;\n";
    kestrin::Interpreter in(context.clock, context.session.abortWaits, [lastLine](std::string_view line) {
        if (line.rfind("last ", 0) == 0)
            *lastLine = line;
    });
    kestrin::RegisterDeviceWords(in, context.deviceWords);
    kestrin::RunControl control(in);
    control.Start();
    kestrin::SequenceDocument document(in, control);
    if (!document.Open(path))
        return -1;
    const auto start = SteadyClock::now();
    if (control.Go())
        return -1;
    if (!control.WaitUntilIdle(kRunBoundMs))
        return -1;
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    control.Exit();
    std::filesystem::remove(path);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    const bench::VeldrixSession session;
    kestrin::AppContext context;
    kestrin::DeviceList& list = context.devices;
    list.RefreshDeviceTree();
    if (list.Records().empty()) {
        std::fprintf(stderr, "device_bench: no drive (start veldrix-sim, set VELDRIX_SIM_DIR)\n");
        return 1;
    }
    const int32_t device = list.Records().front().deviceNumber;
    const int id = list.Records().front().deviceId;
    char body[64];
    std::snprintf(body, sizeof body, "  r = read_mot_cmd(%d, &0C, 0);\n", id);

    bench::VeldrixRate(device, count / 10);  // warm up
    std::string last;
    const double empty = RunLoop(context, "", count, &last);
    const double commands = RunLoop(context, body, count, &last);
    const double veldrix = bench::VeldrixRate(device, count);
    if (empty < 0 || commands < 0 || veldrix <= 0 || last != "last 12") {
        std::fprintf(stderr, "device_bench: a run failed (%s)\n", last.c_str());
        return 1;
    }
    const double rate = count / commands;
    std::printf("read_mot_cmd in a sequence loop   %d commands in %.3f s: %10.0f commands/s  (%.1f us each)\n", count,
                commands, rate, 1e6 / rate);
    std::printf("the same loop without the command %d rounds in %.3f s   (%.1f us each)\n", count, empty,
                1e6 * empty / count);
    std::printf("bare VELDRIX round trip                                %10.0f transactions/s  (%.1f us each)\n",
                veldrix, 1e6 / veldrix);
    std::printf("ratio (VELDRIX / sequence)                             %10.2f\n", veldrix / rate);
    list.Detach();
    return 0;
}
