#include "design/resonance.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace kestrin {
namespace {

constexpr double kMassSlopeDbPerDecade = -40.0;
constexpr double kHalfPowerDb = 3.0;

// The trusted points as log frequency and the gain's distance from a line (or its negative, to
// find dips as peaks).
struct Trace {
    std::vector<double> logF;
    std::vector<double> value;
    size_t Size() const { return logF.size(); }
    double Hz(double logF) const { return std::pow(10.0, logF); }
};

// Gain plus 40 log10 f: constant along a mass line.
Trace MassNormalised(const TunePlant& plant) {
    Trace t;
    for (size_t i = 0; i < plant.Points(); ++i) {
        if (!plant.Trusted(i)) continue;
        const double x = std::log10(static_cast<double>(plant.frequency[i]));
        t.logF.push_back(x);
        t.value.push_back(plant.gainDb[i] - kMassSlopeDbPerDecade * x);
    }
    return t;
}

// The level of the band of width 2 kRigidLineBandDb that holds the most values: the median of
// the values in it.
RigidBodyLine DensestLevel(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t bestBegin = 0, bestEnd = 0;
    for (size_t begin = 0, end = 0; begin < values.size(); ++begin) {
        while (end < values.size() && values[end] - values[begin] <= 2 * kRigidLineBandDb) ++end;
        if (end - begin > bestEnd - bestBegin) bestBegin = begin, bestEnd = end;
    }
    const double level = values[(bestBegin + bestEnd - 1) / 2];
    const auto onLine = std::count_if(values.begin(), values.end(),
                                      [&](double v) { return std::abs(v - level) <= kRigidLineBandDb; });
    return {level, static_cast<size_t>(onLine), values.size()};
}

// How far a peak at i rises above the ground around it: down each side to the nearest higher
// value (or the end), the higher of the two lowest values met is its base.
double Prominence(const std::vector<double>& v, size_t i) {
    double leftLow = v[i], rightLow = v[i];
    for (size_t j = i; j-- > 0 && v[j] <= v[i];) leftLow = std::min(leftLow, v[j]);
    for (size_t j = i + 1; j < v.size() && v[j] <= v[i]; ++j) rightLow = std::min(rightLow, v[j]);
    return v[i] - std::max(leftLow, rightLow);
}

// A local maximum inside the range; of a flat top, its first point.
bool IsInnerPeak(const std::vector<double>& v, size_t i) {
    if (i == 0 || i + 1 >= v.size() || v[i] <= v[i - 1]) return false;
    size_t j = i + 1;
    while (j + 1 < v.size() && v[j] == v[i]) ++j;
    return v[j] < v[i];
}

// The vertex of the parabola through the peak and its neighbours (log frequency, value); the
// peak itself when they lie on a line.
std::pair<double, double> Vertex(const Trace& t, size_t i) {
    const double x0 = t.logF[i - 1], x1 = t.logF[i], x2 = t.logF[i + 1];
    const double y0 = t.value[i - 1], y1 = t.value[i], y2 = t.value[i + 1];
    const double den = (x1 - x0) * (y1 - y2) - (x1 - x2) * (y1 - y0);
    if (den == 0) return {x1, y1};
    const double x = std::clamp(x1 - 0.5 * ((x1 - x0) * (x1 - x0) * (y1 - y2) - (x1 - x2) * (x1 - x2) * (y1 - y0)) / den,
                                x0, x2);
    // y = y1 + a (x - x1) + b (x - x1)² through the three points.
    const double s0 = (y0 - y1) / (x0 - x1), s2 = (y2 - y1) / (x2 - x1);
    const double b = (s2 - s0) / (x2 - x0);
    const double a = s0 - b * (x0 - x1);
    return {x, std::max(y1, y1 + a * (x - x1) + b * (x - x1) * (x - x1))};
}

// Log frequency where the value falls to `level` walking from the peak at i by `step` (±1); none
// when it rises above the peak again or the range ends first.
std::optional<double> HalfPowerSide(const Trace& t, size_t i, int step, double level) {
    const auto n = static_cast<ptrdiff_t>(t.Size());
    for (ptrdiff_t j = static_cast<ptrdiff_t>(i), k = j + step; k >= 0 && k < n; j = k, k += step) {
        if (t.value[k] > t.value[i]) return std::nullopt;
        if (t.value[k] > level) continue;
        const double u = (t.value[j] - level) / (t.value[j] - t.value[k]);
        return t.logF[j] + u * (t.logF[k] - t.logF[j]);
    }
    return std::nullopt;
}

Resonance Describe(const Trace& t, size_t i, double sign) {
    const auto [x, height] = Vertex(t, i);
    Resonance r;
    r.frequency = t.Hz(x);
    r.heightDb = sign * height;
    const double level = t.value[i] - kHalfPowerDb;
    auto low = HalfPowerSide(t, i, -1, level);
    auto high = HalfPowerSide(t, i, +1, level);
    // One side found: the peak is taken as symmetric in log frequency.
    if (low && !high) high = 2 * x - *low;
    if (high && !low) low = 2 * x - *high;
    // With both neighbours below the level already, the crossings found are the interpolation's.
    const bool neighbourAbove = t.value[i - 1] > level || t.value[i + 1] > level;
    r.widthResolved = low && high && neighbourAbove;
    r.widthHz = r.widthResolved ? t.Hz(*high) - t.Hz(*low) : t.Hz(t.logF[i + 1]) - t.Hz(t.logF[i - 1]);
    r.damping = r.widthHz / (2 * r.frequency);
    return r;
}

std::vector<Resonance> Peaks(const Trace& distance, double sign) {
    Trace t = distance;
    for (double& v : t.value) v *= sign;
    std::vector<Resonance> found;
    for (size_t i = 0; i < t.Size(); ++i) {
        const bool standsOut = IsInnerPeak(t.value, i) && t.value[i] >= kMinResonanceHeightDb &&
                               Prominence(t.value, i) >= kMinResonanceProminenceDb;
        if (standsOut) found.push_back(Describe(t, i, sign));
    }
    return found;
}

}  // namespace

double RigidBodyLine::GainAt(double hz) const { return gainAt1HzDb + kMassSlopeDbPerDecade * std::log10(hz); }

PlantShape FindResonances(const TunePlant& plant) {
    PlantShape shape;
    Trace t = MassNormalised(plant);
    if (t.Size() < 3) return shape;
    shape.line = DensestLevel(t.value);
    for (double& v : t.value) v -= shape.line->gainAt1HzDb;
    shape.resonances = Peaks(t, +1);
    shape.antiResonances = Peaks(t, -1);
    return shape;
}

}  // namespace kestrin
