// Load time of generated sequences: declarations, DEFs, literals, loops, subs and plain lines, at
// 6,300 and 63,000 lines. Prints the best of several loads of each and their ratio.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "base/clock.h"
#include "interpreter/interpreter.h"

namespace {

// A sequence of about `lines` lines in units of 100: one of each construct, the rest empty
// statements, so that every store stays inside its capacity at 63,000 lines.
std::string Generate(int lines) {
    const int units = lines / 100;
    static const char* kKinds[] = {"int", "long", "float"};
    std::ostringstream main, subs;
    main << "start;\n";
    for (int u = 0; u < units; ++u) {
        const char* kind = kKinds[u % 3];
        const bool array = u % 6 >= 3;
        main << kind << " v" << u << (array ? "[4]" : "") << ";\n";
        if (u % 2 == 0) main << "DEF D" << u << " " << u << ".5 * 2;\n";
        else main << ";\n";
        main << "v" << u << (array ? "[1]" : "") << " = " << 100000 + u << " + " << (u % 2 == 0 ? "D" + std::to_string(u) : "1") << ";\n";
        main << "print(\"unit\", " << u << ");\n";
        main << "loop (" << u << " > 3);\n";
        main << "endloop;\n";
        main << "gosub s" << u << ";\n";
        for (int k = 0; k < 90; ++k) main << ";\n";
        subs << "sub s" << u << ";\n;\nendsub;\n";
    }
    main << "end;\n";
    return main.str() + subs.str();
}

double BestLoadMs(const std::filesystem::path& file, int repeats) {
    const kestrin::Clock clock;
    std::atomic<int> abortWaits{0};
    kestrin::Interpreter in(clock, abortWaits, [](std::string_view) {});
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        in.ResetInterpreter();
        if (in.LoadSequence(file) != kestrin::LoadResult::kOk) {
            std::fprintf(stderr, "load of %s failed: error %d\n", file.c_str(), in.errors.lastCode);
            std::exit(1);
        }
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

}  // namespace

// The first load of a 63,000-line sequence in this process: the interpreter made, reset and loaded.
int FirstLoad(const std::filesystem::path& folder) {
    const auto file = folder / "gen63000.seq";
    std::ofstream(file) << Generate(63000);
    const kestrin::Clock clock;
    std::atomic<int> abortWaits{0};
    const auto start = std::chrono::steady_clock::now();
    kestrin::Interpreter in(clock, abortWaits, [](std::string_view) {});
    in.ResetInterpreter();
    const bool loaded = in.LoadSequence(file) == kestrin::LoadResult::kOk;
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::filesystem::remove_all(folder);
    std::printf("%.2f\n", took.count());
    return loaded ? 0 : 1;
}

// With --first: FirstLoad only, its time in ms on one line.
int main(int argc, char** argv) {
    const auto folder = std::filesystem::temp_directory_path() / ("kestrin_load_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    if (argc > 1 && std::string(argv[1]) == "--first") return FirstLoad(folder);
    double ms[2];
    int counts[2];
    const int sizes[] = {6300, 63000};
    for (int i = 0; i < 2; ++i) {
        const auto file = folder / ("gen" + std::to_string(sizes[i]) + ".seq");
        const std::string text = Generate(sizes[i]);
        std::ofstream(file) << text;
        counts[i] = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
        ms[i] = BestLoadMs(file, 5);
    }
    std::filesystem::remove_all(folder);
    std::printf("load %6d lines: %8.2f ms\n", counts[0], ms[0]);
    std::printf("load %6d lines: %8.2f ms\n", counts[1], ms[1]);
    std::printf("ratio: %.2f (at most 15 allowed); large load under 500 ms: %s\n", ms[1] / ms[0],
                ms[1] < 500 ? "yes" : "NO");
    return ms[1] < 500 && ms[1] / ms[0] <= 15 ? 0 : 1;
}
