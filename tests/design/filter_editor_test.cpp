/*
 * Tests the filter editor, which sits between the dialog's controls and a set of up to eight
 * filter stages. Each test drives it through OnSet, the type, mode and selection handlers,
 * OnAppliedToggled and OnDelete. It then checks the stage slots, the change and delete list items
 * and selections, the enabled flags, and the summed gain on a shared FilterGrid. The fixture owns
 * the grid and an editor bound to it. SetUp refills the grid before any stage is added, so every
 * stage is evaluated on the same three points. A handler's false result means nothing was refused,
 * and a refusal carries the control id of the rejected edit.
 */
#include "design/filter_editor.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrin {
namespace {

using Items = std::vector<std::string>;

class FilterEditorTest : public ::testing::Test {
protected:
    // Three points at 10, 100 and 300 Hz; index 1 is the 100 Hz point where a 100 Hz notch is
    // checked.
    void SetUp() override { grid_.Refill({10, 100, 300}); }

    // The defaults equal the notch parameters the editor shows initially (100, 0.05, 0.5), as the
    // type-choice test below expects.
    void AddNotch(double wn, double zn1 = 0.05, double zn2 = 0.5) { Add(FilterType::Notch, wn, zn1, zn2); }
    // zn2 is passed as 0 because a low-pass stage uses only one damping value.
    void AddLowPass(double wn, double zn = 0.7) { Add(FilterType::LowPass, wn, zn, 0); }
    // Starts from the editor's current Values, so the mode stays whatever the editor is in; once
    // eight stages exist the editor is in change mode and this helper overwrites the selected
    // stage instead of adding. ASSERT_FALSE here only returns from the helper, so a refusal does
    // not stop the calling test.
    void Add(FilterType type, double wn, double zn1, double zn2) {
        FilterEditorValues v = editor_.Values();
        v.type = type, v.omega = wn, v.zn1 = zn1, v.zn2 = zn2;
        ASSERT_FALSE(editor_.OnSet(v));
    }
    // Resolves the item text to its index in the delete list; "All" is always last, so it maps to
    // the index after the stages.
    void DeleteItem(const std::string& item) {
        const Items& items = editor_.DeleteItems();
        editor_.SelectDeleteItem(static_cast<int>(std::find(items.begin(), items.end(), item) - items.begin()));
        editor_.OnDelete();
    }
    // The state expected at the start and after the last or all stages are deleted: no stages,
    // only "All" listed and selected, nothing to change, add mode, and only the add radio enabled.
    void ExpectEmptyState() {
        EXPECT_EQ(editor_.Stages().Count(), 0);
        EXPECT_EQ(editor_.DeleteItems(), Items{"All"});
        EXPECT_EQ(editor_.DeleteSelection(), 0);
        EXPECT_TRUE(editor_.ChangeItems().empty());
        EXPECT_EQ(editor_.Values().mode, FilterMode::Add);
        const FilterEditorEnabled& e = editor_.Enabled();
        EXPECT_TRUE(e.addRadio);
        EXPECT_FALSE(e.changeRadio || e.changeList || e.deleteList || e.deleteButton);
    }

