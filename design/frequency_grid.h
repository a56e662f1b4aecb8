#pragma once
// Frequency lists of the design: the logarithmic sweep list (the same list an open-loop
// measurement uses) and the specified design grid built on it.
#include <optional>
#include <vector>

namespace kestrin {

// Rows a chart holds (its row count is a 16-bit number): every grid is cut to this.
inline constexpr int kMaxGridPoints = 32767;

// Start..stop in `points` logarithmic steps, the exponent accumulated by addition. Empty when
// start >= stop, start < 1, stop > 1000 or points outside 1..1000.
[[nodiscard]] std::optional<std::vector<double>> LogFrequencyList(double start, double stop, int points);

// `division` points from Start to Stop; 1, 2, 3 ... division Hz when that list is invalid.
std::vector<float> SpecifiedGrid(double start, double stop, int division);

// A point count read from a file or a dialog, brought into 0..kMaxGridPoints.
int ClampGridPoints(long long points);

}  // namespace kestrin
