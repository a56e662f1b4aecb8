#pragma once
// The filter cascade in front of the servo controller: eight second-order stage slots (notch or
// low-pass), each with its parameters, single-precision biquad and response on the design grid,
// and the totals of the applied stages; plus the coefficient file iir.txt.
#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "design/biquad.h"
#include "base/notice.h"

namespace kestrin {

enum class FilterType : int { Notch = 0, LowPass = 1 };

inline constexpr int kFilterSlots = 8;

// Initial parameters; setting a stage of one type puts the other type's back to these.
inline constexpr double kNotchOmegaInitial = 100.0, kNotchZn1Initial = 0.05, kNotchZn2Initial = 0.5;
inline constexpr double kLowPassOmegaInitial = 100.0, kLowPassZnInitial = 0.7;

struct FilterStage {
    FilterType type = FilterType::Notch;
    std::vector<float> gainDb;    // one per grid point
    std::vector<float> phaseDeg;
    double notchOmega = kNotchOmegaInitial;  // Hz
    double notchZn1 = kNotchZn1Initial;      // numerator damping (depth)
    double notchZn2 = kNotchZn2Initial;      // denominator damping (width)
    double lowPassOmega = kLowPassOmegaInitial;
    double lowPassZn = kLowPassZnInitial;
    Biquad biquad;
    bool applied = true;

    double Omega() const { return type == FilterType::Notch ? notchOmega : lowPassOmega; }
    // Notch Zn1 or the low-pass damping.
    double Zn1() const { return type == FilterType::Notch ? notchZn1 : lowPassZn; }
    // Every pole of its coefficients inside the unit circle.
    bool Stable() const { return IsStable(biquad); }
};

// What the window and kestrin-cli say of a stage that is not stable.
inline constexpr const char* kUnstableStageWarning = "このﾌｨﾙﾀは不安定です";

// "notch 100 Hz, Zn1 0.05, Zn2 0.5" or "low-pass 300 Hz, Zn 0.7".
std::string DescribeStage(const FilterStage& stage);

// The design grid and the total response of the applied stages on it.
struct FilterGrid {
    std::vector<float> frequency;  // Hz
    std::vector<float> totalGainDb;
    std::vector<float> totalPhaseDeg;

    // New grid, totals zeroed.
    void Refill(std::vector<float> frequencies);
};

class FilterSet {
public:
    int Count() const { return count_; }
    void SetCount(int count);
    const FilterStage& Slot(int index) const { return slots_.at(index); }

    // Stores the stage (for a low-pass zn1 is the damping, zn2 unused), resets the other type's
    // parameters, discretises it and evaluates it on the grid. Index 8 or more does nothing.
    void SetStage(int index, bool applied, FilterType type, double omegaHz, double zn1, double zn2,
                  std::span<const float> grid);
    void SetApplied(int index, bool applied);
    // Every defined stage again on the grid (after the grid changed), then Sum.
    void RecomputeAll(FilterGrid& grid);
    // Totals of the defined, applied stages, the phase brought into range after each addition.
    void Sum(FilterGrid& grid) const;
    // Stage `index` leaves; the later stages move down one slot with all their fields.
    void RemoveStage(int index);
    // The slot indices of the defined stages that are not stable; with `appliedOnly`, of those
    // among them that take part in the totals.
    std::vector<int> UnstableStages(bool appliedOnly) const;

private:
    void SetStage(int index, bool applied, FilterType type, double omegaHz, double zn1, double zn2,
                  const GridPhasors& phasors);

    std::array<FilterStage, kFilterSlots> slots_;
    int count_ = 0;
};

// iir.txt: a header and one line per slot with -a2, b2, -a1, b1, b0; LF line ends.
std::string FormatCoefficientFile(const FilterSet& set);
// Writes the file; the notice to show on success, nothing when it cannot be written.
[[nodiscard]] std::optional<Notice> SaveCoefficientFile(const std::filesystem::path& path, const FilterSet& set);

}  // namespace kestrin
