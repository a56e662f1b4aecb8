// Times a 100-point open-loop sweep (1 to 1000 Hz, one repeat) on the simulated servo driven
// directly: the drive time each point records, the simulation's cost per point and the
// single-frequency analysis's cost per point, which must be negligible beside the recording.
//   servo_bench [points]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "design/frequency_grid.h"
#include "tests/servo/model_drive.h"

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    const int points = argc > 1 ? std::atoi(argv[1]) : 100;
    const auto list = kestrin::LogFrequencyList(1, 1000, points);
    if (!list) {
        std::fprintf(stderr, "servo_bench: 1 to 1000 points\n");
        return 2;
    }
    drivesim::ServoConfig config;
    config.friction = 0;
    drivesim::test::ModelDrive drive(config);
    double recorded = 0, analysis = 0;
    int analysed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (double hz : *list) {
        const auto d = kestrin::MakeDisturbance(hz, 2000);
        const int pairs = kestrin::TracePairs(d->count, d->rate.samplesPerSecond);
        drive.MeasureTone(hz, 2000, false);
        recorded += (pairs + 100) / 1000.0;
        const auto words = drive.model.TraceWords();
        const auto before = std::chrono::steady_clock::now();
        constexpr int kRepeats = 20;
        for (int r = 0; r < kRepeats; ++r) analysed += kestrin::AnalyseTone(words, pairs, d->effectiveHz, true) ? 1 : 0;
        analysis += Seconds(std::chrono::steady_clock::now() - before) / kRepeats;
    }
    const double wall = Seconds(std::chrono::steady_clock::now() - start);
    std::printf("points %d, drive time recorded %.1f s (%.1f ms a point)\n", points, recorded, 1000 * recorded / points);
    std::printf("simulation and analysis: %.3f s wall (%.0f drive seconds per wall second)\n", wall, recorded / wall);
    std::printf("analysis %.1f us a point = %.6f %% of the recording time\n", 1e6 * analysis / points,
                100 * analysis / recorded);
    return analysed > 0 ? 0 : 1;
}
