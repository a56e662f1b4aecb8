/*
 * Keeps the filter dialog's state apart from its widgets. Each value-taking event first copies the
 * entered control values into values_ through Take, which range-checks them. It then updates the
 * selections, enabled flags, list items and FilterSet, and stage changes end by re-summing the set
 * on the owner's grid. Both lists hold 1-based stage numbers as text, mapped to the set's 0-based
 * slots by subtracting one; the delete list also holds "All". MakeCascadeDisplay turns the set's
 * stages into display columns.
 */
#include "design/filter_editor.h"

#include <algorithm>
#include <cstdio>

#include "base/text_number.h"

namespace kestrin {
namespace {

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

CascadeCell Filled(std::string text) { return {std::move(text), CellColour::White}; }

std::string StageItem(int stage) { return std::to_string(stage); }

}  // namespace

CascadeDisplay MakeCascadeDisplay(const FilterSet& set) {
    CascadeDisplay display;
    // Only the first Count columns are filled; the rest keep empty button-face cells and a
    // disabled check box.
    for (int k = 0; k < set.Count(); ++k) {
        const FilterStage& s = set.Slot(k);
        CascadeColumn& c = display[k];
        const bool notch = s.type == FilterType::Notch;
        c.type = Filled(notch ? "Notch" : "LPF");
        // "%.f" shows whole numbers (100.4 as "100"); "%g" drops trailing zeros.
        c.omega = Filled(Format("%.f", s.Omega()));
        c.zn1 = Filled(Format("%g", s.Zn1()));
        if (notch) c.zn2 = Filled(Format("%g", s.notchZn2));
        c.applied = s.applied;
        c.appliedEnabled = true;
    }
    return display;
}

FilterEditor::FilterEditor(FilterGrid& grid) : grid_(grid) {}

std::optional<RangeViolation> FilterEditor::Take(const FilterEditorValues& e) {
    ValueTaker t;
    t.Take(e.type, values_.type);
    // Ranges passed per edit: ωn 1 to 1000, both dampings 0 to 1000.
    t.Take(1035, "ωn", e.omega, values_.omega, 1, 1000);
    t.Take(1036, "Zn1", e.zn1, values_.zn1, 0, 1000);
    t.Take(1037, "Zn2", e.zn2, values_.zn2, 0, 1000);
    t.Take(e.mode, values_.mode);
    return t.Violation();
}

std::optional<int> FilterEditor::SelectedStage() const {
    if (changeSelection_ < 0) return std::nullopt;
    // The item's text is the stage number: selection 2 on {"1","2","3"} is stage 3, and a number
    // outside 1..Count gives nothing.
    const int stage = LeadingInteger(changeItems_[changeSelection_]);
    if (stage < 1 || stage > set_.Count()) return std::nullopt;
    return stage;
}

void FilterEditor::RefreshParameterEdits() {
    const bool notch = values_.type == FilterType::Notch;
    enabled_.zn2Edit = notch;
    const bool change = values_.mode == FilterMode::Change;
    const std::optional<int> stage = SelectedStage();
    // Change mode with no stage selected: nothing to show, and no stage is touched.
    if (change && !stage) return;
    if (!change) {
        values_.omega = notch ? kNotchOmegaInitial : kLowPassOmegaInitial;
        values_.zn1 = notch ? kNotchZn1Initial : kLowPassZnInitial;
        values_.zn2 = notch ? kNotchZn2Initial : 0.0;
        return;
    }
    // The stage holds both notch and low-pass parameters, picked by the dialog's type rather than
    // the stage's. Choosing the other type in change mode therefore shows the stage's other set.
    const FilterStage& s = set_.Slot(*stage - 1);
    values_.omega = notch ? s.notchOmega : s.lowPassOmega;
    values_.zn1 = notch ? s.notchZn1 : s.lowPassZn;
    values_.zn2 = notch ? s.notchZn2 : 0.0;
}

std::optional<RangeViolation> FilterEditor::OnTypeChosen(const FilterEditorValues& entered) {
    auto refused = Take(entered);
    // Take comes first so the refresh sees the new type; the refresh then replaces the entered ωn
    // and dampings.
    RefreshParameterEdits();
    return refused;
}

std::optional<RangeViolation> FilterEditor::OnChangeModeChosen(const FilterEditorValues& entered) {
    enabled_.changeList = true;
    // Re-selecting the current item loads the selected stage's type and values into the edits.
    return OnChangeSelection(entered, changeSelection_);
}

std::optional<RangeViolation> FilterEditor::OnAddModeChosen(const FilterEditorValues& entered) {
    enabled_.changeList = false;
    // Add mode keeps the entered values as they are.
    return Take(entered);
}

std::optional<RangeViolation> FilterEditor::OnChangeSelection(const FilterEditorValues& entered, int index) {
    // An index outside −1..size−1 keeps the previous selection.
    if (index >= -1 && index < static_cast<int>(changeItems_.size())) changeSelection_ = index;
    auto refused = Take(entered);
    // The selected stage's own type overrides the entered one.
    if (auto stage = SelectedStage()) values_.type = set_.Slot(*stage - 1).type;
    RefreshParameterEdits();
    return refused;
}

std::optional<RangeViolation> FilterEditor::OnSet(const FilterEditorValues& entered) {
    auto refused = Take(entered);
    int stage = 0;
    if (values_.mode == FilterMode::Change) {
        const std::optional<int> selected = SelectedStage();
        if (!selected) return refused;  // no stage chosen: every stage stays as it is
        stage = *selected;
    } else {
        if (set_.Count() >= kFilterSlots) return refused;  // the add radio is off at eight stages
        stage = set_.Count() + 1;
        set_.SetCount(stage);
        // With single-digit items, text order matches numeric order, so the new number lands after
        // the others and before "All".
        AddListItem(changeItems_, changeSelection_, StageItem(stage));
        AddListItem(deleteItems_, deleteSelection_, StageItem(stage));
        if (stage == 1) enabled_.deleteList = enabled_.deleteButton = enabled_.changeRadio = true;
        if (stage == kFilterSlots) {
            enabled_.changeList = true;
            enabled_.addRadio = false;
            values_.mode = FilterMode::Change;
            // The eighth stage switches to change mode on the last change item, "8".
            changeSelection_ = kFilterSlots - 1;
        }
        // The first added stage becomes the change selection when none was set.
        if (changeSelection_ < 0) changeSelection_ = 0;
    }
    set_.SetStage(stage - 1, true, values_.type, values_.omega, values_.zn1, values_.zn2, grid_.frequency);
    AfterStagesChanged();
    return refused;
}

void FilterEditor::SelectDeleteItem(int index) {
    if (index >= -1 && index < static_cast<int>(deleteItems_.size())) deleteSelection_ = index;
}

void FilterEditor::OnDelete() {
    if (deleteSelection_ < 0) return;
    const std::string item = deleteItems_[deleteSelection_];
    if (item == kAll) {
        Clear();
        return;
    }
    const int stage = LeadingInteger(item);
    if (stage < 1 || stage > set_.Count()) return;
    // The lists count stages 1..Count, so they drop their highest number rather than the deleted
    // one.
    const std::string last = StageItem(set_.Count());
    set_.RemoveStage(stage - 1);
    RemoveListItem(changeItems_, changeSelection_, last);
    RemoveListItem(deleteItems_, deleteSelection_, last);
    // Below eight stages adding is possible again.
    enabled_.addRadio = true;
    if (set_.Count() == 0) {
        Clear();
        return;
    }
    // The selection moves to the same number, or to the new last one: deleting 4 of 4 selects 3,
    // and deleting 2 of 4 selects 2.
    const std::string next = StageItem(std::min(stage, set_.Count()));
    Select(changeItems_, changeSelection_, next);
    Select(deleteItems_, deleteSelection_, next);
    AfterStagesChanged();
}

void FilterEditor::Clear() {
    changeItems_.clear();
    changeSelection_ = -1;
    deleteItems_ = {kAll};
    deleteSelection_ = 0;
    enabled_.addRadio = true;
    enabled_.changeRadio = enabled_.changeList = enabled_.deleteButton = enabled_.deleteList = false;
    set_.SetCount(0);
    // The edit values other than the mode keep what they held.
    values_.mode = FilterMode::Add;
    AfterStagesChanged();
}

void FilterEditor::OnAppliedToggled(int slot, bool applied) {
    set_.SetApplied(slot, applied);
    AfterStagesChanged();
}

std::optional<Notice> FilterEditor::SaveCoefficients(const std::filesystem::path& path) const {
    return SaveCoefficientFile(path, set_);
}

std::optional<RangeViolation> FilterEditor::ApplyFilterLine(const FilterLine& line) {
    // Starting from values_ keeps the current mode. After Clear each line appends the next stage;
    // in change mode it overwrites the selected one.
    FilterEditorValues entered = values_;
    entered.type = line.type;
    entered.omega = line.omega;
    entered.zn1 = line.zn1;
    entered.zn2 = line.zn2;
    return OnSet(entered);
}

// Both lists sort their items as text ("1" ... "8" before "All"); the selection stays on its item.
void FilterEditor::AddListItem(std::vector<std::string>& items, int& selection, const std::string& item) {
    // Example: inserting "3" into {"1","2","All"} goes to index 2, so a selection on "All" moves
    // from 2 to 3.
    const auto at = std::upper_bound(items.begin(), items.end(), item);
    const int index = static_cast<int>(at - items.begin());
    items.insert(at, item);
    if (selection >= index) ++selection;
}

void FilterEditor::RemoveListItem(std::vector<std::string>& items, int& selection, const std::string& item) {
    const auto at = std::find(items.begin(), items.end(), item);
    if (at == items.end()) return;
    const int index = static_cast<int>(at - items.begin());
    items.erase(at);
    // Removing the selected item leaves no selection; a later item's index shifts down by one.
    if (selection == index) selection = -1;
    else if (selection > index) --selection;
}

void FilterEditor::Select(std::vector<std::string>& items, int& selection, const std::string& item) {
    const auto at = std::find(items.begin(), items.end(), item);
    selection = at == items.end() ? -1 : static_cast<int>(at - items.begin());
}

}  // namespace kestrin
