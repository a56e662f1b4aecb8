// Prints the design core's numbers for the requests on standard input, one output line per
// request, so that reference_check.py can compare them with an independent computation.
//   grid F1 F2 ...              the frequency grid (Hz) of the requests that follow
//   notch WN ZN1 ZN2 | lpf WN ZN  b0 b1 b2 a0 a1 a2, then the gains, then the phases on the grid
//   pid P I D                   the same for the drive's PID
//   delay TAU                   the delay phase on the grid
//   sum STAGE...                the totals (gains, then phases) of the applied stages given
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "design/filter_set.h"
#include "design/frequency_response.h"

namespace {

using namespace kestrin;

void Print(const std::vector<float>& values) {
    for (float v : values) std::printf(" %.9g", v);
}

void PrintBiquadResponse(const Biquad& q, const std::vector<float>& grid) {
    std::vector<float> gain(grid.size()), phase(grid.size());
    EvaluateResponse(q, MakeGridPhasors(grid), gain, phase);
    std::printf("%.9g %.9g %.9g %.9g %.9g %.9g", q.b0, q.b1, q.b2, q.a0, q.a1, q.a2);
    Print(gain);
    Print(phase);
}

// Reads "notch WN ZN1 ZN2" or "lpf WN ZN" into the next slot.
bool ReadStage(std::istringstream& in, const std::string& kind, FilterSet& set, const std::vector<float>& grid) {
    double wn = 0, zn1 = 0, zn2 = 0;
    const bool notch = kind == "notch";
    if (!(in >> wn >> zn1) || (notch && !(in >> zn2))) return false;
    const int k = set.Count();
    set.SetCount(k + 1);
    set.SetStage(k, true, notch ? FilterType::Notch : FilterType::LowPass, wn, zn1, zn2, grid);
    return true;
}

}  // namespace

int main() {
    std::vector<float> grid;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string what;
        in >> what;
        if (what == "grid") {
            grid.clear();
            for (float f; in >> f;) grid.push_back(f);
            continue;
        }
        FilterSet set;
        if (what == "notch" || what == "lpf") {
            if (!ReadStage(in, what, set, grid)) return 2;
            PrintBiquadResponse(set.Slot(0).biquad, grid);
        } else if (what == "pid") {
            double p = 0, i = 0, d = 0;
            in >> p >> i >> d;
            PrintBiquadResponse(PidBiquad(p, i, d), grid);
        } else if (what == "delay") {
            double tau = 0;
            in >> tau;
            for (float f : grid) std::printf(" %.9g", DelayPhase(f, tau));
        } else if (what == "sum") {
            for (std::string kind; in >> kind;) {
                if (!ReadStage(in, kind, set, grid)) return 2;
            }
            FilterGrid totals;
            totals.Refill(grid);
            set.Sum(totals);
            Print(totals.totalGainDb);
            Print(totals.totalPhaseDeg);
        } else {
            std::fprintf(stderr, "unknown request: %s\n", line.c_str());
            return 2;
        }
        std::printf("\n");
    }
    return 0;
}
