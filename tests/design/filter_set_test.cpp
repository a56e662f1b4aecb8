/*
 * Tests FilterSet, the eight slots of filter stages, each with its coefficients, on/off flag and
 * per-point gain and phase. Sum adds the applied stages into a FilterGrid's totals, and
 * RecomputeAll re-evaluates stages and totals on a new grid. The fixture grows the set by raising
 * the count and then setting the new slot. It also covers the coefficient text built from the set
 * and saved into the graph folder that GraphFolderTest makes.
 */
#include "design/filter_set.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "design/frequency_grid.h"
#include "design_test_support.h"

namespace kestrin {
namespace {

// The design values are given to five decimals.
constexpr double kFiveDecimals = 1e-5;

class FilterSetTest : public ::testing::Test {
protected:
    // 105 Hz sits just above the 100 Hz low-pass corner, where one stage's phase has passed -90.
    void SetUp() override { grid_.Refill({10.0f, 100.0f, 105.0f, 300.0f}); }
    void Add(FilterType type, double wn, double zn1, double zn2 = 0) {
        const int k = set_.Count();
        set_.SetCount(k + 1);
        set_.SetStage(k, true, type, wn, zn1, zn2, grid_.frequency);
    }
    FilterGrid grid_;
    FilterSet set_;
};

TEST_F(FilterSetTest, TwoLowPassPhasesBeyondMinus180WrapIntoRange) {
    Add(FilterType::LowPass, 100, 0.7);
    Add(FilterType::LowPass, 100, 0.7);
    set_.Sum(grid_);
    const float stage = set_.Slot(0).phaseDeg[2];  // 105 Hz: just beyond -90
    ASSERT_LT(stage, -90.0f);
    // Each stage is below -90, so their sum is below -180 and wraps by +360 (two -95 stages give
    // -190, shown as 170); the gains simply add.
    EXPECT_FLOAT_EQ(grid_.totalPhaseDeg[2], 2 * stage + 360);
    EXPECT_FLOAT_EQ(grid_.totalGainDb[2], 2 * set_.Slot(0).gainDb[2]);
}

TEST_F(FilterSetTest, AStageSwitchedOffKeepsItsResponseButAddsNothing) {
    Add(FilterType::Notch, 100, 0.05, 0.5);
    Add(FilterType::LowPass, 300, 0.7);
    set_.SetApplied(0, false);
    set_.Sum(grid_);
    EXPECT_NEAR(set_.Slot(0).gainDb[1], -20.0, 1e-3);
    // The same b0 appears, rounded, in the NF row of the coefficient file test below.
    EXPECT_NEAR(set_.Slot(0).biquad.b0, 0.79558, kFiveDecimals);
    EXPECT_EQ(grid_.totalGainDb, set_.Slot(1).gainDb);
    EXPECT_EQ(grid_.totalPhaseDeg, set_.Slot(1).phaseDeg);
    set_.SetApplied(1, false);
    set_.Sum(grid_);
    // With no stage applied, the totals are zeros, one for each of the four points.
    EXPECT_EQ(grid_.totalGainDb, std::vector<float>(4, 0.0f));
    EXPECT_EQ(grid_.totalPhaseDeg, std::vector<float>(4, 0.0f));
}

TEST_F(FilterSetTest, SettingOneTypeResetsTheOtherTypesParameters) {
    Add(FilterType::LowPass, 250, 0.3);
    // Setting a notch resets the low-pass pair to its initial 100 and 0.7, and setting a low-pass
    // resets the notch triple; the false applied flag is stored too.
    set_.SetStage(0, true, FilterType::Notch, 80, 0.1, 0.4, grid_.frequency);
    const FilterStage& s = set_.Slot(0);
    EXPECT_EQ(s.lowPassOmega, 100.0);
    EXPECT_EQ(s.lowPassZn, 0.7);
    set_.SetStage(0, false, FilterType::LowPass, 60, 0.9, 123, grid_.frequency);
    EXPECT_EQ(s.notchOmega, 100.0);
    EXPECT_EQ(s.notchZn1, 0.05);
    EXPECT_EQ(s.notchZn2, 0.5);
    EXPECT_EQ(s.lowPassZn, 0.9);
    EXPECT_FALSE(s.applied);
}

TEST_F(FilterSetTest, ASlotBeyondTheEighthIsIgnored) {
    // Indices 8 and -1 fall outside slots 0 to 7, so every slot keeps an empty response.
    set_.SetStage(8, true, FilterType::LowPass, 60, 0.9, 0, grid_.frequency);
    set_.SetStage(-1, true, FilterType::LowPass, 60, 0.9, 0, grid_.frequency);
    for (int k = 0; k < kFilterSlots; ++k) EXPECT_TRUE(set_.Slot(k).gainDb.empty());
}

TEST_F(FilterSetTest, RecomputeAllFollowsANewGrid) {
    Add(FilterType::Notch, 100, 0.05, 0.5);
    Add(FilterType::LowPass, 200, 0.5);
    // 50 points from 1 to 900; stage 1 must then match a stage built fresh on that grid, and the
    // totals must have 50 entries.
    grid_.Refill(SpecifiedGrid(1, 900, 50));
    set_.RecomputeAll(grid_);
    FilterSet fresh;
    fresh.SetCount(1);
    fresh.SetStage(0, true, FilterType::LowPass, 200, 0.5, 0, grid_.frequency);
    EXPECT_EQ(set_.Slot(1).gainDb, fresh.Slot(0).gainDb);
    ASSERT_EQ(grid_.totalGainDb.size(), 50u);
    EXPECT_FLOAT_EQ(grid_.totalGainDb[20], set_.Slot(0).gainDb[20] + set_.Slot(1).gainDb[20]);
}

TEST_F(FilterSetTest, RemovingAStageMovesTheLaterOnesDownWithAllTheirFields) {
    Add(FilterType::Notch, 100, 0.05, 0.5);
    Add(FilterType::LowPass, 200, 0.5);
    Add(FilterType::Notch, 300, 0.1, 0.7);
    set_.SetApplied(2, false);
    const FilterStage third = set_.Slot(2);
    // Slot 2 moves to slot 1 with its type, parameters, coefficients, response and off flag, and
    // the count drops to 2.
    set_.RemoveStage(1);
    EXPECT_EQ(set_.Count(), 2);
    const FilterStage& moved = set_.Slot(1);
    EXPECT_EQ(moved.type, FilterType::Notch);
    EXPECT_EQ(moved.notchOmega, 300);
    EXPECT_EQ(moved.notchZn2, 0.7);
    EXPECT_EQ(moved.biquad.b0, third.biquad.b0);
    EXPECT_EQ(moved.gainDb, third.gainDb);
    EXPECT_FALSE(moved.applied);
}

TEST_F(FilterSetTest, CoefficientFileListsEverySlotWithLfLineEnds) {
    Add(FilterType::Notch, 100, 0.05, 0.5);
    Add(FilterType::LowPass, 100, 0.7);
    const std::string text = FormatCoefficientFile(set_);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.rfind("# type\t-a2\t\tb2\t\t-a1\t\tb1\t\tb0\n", 0), 0u);
    EXPECT_NE(text.find("\n1 NF\t-0.545723\t0.750148\t1.250517\t-1.250517\t0.795575\n"), std::string::npos) << text;
    // In the low-pass row b0 = b2 and b1 = 2·b0 (2 × 0.067655 ≈ 0.135310).
    EXPECT_NE(text.find("\n2 LPF\t-0.416983\t0.067655\t1.146363\t0.135310\t0.067655\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n3 ----\t0.000000\t0.000000\t0.000000\t0.000000\t0.000000\n"), std::string::npos);
    // Nine newlines: the header plus one row for each of the eight slots, empty slots printing
    // "----" with zeros.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9);
}

class CoefficientFileTest : public test::GraphFolderTest {};

TEST_F(CoefficientFileTest, SavingShowsTheNoticeAndAFolderThatIsMissingShowsNothing) {
    FilterSet set;
    const auto notice = SaveCoefficientFile(File("iir.txt"), set);
    ASSERT_TRUE(notice);
    // The notice names a fixed relative path, not the temporary folder the file was actually
    // written to.
    EXPECT_EQ(notice->text, "..\\graph\\iir.txtに保存しました");
    EXPECT_EQ(notice->caption, "ﾊﾟﾗﾒﾀの保存");
    EXPECT_EQ(notice->icon, NoticeIcon::Information);
    EXPECT_EQ(Read("iir.txt"), FormatCoefficientFile(set));
    // Saving into a folder that does not exist yields no notice.
    EXPECT_FALSE(SaveCoefficientFile(graph_ / "missing" / "iir.txt", set));
}

}  // namespace
}  // namespace kestrin
