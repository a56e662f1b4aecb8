/*
 * Finds a center angle from two sets of error figures taken at the same trial angles, one
 * clockwise and one counter-clockwise. Each set is fitted with a parabola over the angles, and the
 * parabola's lowest point is taken. The center lies midway between the two lowest points.
 * RotorReport turns the table, the fits, the center and its offset from a default angle into
 * message lines.
 */
#include "measurement/rotor_init.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "measurement/sample_rounding.h"

namespace kestrin {
namespace {

std::string Format(const char* format, auto... values) {
    char line[1100];  // three doubles printed with %f at their widest
    std::snprintf(line, sizeof line, format, values...);
    return line;
}

}  // namespace

double ErrorEnergy(std::span<const int16_t> words, int sumCount) {
    // A negative sumCount counts as 0, and a count past the words stops at their end; an empty
    // span gives 0.
    const size_t n = std::min(words.size(), static_cast<size_t>(std::max(sumCount, 0)));
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += static_cast<double>(words[i]) * words[i];
    return sum;
}

std::optional<Parabola> FitParabola(std::span<const double> x, std::span<const double> y) {
    const size_t n = std::min(x.size(), y.size());
    // Fewer than three distinct angles among the first n pairs leave the normal equations
    // singular, so that case gives nothing.
    if (std::set<double>(x.begin(), x.begin() + n).size() < 3) return std::nullopt;
    // Power sums Σx⁰..Σx⁴ and Σy, Σxy, Σx²y.
    double s[5] = {}, t[3] = {};
    for (size_t i = 0; i < n; ++i) {
        double p = 1;
        for (int k = 0; k < 5; ++k) {
            s[k] += p;
            if (k < 3) t[k] += p * y[i];
            p *= x[i];
        }
    }
    // These are the normal equations of y = c0 x² + c1 x + c2 with their right sides. They are
    // eliminated without row swaps and then solved from the last row up.
    double a[3][4] = {{s[4], s[3], s[2], t[2]}, {s[3], s[2], s[1], t[1]}, {s[2], s[1], s[0], t[0]}};
    for (int col = 0; col < 3; ++col)
        for (int row = col + 1; row < 3; ++row) {
            const double f = a[row][col] / a[col][col];
            for (int c = col; c < 4; ++c) a[row][c] -= f * a[col][c];
        }
    double c[3];
    for (int row = 2; row >= 0; --row) {
        double v = a[row][3];
        for (int k = row + 1; k < 3; ++k) v -= a[row][k] * c[k];
        c[row] = v / a[row][row];
    }
    // A vanishing pivot surfaces here as an infinite or NaN coefficient.
    if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2])) return std::nullopt;
    return Parabola{c[0], c[1], c[2]};
}

std::optional<double> ParabolaMinimum(const Parabola& p) {
    // Only a parabola opening upward has a minimum; a c0 of 0 or NaN fails too.
    if (!(p.c0 > 0)) return std::nullopt;
    const double x = -p.c1 / (2 * p.c0);
    if (!std::isfinite(x)) return std::nullopt;
    return x;
}

std::optional<RotorResult> FitRotorOffset(std::span<const double> angles, std::span<const double> cw,
                                          std::span<const double> ccw) {
    const auto fitCw = FitParabola(angles, cw);
    const auto fitCcw = FitParabola(angles, ccw);
    if (!fitCw || !fitCcw) return std::nullopt;
    const auto xCw = ParabolaMinimum(*fitCw);
    const auto xCcw = ParabolaMinimum(*fitCcw);
    if (!xCw || !xCcw) return std::nullopt;
    RotorResult r{*fitCw, *fitCcw, *xCw, *xCcw, 0};
    // Integer halving: minimums at 3 and 10 give 7 / 2 = 3 and a center of 6.
    const int half = TruncateToInt(std::abs(*xCw - *xCcw)) / 2;
    r.center = TruncateToInt(std::min(*xCw, *xCcw) + half);
    return r;
}

std::vector<std::string> RotorReport(std::span<const double> angles, std::span<const double> cw,
                                     std::span<const double> ccw, const RotorResult& r, int defaultAngle) {
    std::vector<std::string> lines = {"-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-", "angle\t : CW err\t : CCW err"};
    // A row is written only while all three spans have an entry.
    for (size_t i = 0; i < angles.size() && i < cw.size() && i < ccw.size(); ++i)
        lines.push_back(Format("%.0lf\t : %.0lf\t : %.0lf", angles[i], cw[i], ccw[i]));
    lines.push_back(Format("## CW function\r\ny = %fx^2 + %fx + %f", r.cw.c0, r.cw.c1, r.cw.c2));
    lines.push_back(Format("## CCW function\r\ny = %fx^2 + %fx + %f", r.ccw.c0, r.ccw.c1, r.ccw.c2));
    lines.push_back(Format("## differential value\r\nCW = %f\r\nCCW = %f", r.xCw, r.xCcw));
    // The offset is taken between the values narrowed to 16 bits.
    const auto center = static_cast<int16_t>(r.center);
    const auto middle = static_cast<int16_t>(defaultAngle);
    lines.push_back(Format("## center  = %d", center));
    lines.push_back(Format("## default = %d", middle));
    lines.push_back(Format("## offset  = %d", center - middle));
    return lines;
}

}  // namespace kestrin
