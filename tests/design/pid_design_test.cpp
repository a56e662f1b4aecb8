/*
 * Tests PidDesign, which holds the dialog's entered values for one graph folder. It loads and
 * saves the parameter file with its filter stages and creates the filter editor once the filter
 * box is checked. It also computes the charts and stability margins from the plant and open-loop
 * files in that folder. SetUp writes a three-point plant, and the base fixture's constructor has
 * already made the folder by the time design_ is built. Actions return refused fields, an optional
 * notice and, for a load, a message naming the bad line.
 */
#include "design/pid_design.h"

#include <gtest/gtest.h>

#include "design/frequency_grid.h"
#include "design_test_support.h"

namespace kestrin {
namespace {

class PidDesignTest : public test::GraphFolderTest {
protected:
    // Plant at 10, 100 and 300 Hz; WritePlant writes 3 into the count line.
    void SetUp() override { WritePlant({10, 100, 300}, {20, 0, -20}, {-100, -150, -170}); }
    PidDesignValues Entered() const { return design_.Values(); }
    // Loads graph/param.txt, which must be taken without a refusal or a notice.
    void ExpectLoaded() {
        const DesignActionResult loaded = design_.Load(Entered(), File("param.txt"));
        EXPECT_TRUE(loaded.refused.empty());
        EXPECT_FALSE(loaded.notice);
    }
    // Requires OpenFilters first: Filters() is null until the filter box has been checked.
    void AddStage(FilterType type, double wn, double zn1, double zn2) {
        FilterEditorValues v = design_.Filters()->Values();
        v.type = type, v.omega = wn, v.zn1 = zn1, v.zn2 = zn2;
        EXPECT_FALSE(design_.Filters()->OnSet(v));
    }
    void OpenFilters() {
        PidDesignValues v = Entered();
        v.useFilters = true;
        // Checking the filter box creates the filter editor; false means nothing was refused.
        EXPECT_FALSE(design_.OnFilterBoxChanged(v));
    }

