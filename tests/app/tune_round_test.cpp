/*
 * Runs tuning rounds against a fake drive and checks their outcome, their stages and what they
 * leave on the drive. A round saves the design, checks it, measures, tunes, applies and verifies,
 * and each failure tested after the save writes the saved design back. A saved design that sings
 * gets P and D cut before measuring; one that keeps singing is left with the servo off. Prepare
 * and Apply split the round so the caller applies the design.
 */
#include "app/tune_round.h"

#include "tests/app/fake_round_drive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace kestrin {
namespace {

// Each fixture owns a fake drive and a tuner that returns TunedTuning for any targets; tests swap
// either before calling Round.
struct Fixture {
    FakeDrive drive;
    RoundTuner tuner = [](const TuneTargets&) { return TunedTuning(); };
    std::vector<RoundStage> stages;
    std::atomic<int> cancel{0};

    TuneRound Round() {
        RoundOptions o;
        // Repeated reports of one stage collapse into one entry, so stages records the order in
        // which the stages change.
        o.progress = [this](const RoundProgress& p) {
            if (stages.empty() || stages.back() != p.stage) stages.push_back(p.stage);
        };
        // The round reads this same counter, so a test can cancel from inside a fake sweep.
        o.cancel = &cancel;
        return TuneRound(drive, tuner, [] { return SomeLoop(); }, o);
    }
};

TEST(TuneRound, AHealthyDriveEndsRunningTheTunedDesign) {
    Fixture f;
    const RoundResult r = f.Round().Run();
    ASSERT_EQ(r.outcome, RoundOutcome::Tuned) << r.why;
    EXPECT_EQ(f.drive.design, kTuned);
    EXPECT_EQ(r.saved, kFactory);
    EXPECT_EQ(r.measuredWith, kFactory);
    EXPECT_EQ(r.singingHz, 0);
    EXPECT_TRUE(f.drive.servoOn);
    EXPECT_EQ(f.drive.sweeps, 4);  // plant and open loop, before and after
    ASSERT_TRUE(r.before.metrics && r.after.metrics);
    EXPECT_TRUE(r.before.margins && r.after.margins);
    const std::vector<RoundStage> expected{RoundStage::Save,  RoundStage::Check,  RoundStage::Measure, RoundStage::Tune,
                                           RoundStage::Apply, RoundStage::Verify, RoundStage::Done};
    EXPECT_EQ(f.stages, expected);
}

TEST(TuneRound, ASingingDriveIsCalmedByLoweringPAndDThenTuned) {
    Fixture f;
    // P 2 and 1.4 sing, 0.98 does not; the tuned design's notch calms the resonance.
    f.drive.singsWith = [](const DriveDesign& d) { return d.p > 1.2 && !(d == kTuned); };
    const RoundResult r = f.Round().Run();
    ASSERT_EQ(r.outcome, RoundOutcome::Tuned) << r.why;
    EXPECT_EQ(r.singingHz, 236);
    DriveDesign calm = kFactory;  // P and D cut twice, I and the stages kept
    // Traced: factory P 2 sings, one cut gives 1.4, still above 1.2, the second gives 0.98, which
    // is calm, so measuring uses the twice-cut design.
    calm.p = calm.p * kSingingCut * kSingingCut;
    calm.d = calm.d * kSingingCut * kSingingCut;
    EXPECT_EQ(r.measuredWith, calm);
    EXPECT_EQ(f.drive.design, kTuned);
}

TEST(TuneRound, ASweepThatSingsLowersPAndDAgainAndMeasuresAgain) {
    Fixture f;
    f.drive.singSweep = 1;  // the first open-loop sweep
    const RoundResult r = f.Round().Run();
    ASSERT_EQ(r.outcome, RoundOutcome::Tuned) << r.why;
    EXPECT_EQ(r.singingHz, 231);
    DriveDesign calm = kFactory;
    calm.p = calm.p * kSingingCut;
    calm.d = calm.d * kSingingCut;
    EXPECT_EQ(r.measuredWith, calm);
    EXPECT_EQ(f.drive.steps, 3);   // on the saved design, on the lowered one, after applying
    EXPECT_EQ(f.drive.sweeps, 6);  // plant, open loop that sang, both again, both to verify
    EXPECT_EQ(f.drive.design, kTuned);
}

TEST(TuneRound, AfterATunedRoundRestorePutsTheSavedDesignBack) {
    Fixture f;
    TuneRound round = f.Round();
    // Restore takes the result of a finished round and returns it with restored set, even after a
    // tuned outcome.
    const RoundResult r = round.Restore(round.Run());
    EXPECT_TRUE(r.restored);
    EXPECT_EQ(f.drive.design, kFactory);
    EXPECT_TRUE(f.drive.servoOn);
}

// What can go wrong after the design was saved: each ends with the saved design back.
TEST(TuneRound, EveryFailurePutsTheSavedDesignBack) {
    const struct {
        const char* what;
        std::function<void(Fixture&)> arrange;
        const char* why;  // a part of the reason given
    } cases[] = {
        {"the plant sweep fails", [](Fixture& f) { f.drive.failSweep = 0; }, "plant sweep failed"},
        {"the verifying open-loop sweep sings", [](Fixture& f) { f.drive.singSweep = 3; }, "oscillates at 231 Hz"},
        {"the tuner finds no design",
         [](Fixture& f) { f.tuner = [](const TuneTargets&) { return RoundTuning{{}, "", "no clear crossover", {}}; }; },
         "no clear crossover"},
        {"the design does not go in", [](Fixture& f) { f.drive.refuses = [](const DriveDesign& d) { return d == kTuned; }; },
         "did not go into the drive"},
        {"the tuned design sings", [](Fixture& f) { f.drive.singsWith = [](const DriveDesign& d) { return d == kTuned; }; },
         "oscillates at 236 Hz"},
        {"the verifying sweep fails", [](Fixture& f) { f.drive.failSweep = 3; }, "open loop sweep failed"},
    };
    // A fresh fixture per case keeps one case's fake settings out of the next.
    for (const auto& c : cases) {
        Fixture f;
        c.arrange(f);
        const RoundResult r = f.Round().Run();
        EXPECT_EQ(r.outcome, RoundOutcome::Failed) << c.what;
        EXPECT_NE(r.why.find(c.why), std::string::npos) << c.what << ": " << r.why;
        EXPECT_TRUE(r.restored) << c.what;
        EXPECT_EQ(f.drive.design, kFactory) << c.what;
        EXPECT_TRUE(f.drive.servoOn) << c.what;  // the saved design does not sing
    }
}

TEST(TuneRound, ADriveThatKeepsSingingIsLeftWithTheServoOff) {
    Fixture f;
    f.drive.singsAbove = 0;  // whatever P
    const RoundResult r = f.Round().Run();
    EXPECT_EQ(r.outcome, RoundOutcome::Failed);
    // Every try is one step on the drive; after kSingingTries steps that all sing, the round gives
    // up with the factory design in place.
    EXPECT_EQ(f.drive.steps, kSingingTries);
    EXPECT_EQ(f.drive.design, kFactory);
    EXPECT_TRUE(r.servoOff);
    EXPECT_FALSE(f.drive.servoOn);
}

TEST(TuneRound, ASingingDriveWhoseRoundFailsLaterIsLeftWithTheServoOff) {
    Fixture f;
    f.drive.singsAbove = 1.0;
    f.drive.failSweep = 1;
    const RoundResult r = f.Round().Run();
    EXPECT_EQ(r.outcome, RoundOutcome::Failed);
    EXPECT_EQ(f.drive.design, kFactory);
    // With P 2 above the 1.0 limit the saved design sings, so restoring it is not enough and the
    // servo stays off after the failed sweep.
    EXPECT_FALSE(f.drive.servoOn);
}

TEST(TuneRound, ACancelDuringASweepPutsTheSavedDesignBack) {
    Fixture f;
    f.drive.singsAbove = 1.0;
    // The sweep's own hook raises the cancel flag and interrupts, so the cancel arrives while the
    // round waits on the drive.
    f.drive.duringSweep = [&f] {
        f.cancel = 1;
        f.drive.Interrupt();  // as the front end does on Ctrl+C
    };
    const RoundResult r = f.Round().Run();
    EXPECT_EQ(r.outcome, RoundOutcome::Cancelled);
    EXPECT_TRUE(r.restored);  // the interrupt was cleared before the design went back
    EXPECT_EQ(f.drive.design, kFactory);
    EXPECT_EQ(f.drive.sweeps, 1);
}

TEST(TuneRound, NothingIsWrittenWhenTheDesignCannotBeRead) {
    Fixture f;
    f.drive.readFails = true;
    const RoundResult r = f.Round().Run();
    EXPECT_EQ(r.outcome, RoundOutcome::Failed);
    // With the design unread nothing is saved, so the round neither writes to nor steps the drive.
    EXPECT_EQ(f.drive.writes, 0);
    EXPECT_EQ(f.drive.steps, 0);
}

TEST(TuneRound, PrepareLeavesTheApplyToTheCaller) {
    Fixture f;
    TuneRound round = f.Round();
    const RoundResult prepared = round.Prepare();
    // Prepare runs up to the tuning: the drive still holds the factory design while the result
    // carries the tuned one for Apply.
    ASSERT_EQ(prepared.outcome, RoundOutcome::Prepared);
    EXPECT_EQ(f.drive.design, kFactory);
    EXPECT_EQ(prepared.tuned, kTuned);
    EXPECT_EQ(round.Apply(prepared).outcome, RoundOutcome::Tuned);
    EXPECT_EQ(f.drive.design, kTuned);
}

TEST(TuneRound, StepFiguresFromWhereTheStepWasCommanded) {
    TraceData t;
    t.reference = {0, 0, 10, 10, 10};
    t.value = {0, 0, 0, 5, 10};  // |error| 10, 5, 0 from sample 2 on
    RoundFigures f;
    // Samples 0 and 1 precede the step and carry no error; IAE adds 10 and 5 from sample 2 on,
    // times 0.001, giving 0.015.
    StepFigures(t, 0.001, f);
    ASSERT_TRUE(f.metrics);
    EXPECT_DOUBLE_EQ(f.metrics->step, 10);
    EXPECT_DOUBLE_EQ(f.stepIae, (10 + 5) * 0.001);
}

TEST(TuneRound, AStepThatWrapsTheSixteenBitCountsIsMeasuredAcrossTheWrap) {
    TraceData t;
    // 32800 passes 32767 and reads -32736; the reference column (position + error) wraps with it.
    t.value = {31322, 32000, 32700, -32736, 32322};
    t.reference = {32322, 32322, 32322, 32322 - 65536.0, 32322};
    RoundFigures f;
    StepFigures(t, 0.001, f);
    ASSERT_TRUE(f.metrics);
    // The first value 31322 sits 1000 below the reference 32322, so the step is 1000.
    EXPECT_DOUBLE_EQ(f.metrics->step, 1000);
    // The wrapped -32736 plus 65536 is 32800, 478 counts past the reference: 47.8 percent
    // overshoot.
    EXPECT_NEAR(f.metrics->overshootPercent, 100.0 * (32800 - 32322) / 1000, 1e-9);
}

TEST(TuneRound, DesignsAreDescribedAsTheDriveRunsThem) {
    EXPECT_EQ(DescribeDriveDesign(kFactory), "P 2, I 0.1, D 32; notch 350 Hz (Zn1 0.05, Zn2 0.5)");
    DriveDesign gap = kFactory;
    // Removing stage 0 and putting a low-pass in stage 3 shows that empty stages are skipped in
    // the description and the notch no longer appears.
    gap.stages[0].reset();
    gap.stages[3] = FilterLine{FilterType::LowPass, 800, 0.7, 0};
    EXPECT_EQ(DescribeDriveDesign(gap), "P 2, I 0.1, D 32; low-pass 800 Hz (Zn 0.7)");
    EXPECT_FALSE(gap == kFactory);
}

}  // namespace
}  // namespace kestrin
