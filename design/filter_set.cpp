/*
 * Keeps up to kFilterSlots second-order filter stages, each with its parameters, biquad and gain
 * and phase on the design grid, and sums the applied ones into a FilterGrid. SetStage discretises
 * and evaluates one slot; RecomputeAll re-evaluates the first count_ slots with one shared set of
 * phasors and then calls Sum. After the grid is refilled, the caller must call RecomputeAll before
 * the totals match the new grid. Sum, SetApplied, removal and the instability check work only on
 * slots below count_, while the coefficient file prints all eight slots.
 */
#include "design/filter_set.h"

#include <algorithm>
#include <cassert>
#include <cstdio>

#include "base/result_file.h"

namespace kestrin {

void FilterGrid::Refill(std::vector<float> frequencies) {
    frequency = std::move(frequencies);
    // The totals start at zero and take the new grid's length. Stage responses still on the old
    // grid are left as they are, and Sum adds them only over the points the two grids share.
    totalGainDb.assign(frequency.size(), 0.0f);
    totalPhaseDeg.assign(frequency.size(), 0.0f);
}

void FilterSet::SetCount(int count) {
    // Slots from the old count upward keep what they held, so raising the count brings those
    // stages back as defined stages.
    assert(count >= 0 && count <= kFilterSlots && "stage count within the slots");
    count_ = count;
}

void FilterSet::SetStage(int index, bool applied, FilterType type, double omegaHz, double zn1, double zn2,
                         std::span<const float> grid) {
    // Builds phasors for this call alone, whereas RecomputeAll builds them once and passes them to
    // every stage.
    SetStage(index, applied, type, omegaHz, zn1, zn2, MakeGridPhasors(grid));
}

void FilterSet::SetStage(int index, bool applied, FilterType type, double omegaHz, double zn1, double zn2,
                         const GridPhasors& phasors) {
    // Unlike SetApplied, this accepts any slot below kFilterSlots, not only those below the count,
    // and it leaves count_ unchanged.
    if (index < 0 || index >= kFilterSlots) return;
    FilterStage& s = slots_[index];
    s.applied = applied;
    s.type = type;
    // Resetting the other type's parameters means that switching a stage back to that type later
    // starts from the initial values.
    if (type == FilterType::Notch) {
        s.notchOmega = omegaHz;
        s.notchZn1 = zn1;
        s.notchZn2 = zn2;
        s.lowPassOmega = kLowPassOmegaInitial;
        s.lowPassZn = kLowPassZnInitial;
        s.biquad = NotchBiquad(omegaHz, zn1, zn2);
    } else {
        s.lowPassOmega = omegaHz;
        s.lowPassZn = zn1;
        s.notchOmega = kNotchOmegaInitial;
        s.notchZn1 = kNotchZn1Initial;
        s.notchZn2 = kNotchZn2Initial;
        s.biquad = LowPassBiquad(omegaHz, zn1);
    }
    // The response arrays take the grid's length: a 500-point grid gives 500 gain values and 500
    // phase values.
    s.gainDb.assign(phasors.cos1.size(), 0.0f);
    s.phaseDeg.assign(phasors.cos1.size(), 0.0f);
    EvaluateResponse(s.biquad, phasors, s.gainDb, s.phaseDeg);
}

void FilterSet::SetApplied(int index, bool applied) {
    if (index < 0 || index >= count_) return;
    slots_[index].applied = applied;
}

void FilterSet::RecomputeAll(FilterGrid& grid) {
    const GridPhasors phasors = MakeGridPhasors(grid.frequency);
    for (int k = 0; k < count_; ++k) {
        const FilterStage& s = slots_[k];
        // A low-pass stage has no second damping, so 0 is passed and then ignored. Omega and Zn1
        // read the fields of the stage's own type.
        const double zn2 = s.type == FilterType::Notch ? s.notchZn2 : 0.0;
        SetStage(k, s.applied, s.type, s.Omega(), s.Zn1(), zn2, phasors);
    }
    Sum(grid);
}

void FilterSet::Sum(FilterGrid& grid) const {
    const size_t n = grid.totalGainDb.size();
    // Zeroing first makes repeated calls give the same totals instead of adding the stages again.
    std::fill(grid.totalGainDb.begin(), grid.totalGainDb.end(), 0.0f);
    std::fill(grid.totalPhaseDeg.begin(), grid.totalPhaseDeg.end(), 0.0f);
    for (int k = 0; k < count_; ++k) {
        const FilterStage& s = slots_[k];
        if (!s.applied) continue;
        // A stage evaluated on an older grid adds only where it has points (RecomputeAll realigns).
        const size_t m = std::min(n, s.gainDb.size());
        for (size_t i = 0; i < m; ++i) {
            grid.totalGainDb[i] += s.gainDb[i];
            // Gain in dB adds directly. The phase is folded after each stage, so the running sum
            // stays in FoldPhase's range at every step.
            grid.totalPhaseDeg[i] = static_cast<float>(FoldPhase(grid.totalPhaseDeg[i] + s.phaseDeg[i]));
        }
    }
}

void FilterSet::RemoveStage(int index) {
    if (index < 0 || index >= count_) return;
    // The removed stage ends up in the freed last slot, so no response array is shared.
    std::rotate(slots_.begin() + index, slots_.begin() + index + 1, slots_.begin() + count_);
    --count_;
}

std::vector<int> FilterSet::UnstableStages(bool appliedOnly) const {
    std::vector<int> unstable;
    for (int k = 0; k < count_; ++k) {
        // A stage is listed when it is unstable and either applied or appliedOnly is false. The
        // indices come out in slot order.
        if (!slots_[k].Stable() && (slots_[k].applied || !appliedOnly)) unstable.push_back(k);
    }
    return unstable;
}

std::string DescribeStage(const FilterStage& s) {
    char text[160];
    if (s.type == FilterType::Notch) {
        std::snprintf(text, sizeof text, "notch %g Hz, Zn1 %g, Zn2 %g", s.notchOmega, s.notchZn1, s.notchZn2);
    } else {
        std::snprintf(text, sizeof text, "low-pass %g Hz, Zn %g", s.lowPassOmega, s.lowPassZn);
    }
    return text;
}

std::string FormatCoefficientFile(const FilterSet& set) {
    std::string text = "# type\t-a2\t\tb2\t\t-a1\t\tb1\t\tb0\n";
    char line[256];
    for (int k = 0; k < kFilterSlots; ++k) {
        const FilterStage& s = set.Slot(k);
        // Slots at or past Count() are labelled ---- but still print whatever coefficients they
        // store.
        const char* label = k >= set.Count() ? "----" : s.type == FilterType::Notch ? "NF" : "LPF";
        const Biquad& q = s.biquad;
        // + 0.0f: an unused slot shows 0.000000, not -0.000000.
        std::snprintf(line, sizeof line, "%d %s\t%f\t%f\t%f\t%f\t%f\n", k + 1, label, -q.a2 + 0.0f, q.b2,
                      -q.a1 + 0.0f, q.b1, q.b0);
        text += line;
    }
    return text;
}

std::optional<Notice> SaveCoefficientFile(const std::filesystem::path& path, const FilterSet& set) {
    // A failed write returns no notice, so the window shows nothing.
    if (!WriteResultFile(path, FormatCoefficientFile(set))) return std::nullopt;
    return Notice{"..\\graph\\iir.txtに保存しました", "ﾊﾟﾗﾒﾀの保存", NoticeIcon::Information};
}

}  // namespace kestrin