    // Declared before editor_ so it is constructed first, since members are initialised in
    // declaration order and the editor is handed this grid.
    FilterGrid grid_;
    FilterEditor editor_{grid_};
};

TEST_F(FilterEditorTest, StartsEmptyWithAllSelected) { ExpectEmptyState(); }

TEST_F(FilterEditorTest, TheFirstStageEnablesDeletingAndDeletingItDisablesItAgain) {
    AddNotch(100);
    EXPECT_TRUE(editor_.Enabled().deleteList && editor_.Enabled().deleteButton && editor_.Enabled().changeRadio);
    EXPECT_EQ(editor_.ChangeItems(), Items{"1"});
    EXPECT_EQ(editor_.ChangeSelection(), 0);
    EXPECT_EQ(editor_.DeleteItems(), (Items{"1", "All"}));
    EXPECT_EQ(editor_.DeleteItems()[editor_.DeleteSelection()], "All");
    // A notch with zn1 0.05 and zn2 0.5 reaches -20 dB at its centre, matching 20·log10(0.05/0.5)
    // = -20.
    EXPECT_NEAR(grid_.totalGainDb[1], -20.0, 1e-3);
    DeleteItem("1");
    ExpectEmptyState();
    // Exactly zero, not just near: with no stages the totals hold no contribution at all.
    EXPECT_EQ(grid_.totalGainDb[1], 0.0f);
}

TEST_F(FilterEditorTest, EightStagesSwitchToChangeModeAndANinthChangesTheEighth) {
    // Eight low-pass stages at 50, 100, …, 400 Hz fill every slot, and the editor switches to
    // change mode with the last stage (index 7, item "8") selected.
    for (int k = 1; k <= 8; ++k) AddLowPass(50.0 * k);
    EXPECT_EQ(editor_.Values().mode, FilterMode::Change);
    EXPECT_FALSE(editor_.Enabled().addRadio);
    EXPECT_TRUE(editor_.Enabled().changeList);
    EXPECT_EQ(editor_.ChangeSelection(), 7);
    EXPECT_EQ(editor_.ChangeItems()[7], "8");
    // Because the helper keeps change mode, this notch replaces stage 8: the count stays 8 and
    // stage 7 keeps 350 Hz.
    AddNotch(123);
    EXPECT_EQ(editor_.Stages().Count(), 8);
    EXPECT_EQ(editor_.Stages().Slot(7).type, FilterType::Notch);
    EXPECT_EQ(editor_.Stages().Slot(7).notchOmega, 123);
    EXPECT_EQ(editor_.Stages().Slot(6).lowPassOmega, 350);
    // An add that slips through while full adds nothing.
    FilterEditorValues v = editor_.Values();
    // Forcing add mode back mimics a stale dialog value; with the set full, OnSet refuses nothing
    // but adds nothing.
    v.mode = FilterMode::Add;
    EXPECT_FALSE(editor_.OnSet(v));
    EXPECT_EQ(editor_.Stages().Count(), 8);
}

TEST_F(FilterEditorTest, DeletingStageTwoOfThreeMovesTheThirdDown) {
    AddNotch(100);
    AddLowPass(200, 0.5);
    AddNotch(300, 0.1, 0.7);
    // Switches the third stage off before the delete, so the test can see the applied flag travel
    // with it.
    editor_.OnAppliedToggled(2, false);
    // A copy, because slot 2 is overwritten or vacated by the move.
    const FilterStage third = editor_.Stages().Slot(2);
    DeleteItem("2");
    const FilterStage& moved = editor_.Stages().Slot(1);
    EXPECT_EQ(editor_.Stages().Count(), 2);
    EXPECT_EQ(moved.type, FilterType::Notch);
    EXPECT_EQ(moved.notchOmega, 300);
    EXPECT_EQ(moved.notchZn1, 0.1);
    EXPECT_EQ(moved.biquad.a1, third.biquad.a1);
    EXPECT_EQ(moved.phaseDeg, third.phaseDeg);
    EXPECT_FALSE(moved.applied);
    EXPECT_EQ(editor_.ChangeItems(), (Items{"1", "2"}));
    EXPECT_EQ(editor_.DeleteItems(), (Items{"1", "2", "All"}));
    // Both selections land on index 1, the stage that took the deleted one's place.
    EXPECT_EQ(editor_.ChangeSelection(), 1);
    EXPECT_EQ(editor_.DeleteSelection(), 1);
    // The totals equal stage 0 alone: the deleted stage is gone and the moved one is still
    // switched off.
    EXPECT_EQ(grid_.totalGainDb, editor_.Stages().Slot(0).gainDb);  // the moved stage is still off
}

TEST_F(FilterEditorTest, DeletingTheLastStageSelectsTheNewLastOne) {
    AddNotch(100);
    AddLowPass(200);
    AddLowPass(300);
    DeleteItem("3");
    // After deleting the last of three, the delete list selects the new last item "2" rather than
    // "All".
    EXPECT_EQ(editor_.DeleteItems()[editor_.DeleteSelection()], "2");
    EXPECT_EQ(editor_.ChangeItems()[editor_.ChangeSelection()], "2");
}

TEST_F(FilterEditorTest, AllRemovesEveryStage) {
    AddNotch(100);
    AddLowPass(200);
    DeleteItem("All");
    ExpectEmptyState();
    // After "All", adding works again and the new stage goes into slot 0.
    AddLowPass(70);
    EXPECT_EQ(editor_.Stages().Count(), 1);
    EXPECT_EQ(editor_.Stages().Slot(0).lowPassOmega, 70);
}

TEST_F(FilterEditorTest, AfterDeletingFromAFullSetStagesCanBeAddedAgain) {
    for (int k = 1; k <= 8; ++k) AddLowPass(50.0 * k);
    // Deleting one stage from a full set frees a slot and re-enables the add radio.
    DeleteItem("3");
    EXPECT_TRUE(editor_.Enabled().addRadio);
    FilterEditorValues v = editor_.Values();
    v.mode = FilterMode::Add;
    // The full set left the editor in change mode, so add mode must be chosen before the notch
    // goes into the freed slot 7; the stages after stage 3 moved down, so slot 2 now holds the
    // former fourth stage at 200 Hz.
    EXPECT_FALSE(editor_.OnAddModeChosen(v));
    AddNotch(444);
    EXPECT_EQ(editor_.Stages().Count(), 8);
    EXPECT_EQ(editor_.Stages().Slot(7).notchOmega, 444);
    EXPECT_EQ(editor_.Stages().Slot(2).lowPassOmega, 200);
}

TEST_F(FilterEditorTest, TheParameterEditsFollowTypeModeAndStage) {
    AddNotch(120, 0.02, 0.4);
    AddLowPass(250, 0.3);
    FilterEditorValues v = editor_.Values();
    v.type = FilterType::LowPass;
    // Choosing a type in add mode loads that type's initial values (low-pass 100 and 0.7, notch
    // 100, 0.05 and 0.5), not the last stage's, and disables the zn2 edit for a low-pass.
    EXPECT_FALSE(editor_.OnTypeChosen(v));
    EXPECT_EQ(editor_.Values(), (FilterEditorValues{FilterType::LowPass, 100, 0.7, 0, FilterMode::Add}));
    EXPECT_FALSE(editor_.Enabled().zn2Edit);
    v = editor_.Values();
    v.type = FilterType::Notch;
    EXPECT_FALSE(editor_.OnTypeChosen(v));
    EXPECT_EQ(editor_.Values(), (FilterEditorValues{FilterType::Notch, 100, 0.05, 0.5, FilterMode::Add}));
    EXPECT_TRUE(editor_.Enabled().zn2Edit);

    v = editor_.Values();
    v.mode = FilterMode::Change;
    // Entering change mode loads the selected stage, index 0, into the values.
    EXPECT_FALSE(editor_.OnChangeModeChosen(v));  // stage 1 is selected
    EXPECT_TRUE(editor_.Enabled().changeList);
    EXPECT_EQ(editor_.Values(), (FilterEditorValues{FilterType::Notch, 120, 0.02, 0.4, FilterMode::Change}));
    // Selecting index 1 loads that stage's low-pass parameters with zn2 at 0.
    EXPECT_FALSE(editor_.OnChangeSelection(editor_.Values(), 1));
    EXPECT_EQ(editor_.Values(), (FilterEditorValues{FilterType::LowPass, 250, 0.3, 0, FilterMode::Change}));
    EXPECT_FALSE(editor_.Enabled().zn2Edit);
    // The notch parameters of a low-pass stage are the initial ones.
    v = editor_.Values();
    v.type = FilterType::Notch;
    EXPECT_FALSE(editor_.OnTypeChosen(v));
    EXPECT_EQ(editor_.Values(), (FilterEditorValues{FilterType::Notch, 100, 0.05, 0.5, FilterMode::Change}));
}

TEST_F(FilterEditorTest, ChangeModeSetsTheSelectedStageOnly) {
    AddNotch(100);
    AddLowPass(200);
    FilterEditorValues v = editor_.Values();
    v.mode = FilterMode::Change;
    EXPECT_FALSE(editor_.OnChangeModeChosen(v));
    EXPECT_FALSE(editor_.OnChangeSelection(editor_.Values(), 1));
    v = editor_.Values();
    v.omega = 180;
    // In change mode OnSet rewrites only the selected slot 1; slot 0 and the count are untouched.
    EXPECT_FALSE(editor_.OnSet(v));
    EXPECT_EQ(editor_.Stages().Count(), 2);
    EXPECT_EQ(editor_.Stages().Slot(1).lowPassOmega, 180);
    EXPECT_EQ(editor_.Stages().Slot(0).notchOmega, 100);
}

TEST_F(FilterEditorTest, ChangeModeWithoutASelectionTouchesNoStage) {
    AddNotch(100);
    FilterEditorValues v = editor_.Values();
    v.mode = FilterMode::Change;
    EXPECT_FALSE(editor_.OnChangeModeChosen(v));
    // -1 means no selection, so the following OnSet neither changes slot 0 nor adds a stage.
    EXPECT_FALSE(editor_.OnChangeSelection(editor_.Values(), -1));
    v = editor_.Values();
    v.omega = 400;
    EXPECT_FALSE(editor_.OnSet(v));
    EXPECT_EQ(editor_.Stages().Slot(0).notchOmega, 100);
    EXPECT_EQ(editor_.Stages().Count(), 1);
}

TEST_F(FilterEditorTest, ARefusedFrequencyKeepsThePreviousValue) {
    FilterEditorValues v = editor_.Values();
    v.type = FilterType::LowPass;
    v.omega = 2000;
    v.zn1 = 0.3;
    // Fields are taken in order until one is refused; the refusal's controlId identifies the
    // rejected edit.
    const auto refused = editor_.OnSet(v);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->controlId, 1035);
    const FilterStage& s = editor_.Stages().Slot(0);
    EXPECT_EQ(s.type, FilterType::LowPass);  // taken before the refused field
    EXPECT_EQ(s.lowPassOmega, 100);
    EXPECT_EQ(s.lowPassZn, 0.05);  // the field after it was not taken either
}

