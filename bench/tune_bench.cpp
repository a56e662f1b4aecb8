// The automatic tuning's search on a 1000-point plant (a mass with resonances at 120 and 350 Hz):
// its time (min and median of several runs) and the crossover it reaches, against an exhaustive
// search of the same parameters on a fine grid, run in the same program: every combination of the
// stage candidates (each resonance's notches or none, each low-pass or none), and for each, the
// crossover stepped down by 1 % from the top of the range with a finer set of PID shapes, taking
// the highest crossover that meets the targets. The exhaustive search runs on every core.
//   tune_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "design/auto_tune.h"
#include "tests/design/tune_test_support.h"

namespace {

using namespace kestrin;
using Clock = std::chrono::steady_clock;

constexpr int kPoints = 1000;
constexpr double kFineStep = 1.01;
constexpr double kFineDerivativeRatios[] = {0.04, 0.05, 0.065, 0.08, 0.1, 0.13, 0.16, 0.2, 0.26, 0.33, 0.42,
                                            0.5,  0.65, 0.8,   1.0,  1.3};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The highest crossover meeting the targets with these stages on the fine grid.
double ExhaustiveBest(const TunePlant& plant, const std::vector<FilterLine>& stages, long& evaluations) {
    const PidDesignValues delays;
    TuneLoop loop(plant, delays.pidDelay, delays.iirDelay);
    loop.SetStages(MakeFilterSet(stages, loop.Frequency()));
    LoopCurve curve;
    const TuneTargets targets;
    for (double fc = loop.Frequency().back(); fc >= loop.Frequency().front(); fc /= kFineStep) {
        double best = 0;
        for (double ri : kIntegralRatios) {
            for (double rd : kFineDerivativeRatios) {
                const PidGains g = GainsForCrossover(loop, fc, rd, ri);
                loop.Evaluate(g, curve);
                ++evaluations;
                const LoopJudgement j = JudgeLoop(curve, g, targets);
                if (j.Meets()) best = std::max(best, j.crossoverHz);
            }
        }
        if (best > 0) return best;
    }
    return 0;
}

// Every combination of one candidate per resonance and one low-pass candidate.
std::vector<std::vector<FilterLine>> StageSets(const std::vector<Resonance>& resonances, double crossover) {
    std::vector<std::vector<FilterLine>> sets{{}};
    auto extend = [&](const std::vector<std::optional<FilterLine>>& options) {
        std::vector<std::vector<FilterLine>> next;
        for (const auto& set : sets) {
            for (const auto& option : options) {
                next.push_back(set);
                if (option) next.back().push_back(*option);
            }
        }
        sets = std::move(next);
    };
    for (const Resonance& r : resonances) extend(NotchCandidates(r));
    extend(LowPassCandidates(crossover));
    return sets;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const TunePlant plant = test::SyntheticPlant({{120, 0.02, 0.8}, {350, 0.05, 0.5}}, kPoints);

    std::vector<double> times;
    TuneOutcome outcome;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        outcome = AutoTune(plant, {}, PidDesignValues{});
        times.push_back(Seconds(Clock::now() - t0));
    }
    std::sort(times.begin(), times.end());
    if (!outcome.design) {
        std::printf("the search found no design: %s\n", outcome.failure.c_str());
        return 1;
    }
    const double searched = outcome.design->judgement.crossoverHz;
    std::printf("search: %d points, %zu resonance(s), %ld open loops judged; min %.3f s, median %.3f s of %d runs; "
                "crossover %.2f Hz\n",
                kPoints, outcome.shape.resonances.size(), outcome.evaluations, times.front(), times[times.size() / 2],
                runs, searched);

    const auto sets = StageSets(outcome.shape.resonances, searched);
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<double> best(sets.size(), 0);
    std::vector<long> evaluations(threads, 0);
    const auto t0 = Clock::now();
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < threads; ++w) {
        workers.emplace_back([&, w] {
            for (size_t k = w; k < sets.size(); k += threads) best[k] = ExhaustiveBest(plant, sets[k], evaluations[w]);
        });
    }
    for (auto& t : workers) t.join();
    const double exhaustiveTime = Seconds(Clock::now() - t0);
    long total = 0;
    for (long e : evaluations) total += e;
    const auto top = std::max_element(best.begin(), best.end());
    std::printf("exhaustive: %zu stage sets x crossover steps of %.0f %% x %zu shapes: %ld open loops judged, "
                "%.1f s on %u threads; crossover %.2f Hz\n",
                sets.size(), (kFineStep - 1) * 100, std::size(kFineDerivativeRatios) * std::size(kIntegralRatios),
                total, exhaustiveTime, threads, *top);
    std::printf("search / exhaustive: crossover %.3f, open loops judged %.4f\n", searched / *top,
                static_cast<double>(outcome.evaluations) / static_cast<double>(total));
    return 0;
}