    // graph_ comes from the base class, which is constructed before this member.
    PidDesign design_{graph_};
};

TEST_F(PidDesignTest, SaveAndLoadRoundTripTwoStages) {
    OpenFilters();
    AddStage(FilterType::Notch, 100, 0.05, 0.5);
    AddStage(FilterType::LowPass, 300, 0.7, 0);
    PidDesignValues v = Entered();
    v.p = 4.5;
    const auto saved = design_.Save(v, File("param.txt"));
    ASSERT_TRUE(saved.notice);
    EXPECT_EQ(saved.notice->text, "ﾊﾟﾗﾒｰﾀﾌｧｲﾙ..\\graph\\param.txtに保存しました");
    EXPECT_EQ(saved.notice->caption, "ﾊﾟﾗﾒｰﾀの保存");
    // Stage rows are tab-separated with CR LF, and the empty slot 3 has a blank type and zeros.
    EXPECT_NE(Read("param.txt").find("\r\n1\tNF\t100\t0.05\t0.5\r\n2\tLPF\t300\t0.7\t0\r\n3\t\t0\t0\t0\r\n"),
              std::string::npos);

    // A fresh design loads the file, creates the filter editor hidden, and evaluates the stages on
    // the plant's three points.
    PidDesign fresh(graph_);
    const auto loaded = fresh.Load(fresh.Values(), File("param.txt"));
    EXPECT_FALSE(loaded.notice);
    EXPECT_TRUE(loaded.refused.empty());
    EXPECT_EQ(fresh.Values().p, 4.5);
    ASSERT_NE(fresh.Filters(), nullptr);
    EXPECT_FALSE(fresh.FiltersVisible());
    const FilterSet& stages = fresh.Filters()->Stages();
    ASSERT_EQ(stages.Count(), 2);
    EXPECT_EQ(stages.Slot(0).type, FilterType::Notch);
    EXPECT_EQ(stages.Slot(1).lowPassOmega, 300);
    EXPECT_TRUE(stages.Slot(0).applied && stages.Slot(1).applied);
    EXPECT_EQ(stages.Slot(0).gainDb.size(), 3u);  // evaluated on the plant grid
    // The total at 100 Hz is the sum of both stages' gains there.
    EXPECT_NEAR(fresh.FilterTotals().totalGainDb[1], stages.Slot(0).gainDb[1] + stages.Slot(1).gainDb[1], 1e-5);
}

TEST_F(PidDesignTest, LoadingReplacesTheStagesWhateverTheFilterDialogShowed) {
    OpenFilters();
    // Eight stages leave the editor full and in change mode; the load must still replace them.
    for (int k = 0; k < 8; ++k) AddStage(FilterType::LowPass, 100 + k, 0.7, 0);  // now in change mode
    // The notch frequency -5 is expected to load as 1.0, and the row with an empty type is not
    // loaded as a stage.
    Write("param.txt", "P\t3\r\n1\tNF\t-5\t0.05\t0.5\r\n2\tLPF\t250\t0.3\t0\r\n3\t\t0\t0\t0\r\n");
    ExpectLoaded();
    const FilterEditor& f = *design_.Filters();
    ASSERT_EQ(f.Stages().Count(), 2);
    EXPECT_EQ(f.Stages().Slot(0).notchOmega, 1.0);
    EXPECT_EQ(f.Stages().Slot(1).lowPassOmega, 250);
    EXPECT_EQ(f.ChangeItems(), (std::vector<std::string>{"1", "2"}));
    EXPECT_TRUE(f.Enabled().addRadio);
    // A file of empty-type rows only leaves no stages.
    Write("param.txt", "1\t\t0\t0\t0\r\n2\t\t0\t0\t0\r\n");
    ExpectLoaded();
    EXPECT_EQ(design_.Filters()->Stages().Count(), 0);
}

TEST_F(PidDesignTest, AMissingFileIsReportedAndChangesNothing) {
    const auto loaded = design_.Load(Entered(), File("param.txt"));
    ASSERT_TRUE(loaded.notice);
    EXPECT_EQ(loaded.notice->text, "ﾊﾟﾗﾒｰﾀﾌｧｲﾙが存在しません");
    EXPECT_EQ(loaded.notice->caption, "ﾊﾟﾗﾒｰﾀの読込み");
    // A failed load creates no editor and keeps the default values.
    EXPECT_EQ(design_.Filters(), nullptr);
    EXPECT_EQ(design_.Values(), PidDesignValues{});
    // Saving into a missing folder yields no notice.
    EXPECT_FALSE(design_.Save(Entered(), graph_ / "missing" / "param.txt").notice);
}

TEST_F(PidDesignTest, ARefusedFileIsReportedAtItsLineAndChangesNothing) {
    OpenFilters();
    AddStage(FilterType::Notch, 200, 0.1, 0.5);
    Write("param.txt", "P\t3\r\nD\t3x2\r\n1\tLPF\t300\t0.7\t0\r\n");
    const PidDesignValues before = design_.Values();
    const auto loaded = design_.Load(Entered(), File("param.txt"));
    ASSERT_TRUE(loaded.badFile);
    // The message has the form path:line: name "value": reason, and the notice text contains it.
    EXPECT_EQ(*loaded.badFile, File("param.txt").string() + ":2: D \"3x2\": not a finite number");
    ASSERT_TRUE(loaded.notice);
    EXPECT_EQ(loaded.notice->caption, "ﾊﾟﾗﾒｰﾀの読込み");
    EXPECT_NE(loaded.notice->text.find(*loaded.badFile), std::string::npos);
    EXPECT_EQ(design_.Values(), before);
    ASSERT_EQ(design_.Filters()->Stages().Count(), 1);
    EXPECT_EQ(design_.Filters()->Stages().Slot(0).notchOmega, 200);
}

TEST_F(PidDesignTest, LoadedGridSettingsMarkTheGridEditedUntilTheNextShow) {
    Write("param.txt", "P\t2\r\n");
    ExpectLoaded();
    EXPECT_FALSE(design_.GridEdited());
    Write("param.txt", "Div\t50\r\n");
    ExpectLoaded();
    // A grid setting in the file (Div) marks the grid edited until ShowCharacteristics clears the
    // mark.
    EXPECT_TRUE(design_.GridEdited());
    design_.ShowCharacteristics();
    EXPECT_FALSE(design_.GridEdited());
}

TEST_F(PidDesignTest, TheGridModeBoxSwitchesWhichControlsAreEnabled) {
    PidDesignValues v = Entered();
    v.specifiedGrid = true;
    v.drawPlant = v.drawPredicted = true;
    // The specified grid enables the grid edits and disables the plant and prediction boxes,
    // whatever their checked state.
    EXPECT_FALSE(design_.OnGridModeChanged(v));
    EXPECT_TRUE(design_.Enabled().gridEdits);
    EXPECT_FALSE(design_.Enabled().plantBox || design_.Enabled().predictedBox);
    v.specifiedGrid = false;
    EXPECT_FALSE(design_.OnGridModeChanged(v));
    EXPECT_FALSE(design_.Enabled().gridEdits);
    EXPECT_TRUE(design_.Enabled().plantBox && design_.Enabled().predictedBox);
}

TEST_F(PidDesignTest, SwitchingToTheSpecifiedGridReevaluatesTheStages) {
    OpenFilters();
    AddStage(FilterType::Notch, 100, 0.05, 0.5);
    PidDesignValues v = Entered();
    v.specifiedGrid = true;
    v.division = 40;
    // 40 divisions between 1 and 900 Hz; the stage is re-evaluated on those 40 points.
    EXPECT_FALSE(design_.OnGridModeChanged(v));
    EXPECT_EQ(design_.FilterTotals().frequency, SpecifiedGrid(1, 900, 40));
    EXPECT_EQ(design_.Filters()->Stages().Slot(0).gainDb.size(), 40u);
}

TEST_F(PidDesignTest, ShowPredictsTheOpenLoopOnTheMeasuredGrid) {
    OpenFilters();
    AddStage(FilterType::Notch, 100, 0.05, 0.5);
    PidDesignValues v = Entered();
    v.drawPredicted = v.drawPlant = true;
    EXPECT_FALSE(design_.OnShow(v));
    const ChartModel& gain = design_.GainChart();
    EXPECT_EQ(gain.Title(), kGainChartTitle);
    ASSERT_EQ(gain.Rows(), 3);
    // The prediction holds the PID even while its own curve is not drawn.
    const float grid[] = {100};
    float pidGain = 0, pidPhase = 0;
    // The default PID values are 2, 0.1 and 32, as the live-update test below also relies on for
    // P.
    EvaluateResponse(PidBiquad(2, 0.1, 32), MakeGridPhasors(grid), std::span(&pidGain, 1), std::span(&pidPhase, 1));
    // Row 2 is 100 Hz, where the plant is 0 dB, so the prediction there is PID gain plus filter
    // total.
    EXPECT_NEAR(gain.Point(2, 1)->y, 0 + pidGain + design_.FilterTotals().totalGainDb[1], 1e-4);
    EXPECT_EQ(gain.Point(2, 3)->y, 0);
    EXPECT_EQ(gain.Point(2, 5)->y, 0);
    // Series 5 carries the plant: 0 dB at 100 Hz, -20 dB at 300 Hz, and phase -100 at 10 Hz.
    EXPECT_EQ(gain.Point(3, 5)->y, -20);
    EXPECT_EQ(design_.PhaseChart().Point(1, 5)->y, -100);
}

TEST_F(PidDesignTest, APlantMeasuredWhileOpenMovesTheStagesToTheNewGrid) {
    OpenFilters();
    AddStage(FilterType::LowPass, 200, 0.7, 0);
    // The plant is rewritten after the filter dialog opened; OnShow must read the four new points
    // and re-evaluate the stage on them.
    WritePlant({5, 50, 150, 500}, {0, 0, 0, 0}, {0, 0, 0, 0});
    PidDesignValues v = Entered();
    v.drawPredicted = true;
    EXPECT_FALSE(design_.OnShow(v));
    EXPECT_EQ(design_.FilterTotals().frequency, (std::vector<float>{5, 50, 150, 500}));
    FilterSet fresh;
    fresh.SetCount(1);
    fresh.SetStage(0, true, FilterType::LowPass, 200, 0.7, 0, design_.FilterTotals().frequency);
    EXPECT_EQ(design_.FilterTotals().totalGainDb, fresh.Slot(0).gainDb);
    EXPECT_EQ(design_.GainChart().Rows(), 4);
}

TEST_F(PidDesignTest, WithoutAPlantPhaseFileNothingIsDrawn) {
    // Without the phase half of the plant pair, the charts get no rows.
    std::filesystem::remove(File("plant_phase.txt"));
    design_.ShowCharacteristics();
    EXPECT_EQ(design_.GainChart().Rows(), 0);
}

TEST_F(PidDesignTest, TheMeasuredOpenLoopNeverGoesPastTheGrid) {
    // The open loop has five points but the plant grid only three.
    WriteCharacteristic("open_gain.txt", "open_phase.txt", 5, {10, 100, 300, 500, 900}, {1, 2, 3, 4, 5},
                        {-1, -2, -3, -4, -5});
    PidDesignValues v = Entered();
    v.drawMeasured = true;
    EXPECT_FALSE(design_.OnShow(v));
    EXPECT_EQ(design_.PhaseChart().Rows(), 3);
    // Row 3, series 7 is the measured value at 300 Hz, -3.
    EXPECT_EQ(design_.PhaseChart().Point(3, 7)->y, -3);
}

TEST_F(PidDesignTest, TheSpecifiedGridLeavesPlantAndPredictionAtZero) {
    PidDesignValues v = Entered();
    v.specifiedGrid = v.drawPlant = v.drawPredicted = v.drawPid = true;
    v.division = 20;
    EXPECT_FALSE(design_.OnShow(v));
    const ChartModel& gain = design_.GainChart();
    ASSERT_EQ(gain.Rows(), 20);
    for (int row = 1; row <= 20; ++row) {
        EXPECT_EQ(gain.Point(row, 1)->y, 0);
        EXPECT_EQ(gain.Point(row, 5)->y, 0);
    }
    // Only the PID series is non-zero; its last row is at 900 Hz, the end of the specified grid.
    EXPECT_NE(gain.Point(20, 3)->y, 0);
    EXPECT_FLOAT_EQ(gain.Point(20, 3)->x, 900);
}

// The live update takes nothing when a value is refused, recomputes otherwise, and reads the
// plant again only once it changed on disk.
TEST_F(PidDesignTest, TheLiveUpdateRefusesNothingPartlyAndFollowsANewPlant) {
    PidDesignValues v = Entered();
    v.drawPredicted = true;
    v.p = 5;
    v.d = -1;  // refused: P must not be taken either
    EXPECT_FALSE(design_.UpdateLive(v));
    // P stays at its default 2 because the refused D blocked the whole update.
    EXPECT_EQ(design_.Values().p, 2);
    v.d = 32;
    ASSERT_TRUE(design_.UpdateLive(v));
    EXPECT_EQ(design_.Values().p, 5);
    ASSERT_EQ(design_.GainChart().Rows(), 3);
    // Row 2 is 100 Hz on the prediction series.
    const double at100 = design_.GainChart().Point(2, 1)->y;

    WritePlant({10, 100, 300, 600}, {30, 10, -10, -20}, {-100, -150, -170, -175});  // 10 dB more at 100 Hz
    ASSERT_TRUE(design_.UpdateLive(v));
    ASSERT_EQ(design_.GainChart().Rows(), 4);
    EXPECT_NEAR(design_.GainChart().Point(2, 1)->y, at100 + 10, 1e-4);
}

// The margins are those of the predicted loop whatever the check boxes draw, and of the measured
// open loop; the charts mark the predicted crossovers only while the prediction is drawn.
TEST_F(PidDesignTest, MarginsOfBothLoopsAndMarksOfTheDrawnPrediction) {
    // With a flat PID the loop crosses 0 dB at 10 Hz, where the phase is -170, giving a margin of
    // 180 - 170 = 10°.
    WritePlant({1, 10, 100, 1000}, {40, 0, -40, -80}, {-170, -170, -170, -170});
    WriteCharacteristic("open_gain.txt", "open_phase.txt", 3, {10, 100, 1000}, {20, -20, -60}, {-90, -135, -200});
    PidDesignValues v = Entered();
    v.p = 1, v.i = 0, v.d = 0, v.pidDelay = 0;
    ASSERT_TRUE(design_.UpdateLive(v));
    const DesignMargins& m = design_.Margins();
    ASSERT_TRUE(m.predicted && m.measured);
    ASSERT_EQ(m.predicted->gainCrossovers.size(), 1u);
    EXPECT_NEAR(m.predicted->gainCrossovers[0].frequency, 10, 1e-3);
    EXPECT_NEAR(m.predicted->gainCrossovers[0].phaseMarginDeg, 10, 1e-3);
    ASSERT_EQ(m.measured->gainCrossovers.size(), 1u);
    // The measured gain falls from 20 dB at 10 Hz to -20 dB at 100 Hz, so 0 dB lies halfway in log
    // f, at 10·√10 ≈ 31.62 Hz.
    EXPECT_NEAR(m.measured->gainCrossovers[0].frequency, std::sqrt(10.0) * 10, 1e-2);  // halfway in log f
    // No marks while the prediction is not drawn, although its margins are computed.
    EXPECT_TRUE(design_.GainChart().Marks().empty());

    v.drawPredicted = true;
    ASSERT_TRUE(design_.UpdateLive(v));
    ASSERT_EQ(design_.GainChart().Marks().size(), 1u);
    EXPECT_EQ(design_.GainChart().Marks()[0].label, "PM 10.0°");
    // The phase mark sits at the predicted loop's -170 at the crossover.
    EXPECT_NEAR(design_.PhaseChart().Marks()[0].y, -170, 1e-3);

    v.specifiedGrid = true;  // no plant on a specified grid: no prediction to judge
    ASSERT_TRUE(design_.UpdateLive(v));
    EXPECT_FALSE(design_.Margins().predicted);
    EXPECT_TRUE(design_.Margins().measured);
}

// A stage that is not stable makes the predicted loop's margins meaningless (its response on the
// grid looks harmless): they are left out and the charts mark nothing, while the stage is named.
// Switched off, it no longer spoils the prediction but is still named.
TEST_F(PidDesignTest, AnUnstableStageLeavesThePredictionWithoutMargins) {
    WritePlant({1, 10, 100, 1000}, {40, 0, -40, -80}, {-170, -170, -170, -170});
    PidDesignValues v = Entered();
    v.p = 1, v.i = 0, v.d = 0, v.pidDelay = 0, v.drawPredicted = true;
    OpenFilters();
    // A 200 Hz notch leaves the prediction valid with no unstable stage.
    AddStage(FilterType::Notch, 200, 0.1, 0.5);
    ASSERT_TRUE(design_.UpdateLive(v));
    EXPECT_TRUE(design_.Margins().predicted);
    EXPECT_FALSE(design_.Margins().predictedInvalid);
    EXPECT_TRUE(design_.Margins().unstableStages.empty());

    // This 800 Hz low-pass is reported unstable; unstableStages holds its 0-based index 1.
    AddStage(FilterType::LowPass, 800, 0.7, 0);
    ASSERT_TRUE(design_.UpdateLive(v));
    EXPECT_FALSE(design_.Margins().predicted);
    EXPECT_TRUE(design_.Margins().predictedInvalid);
    EXPECT_EQ(design_.Margins().unstableStages, std::vector<int>{1});
    EXPECT_TRUE(design_.GainChart().Marks().empty());
    EXPECT_TRUE(design_.PhaseChart().Marks().empty());

    // Switching stage 1 off restores the predicted margins, yet it is still listed as unstable.
    design_.Filters()->OnAppliedToggled(1, false);
    ASSERT_TRUE(design_.UpdateLive(v));
    EXPECT_TRUE(design_.Margins().predicted);
    EXPECT_FALSE(design_.Margins().predictedInvalid);
    EXPECT_EQ(design_.Margins().unstableStages, std::vector<int>{1});
}

}  // namespace
}  // namespace kestrin
