/*
 * Tests the response helpers. PidBiquad turns PID gains into incremental coefficients,
 * EvaluateResponse gives gain and phase on grid phasors, and DelayPhase gives a delay's phase
 * wrapped into ±180. ComputeDesignCurves builds seven gain and seven phase series from the plant,
 * the PID, the filter totals and the delays, according to the check boxes. FillDesignCharts then
 * writes those series into the gain and phase chart models, one row per grid point.
 */
#include "design/frequency_response.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrin {
namespace {


TEST(PidResponse, TheDialogDefaultsGiveTheIncrementalCoefficients) {
    // With P 2, I 0.1 and D 32: b0 = P+I+D = 34.1, b1 = -(P+2D) = -66, b2 = D = 32, and a1 = -1
    // puts the integrator pole at z = 1.
    const Biquad q = PidBiquad(2, 0.1, 32);
    EXPECT_EQ(q.b0, 34.1f);
    EXPECT_EQ(q.b1, -66.0f);
    EXPECT_EQ(q.b2, 32.0f);
    EXPECT_EQ(q.a1, -1.0f);
}

TEST(PidResponse, AUnitProportionalGainIsFlat) {
    const std::vector<float> grid = {1, 7.5f, 100, 333, 900};
    std::vector<float> gain(grid.size()), phase(grid.size());
    EvaluateResponse(PidBiquad(1, 0, 0), MakeGridPhasors(grid), gain, phase);
    for (size_t i = 0; i < grid.size(); ++i) {
        EXPECT_NEAR(gain[i], 0.0, 1e-6) << grid[i];
        EXPECT_NEAR(phase[i], 0.0, 1e-6) << grid[i];
    }
}

TEST(DelayPhase, MinusThreeSixtyTimesFrequencyTimesDelayInRange) {
    struct Case { float f; double tau, phase; };
    // -360·f·τ wrapped into range: 1000 Hz × 0.22 ms gives -79.2; 3000 Hz gives -237.6 + 360 =
    // 122.4; 250 Hz × 4 ms gives -360, which wraps to 0.
    for (const Case& c : {Case{1000, 0.00022, -79.2}, Case{10, 0.00022, -0.792}, Case{3000, 0.00022, 122.4},
                          Case{100, 0, 0}, Case{250, 0.004, 0}}) {
        EXPECT_NEAR(DelayPhase(c.f, c.tau), c.phase, 1e-3) << c.f;
    }
    EXPECT_NEAR(std::abs(DelayPhase(500, 0.001)), 180, 1e-3);  // half a turn: either end of the range
}

class DesignCurvesTest : public ::testing::Test {
protected:
    void SetUp() override {
        values_.p = 1, values_.i = 0, values_.d = 0;  // a flat PID: the plant shows through
        values_.pidDelay = values_.iirDelay = 0;
        filters_.Refill(frequency_);
        // The totals are set directly, without stages, so the expected sums are easy to trace.
        filters_.totalGainDb = {-1, -2, -3};
        filters_.totalPhaseDeg = {-10, -20, -30};
    }
    void Compute(const FilterGrid* filters) {
        // The plant is passed as frequency, gain and phase; a null filter pointer stands for the
        // filter dialog never having been opened.
        ComputeDesignCurves(values_, {frequency_, plantGain_, plantPhase_}, filters, curves_);
    }
    std::vector<float> frequency_ = {10, 100, 400};
    std::vector<float> plantGain_ = {20, 0, -20};
    std::vector<float> plantPhase_ = {-100, 180, -170};
    PidDesignValues values_;
    FilterGrid filters_;
    DesignCurves curves_;
};

TEST_F(DesignCurvesTest, ThePredictionSumsPlantPidAndFiltersAndShows180AsMinus180) {
    values_.drawPredicted = true;
    Compute(&filters_);
    // 20 dB plant + 0 dB flat PID + -1 dB filter = 19; phase -100 - 10 = -110.
    EXPECT_FLOAT_EQ(curves_.gain[0][0], 19);
    EXPECT_FLOAT_EQ(curves_.phase[0][0], -110);
    EXPECT_FLOAT_EQ(curves_.phase[0][1], 160);  // 180 - 20
    EXPECT_FLOAT_EQ(curves_.phase[0][2], 160);  // -200 + 360
    filters_.totalPhaseDeg = {0, 0, 0};
    Compute(&filters_);
    // 180 + 0 lands on the boundary and is shown as -180, not +180.
    EXPECT_EQ(curves_.phase[0][1], -180.0f);
}

TEST_F(DesignCurvesTest, WithoutTheFilterDialogThePredictionIsPlantAndPidOnly) {
    values_.drawPredicted = values_.useFilters = true;
    values_.iirDelay = 0.00022;
    Compute(nullptr);
    EXPECT_FLOAT_EQ(curves_.gain[0][2], -20);
    EXPECT_FLOAT_EQ(curves_.phase[0][2], -170);
    // Series index 1 still carries the IIR delay's phase with zero gain, even though there are no
    // filter totals.
    EXPECT_NEAR(curves_.phase[1][2], DelayPhase(400, 0.00022), 1e-4);  // the IIR delay alone
    EXPECT_EQ(curves_.gain[1][2], 0.0f);
}

TEST_F(DesignCurvesTest, EachSeriesFollowsItsCheckBox) {
    struct Case {
        bool pid, filters, plant, predicted, specified;
        std::array<bool, 7> gainSet, phaseSet;  // non-zero series on the point at 10 Hz
    };
    const Case cases[] = {
        {false, false, false, false, false, {}, {}},
        {true, false, false, false, false, {0, 0, 1, 0, 0, 0, 0}, {0, 0, 1, 1, 0, 0, 0}},
        {false, true, false, false, false, {0, 1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 1, 0}},
        {false, false, true, true, false, {1, 0, 0, 0, 1, 0, 0}, {1, 0, 0, 0, 1, 0, 0}},
        {true, true, true, true, true, {0, 1, 1, 0, 0, 0, 0}, {0, 1, 1, 1, 0, 1, 0}},
    };
    // P 3 and a PID delay make the PID's gain and phase non-zero at 10 Hz, so the PID check box
    // visibly matters.
    values_.p = 3;  // a PID gain that is not 0 dB
    values_.pidDelay = 0.0001;
    for (const Case& c : cases) {
        values_.drawPid = c.pid, values_.useFilters = c.filters, values_.drawPlant = c.plant;
        // In the last case the specified grid leaves series 0 and 4 at zero even with the plant
        // and prediction boxes checked.
        values_.drawPredicted = c.predicted, values_.specifiedGrid = c.specified;
        Compute(&filters_);
        for (int s = 0; s < kCharacteristicSeries; ++s) {
            EXPECT_EQ(curves_.gain[s][0] != 0, c.gainSet[s]) << "gain series " << s + 1;
            EXPECT_EQ(curves_.phase[s][0] != 0, c.phaseSet[s]) << "phase series " << s + 1;
        }
    }
}

TEST_F(DesignCurvesTest, ChartsGetOneRowPerPointAndTheMeasuredLoopAsFarAsItGoes) {
    values_.drawMeasured = true;
    Compute(&filters_);
    // The measured loop has only two points against three grid points.
    Characteristic measured{{10, 100}, {5, 6}, {-50, -60}, 2};
    ChartModel gain(kGainChartTitle), phase(kPhaseChartTitle);
    FillDesignCharts(curves_, values_, &measured, gain, phase);
    EXPECT_EQ(gain.Rows(), 3);
    EXPECT_EQ(gain.Series(), 7);
    EXPECT_EQ(gain.XTitle(), "周波数");
    EXPECT_EQ(gain.YTitle(), "振幅特性");
    EXPECT_EQ(phase.YTitle(), "位相特性");
    EXPECT_TRUE(gain.LogarithmicX());
    EXPECT_FALSE(gain.ValueRange());
    ASSERT_TRUE(phase.ValueRange());
    EXPECT_EQ(phase.ValueRange()->minimum, -180);
    EXPECT_EQ(phase.ValueRange()->maximum, 180);
    EXPECT_EQ(phase.ValueRange()->minorDivisions, 2);
    EXPECT_EQ(phase.ValueRange()->majorDivisions, 6);
    // Rows and series are 1-based: row 2 is the second point and series 7 is the measured loop, at
    // -60.
    EXPECT_EQ(phase.Point(2, 7)->y, -60);
    EXPECT_FALSE(phase.Point(3, 7));  // past the measured points
    EXPECT_EQ(gain.Point(3, 1)->x, 400);

    values_.drawMeasured = false;
    FillDesignCharts(curves_, values_, &measured, gain, phase);
    // With the box off, the measured series gets zeros where it had points and also past them.
    EXPECT_EQ(gain.Point(2, 7)->y, 0);
    EXPECT_EQ(gain.Point(3, 7)->y, 0);
}

}  // namespace
}  // namespace kestrin
