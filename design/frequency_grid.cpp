/*
 * Builds logarithmically spaced frequency lists and the specified design grid, which falls back to
 * a linear 1, 2, 3 ... Hz grid when the range or the point count is rejected.
 */
#include "design/frequency_grid.h"

#include <algorithm>
#include <cmath>

namespace kestrin {

std::optional<std::vector<double>> LogFrequencyList(double start, double stop, int points) {
    if (!(start < stop) || start < 1.0 || stop > 1000.0 || points > 1000 || points < 1) return std::nullopt;
    std::vector<double> list(points);
    double e = std::log10(start);
    // The step is the same in log10 terms: for 1 to 1000 Hz in 4 points the step is 1, giving 1,
    // 10, 100 and 1000, with rounding carried along by the accumulated exponent.
    const double step = (std::log10(stop) - e) / (points - 1.0);
    for (double& f : list) {
        f = std::pow(10.0, e);
        e += step;
    }
    return list;
}

std::vector<float> SpecifiedGrid(double start, double stop, int division) {
    // A negative division gives an empty grid. A division over 1000 fails LogFrequencyList and
    // takes the linear fallback, with up to kMaxGridPoints points.
    const int n = ClampGridPoints(division);
    std::vector<float> grid(n);
    if (auto list = LogFrequencyList(start, stop, n)) {
        std::transform(list->begin(), list->end(), grid.begin(), [](double f) { return static_cast<float>(f); });
        return grid;
    }
    for (int i = 0; i < n; ++i) grid[i] = static_cast<float>(i + 1);
    return grid;
}

int ClampGridPoints(long long points) { return static_cast<int>(std::clamp<long long>(points, 0, kMaxGridPoints)); }

}  // namespace kestrin
