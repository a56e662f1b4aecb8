#pragma once
// The filter parameter dialog without its widgets: the values of its edits and radio buttons,
// its change list and delete list, which controls are enabled, and the filter set it edits; and
// the cascade display of the eight slots. A window binds its controls to this state: it passes
// what the controls hold to an event and then shows the state again.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "design/filter_set.h"
#include "design/pid_values.h"
#include "design/value_taker.h"

namespace kestrin {

enum class FilterMode : int { Add = 0, Change = 1 };

struct FilterEditorValues {
    FilterType type = FilterType::Notch;  // 1034 "NOTCH" / 1032 "LPF"
    double omega = 100;                   // 1035 "ωn", 1 to 1000 Hz
    double zn1 = 0.05;                    // 1036 "Zn1", 0 to 1000 (the low-pass damping for an LPF)
    double zn2 = 0.5;                     // 1037 "Zn2", 0 to 1000 (notch only)
    FilterMode mode = FilterMode::Add;    // 1038 "ﾌｨﾙﾀの追加" / 1043 "ﾊﾟﾗﾒｰﾀの変更"

    bool operator==(const FilterEditorValues&) const = default;
};

struct FilterEditorEnabled {
    bool addRadio = true;       // 1038
    bool changeRadio = false;   // 1043
    bool changeList = false;    // 1039
    bool deleteList = false;    // 1042
    bool deleteButton = false;  // 1041
    bool zn2Edit = true;        // 1037
};

// One cell of the cascade display: white when it shows a value, the button face when empty.
enum class CellColour { White, ButtonFace };
struct CascadeCell {
    std::string text;
    CellColour colour = CellColour::ButtonFace;
};
// Column k of the cascade: labels 1044+k, 1052+k, 1060+k, 1068+k and check box 1076+k.
struct CascadeColumn {
    CascadeCell type, omega, zn1, zn2;
    bool applied = false;
    bool appliedEnabled = false;
};
using CascadeDisplay = std::array<CascadeColumn, kFilterSlots>;

CascadeDisplay MakeCascadeDisplay(const FilterSet& set);

class FilterEditor {
public:
    inline static const std::string kAll = "All";

    // Edits the stages on `grid`, the design grid its owner keeps (and refills).
    explicit FilterEditor(FilterGrid& grid);
    FilterEditor(const FilterEditor&) = delete;
    FilterEditor& operator=(const FilterEditor&) = delete;

    const FilterEditorValues& Values() const { return values_; }
    const FilterEditorEnabled& Enabled() const { return enabled_; }
    const std::vector<std::string>& ChangeItems() const { return changeItems_; }
    const std::vector<std::string>& DeleteItems() const { return deleteItems_; }
    // Selected item index, -1 for none.
    int ChangeSelection() const { return changeSelection_; }
    int DeleteSelection() const { return deleteSelection_; }
    const FilterSet& Stages() const { return set_; }
    CascadeDisplay Cascade() const { return MakeCascadeDisplay(set_); }

    // Events. Those that take the values return the refused field, if any (the values before it
    // were taken, the action goes on).
    [[nodiscard]] std::optional<RangeViolation> OnTypeChosen(const FilterEditorValues& entered);                 // 1034 / 1032
    [[nodiscard]] std::optional<RangeViolation> OnChangeModeChosen(const FilterEditorValues& entered);           // 1043
    [[nodiscard]] std::optional<RangeViolation> OnAddModeChosen(const FilterEditorValues& entered);              // 1038
    [[nodiscard]] std::optional<RangeViolation> OnChangeSelection(const FilterEditorValues& entered, int index);  // 1039
    [[nodiscard]] std::optional<RangeViolation> OnSet(const FilterEditorValues& entered);                         // 1040
    void SelectDeleteItem(int index);                                                                // 1042
    void OnDelete();                                                                                 // 1041
    void OnAppliedToggled(int slot, bool applied);  // cascade check box 1076 + slot
    // Cascade button 1084: writes iir.txt; the notice to show, nothing when it cannot be written.
    [[nodiscard]] std::optional<Notice> SaveCoefficients(const std::filesystem::path& path) const;

    // The grid changed: every stage again on it, and the totals.
    void RecomputeAll() { set_.RecomputeAll(grid_); }
    // Before a parameter file is loaded: no stages, add mode, both lists as after "All".
    void Clear();
    // A loaded filter line: into the controls, then the set action.
    [[nodiscard]] std::optional<RangeViolation> ApplyFilterLine(const FilterLine& line);

private:
    [[nodiscard]] std::optional<RangeViolation> Take(const FilterEditorValues& entered);
    void RefreshParameterEdits();
    void AddListItem(std::vector<std::string>& items, int& selection, const std::string& item);
    void RemoveListItem(std::vector<std::string>& items, int& selection, const std::string& item);
    void Select(std::vector<std::string>& items, int& selection, const std::string& item);
    std::optional<int> SelectedStage() const;  // 1-based stage of the change list's selection
    void AfterStagesChanged() { set_.Sum(grid_); }

    FilterGrid& grid_;
    FilterSet set_;
    FilterEditorValues values_;
    FilterEditorEnabled enabled_;
    std::vector<std::string> changeItems_;
    std::vector<std::string> deleteItems_{kAll};
    int changeSelection_ = -1;
    int deleteSelection_ = 0;  // "All"
};

}  // namespace kestrin