TEST_F(FilterEditorTest, TheCascadeShowsTheStagesAndGreysTheRest) {
    // 100.4 is entered to show that the omega cell displays "100".
    AddNotch(100.4, 0.05, 0.5);
    AddLowPass(300, 0.7);
    // Stage 0 is switched off: its applied box is cleared but stays enabled.
    editor_.OnAppliedToggled(0, false);
    const CascadeDisplay d = editor_.Cascade();
    EXPECT_EQ(d[0].type.text, "Notch");
    EXPECT_EQ(d[0].omega.text, "100");
    EXPECT_EQ(d[0].zn1.text, "0.05");
    EXPECT_EQ(d[0].zn2.text, "0.5");
    EXPECT_EQ(d[0].zn2.colour, CellColour::White);
    EXPECT_FALSE(d[0].applied);
    EXPECT_TRUE(d[0].appliedEnabled);
    EXPECT_EQ(d[1].type.text, "LPF");
    EXPECT_EQ(d[1].zn1.text, "0.7");
    EXPECT_EQ(d[1].zn2.text, "");
    // A low-pass has no zn2, so that cell is blank and greyed; unused slot 2 is greyed with no
    // applied box at all.
    EXPECT_EQ(d[1].zn2.colour, CellColour::ButtonFace);
    EXPECT_TRUE(d[1].applied);
    EXPECT_EQ(d[2].type.text, "");
    EXPECT_EQ(d[2].omega.colour, CellColour::ButtonFace);
    EXPECT_FALSE(d[2].applied || d[2].appliedEnabled);
    // With stage 0 off, the totals equal stage 1's response.
    EXPECT_EQ(grid_.totalGainDb, editor_.Stages().Slot(1).gainDb);
}

}  // namespace
}  // namespace kestrin
