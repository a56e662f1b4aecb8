/*
 * Runs one tuning round on a drive reached through RoundDrive, carrying all of its state in a
 * RoundResult that Prepare fills and that Apply, Restore or Fail take over. Prepare reads and
 * keeps the drive's design, then steps and sweeps it, lowering P and D through CalmTheLoop and
 * Soften while the loop sings, and finally reads the loop estimate and calls the tuner. Apply
 * writes the tuned design and checks it with a step and both sweeps. Every early end goes through
 * Fail, which puts the saved design back with PutBack once one was read. Progress goes out through
 * Report, and cancellation is polled through Cancelled between drive calls.
 */
#include "app/tune_round.h"

#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace kestrin {
namespace {

std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Only a notch shows Zn2; every other filter type is described as a low-pass with its Zn1.
std::string DescribeStage(const FilterLine& s) {
    if (s.type == FilterType::Notch)
        return "notch " + Number(s.omega) + " Hz (Zn1 " + Number(s.zn1) + ", Zn2 " + Number(s.zn2) + ")";
    return "low-pass " + Number(s.omega) + " Hz (Zn " + Number(s.zn1) + ")";
}

std::string SingingText(double hz) {
    char text[48];
    // %.0f rounds to whole hertz, so 349.6 reads as 350 Hz.
    std::snprintf(text, sizeof text, "the loop oscillates at %.0f Hz", hz);
    return text;
}

// P and D of `design` times `factor`.
DriveDesign Softened(DriveDesign design, double factor) {
    design.p *= factor;
    design.d *= factor;
    return design;
}

}  // namespace

std::vector<FilterLine> DriveDesign::OnStages() const {
    std::vector<FilterLine> on;
    // Empty slots are skipped, so slot order is kept but gaps close: stages in slots 0 and 3 come
    // back at indices 0 and 1.
    for (const auto& s : stages) {
        if (s) on.push_back(*s);
    }
    return on;
}

bool DriveDesign::operator==(const DriveDesign& o) const {
    // Gains are compared exactly, with no tolerance.
    if (p != o.p || i != o.i || d != o.d) return false;
    for (size_t k = 0; k < stages.size(); ++k) {
        const auto &a = stages[k], &b = o.stages[k];
        if (a.has_value() != b.has_value()) return false;
        // Zn2 counts only for a notch, so two low-pass stages that differ only in zn2 compare
        // equal.
        if (a && (a->type != b->type || a->omega != b->omega || a->zn1 != b->zn1 ||
                  (a->type == FilterType::Notch && a->zn2 != b->zn2)))
            return false;
    }
    return true;
}

std::string DescribeDriveDesign(const DriveDesign& design) {
    std::string text = "P " + Number(design.p) + ", I " + Number(design.i) + ", D " + Number(design.d);
    const std::vector<FilterLine> on = design.OnStages();
    // The first stage follows the gains after "; ", and each later one follows after ", ".
    for (size_t k = 0; k < on.size(); ++k) text += (k == 0 ? "; " : ", ") + DescribeStage(on[k]);
    return text;
}

DriveDesign DriveDesignOf(const TunedDesign& tuned) {
    DriveDesign d{tuned.values.p, tuned.values.i, tuned.values.d, {}};
    // Copies at most as many stages as the drive has slots; tuned stages beyond that are dropped,
    // and the slots after the tuned ones stay off.
    for (size_t k = 0; k < tuned.stages.size() && k < d.stages.size(); ++k) d.stages[k] = tuned.stages[k];
    return d;
}

const char* RoundStageName(RoundStage stage) {
    switch (stage) {
        case RoundStage::Save: return "save";
        case RoundStage::Check: return "check";
        case RoundStage::Measure: return "measure";
        case RoundStage::Tune: return "tune";
        case RoundStage::Apply: return "apply";
        case RoundStage::Verify: return "verify";
        case RoundStage::Restore: return "restore";
        case RoundStage::Done: return "done";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

// A column of 16-bit counts made continuous: a position that passes ±32768 wraps in the trace's
// words, so each step between samples is taken as the shortest way round.
std::vector<double> Unwrapped16(const std::vector<double>& raw) {
    std::vector<double> out(raw);
    for (size_t k = 1; k < raw.size(); ++k) {
        // std::remainder picks the difference nearest zero, within [-32768, 32768]. Samples 32760
        // then -32760 give -65520, whose remainder is 16, so the output climbs to 32776 instead of
        // falling by 65520.
        const double d = std::remainder(raw[k] - raw[k - 1], 65536.0);
        out[k] = out[k - 1] + d;
    }
    return out;
}

void StepFigures(const TraceData& recorded, double ts, RoundFigures& figures) {
    TraceData trace = recorded;
    // Value and reference are both unwrapped, so the target below sits on the same continuous
    // scale as the position.
    trace.value = Unwrapped16(recorded.value);
    trace.reference = Unwrapped16(recorded.reference);
    // The trace and period are stored before the checks below, so a trace that is empty or has no
    // commanded step still shows, while metrics and stepIae keep what they held.
    figures.step = trace;
    figures.ts = ts;
    const size_t at = TraceStepStart(trace);
    if (trace.value.empty() || at >= trace.value.size()) return;
    // The last reference sample is the settled command; the trace's own target serves only when no
    // reference was recorded.
    const double target = trace.reference.empty() ? trace.target : trace.reference.back();
    figures.metrics = ComputeStepMetrics(trace.value, target, at);
    double iae = 0;
    // IAE as a rectangle sum of each sample's absolute error from the step's start on, times the
    // period: errors of 10, 4 and 0 counts at ts 0.001 s give 0.014 count·s.
    for (size_t k = at; k < trace.value.size(); ++k) iae += std::abs(target - trace.value[k]);
    figures.stepIae = iae * ts;
}

TuneRound::TuneRound(RoundDrive& drive, RoundTuner tuner, LoopReader loop, RoundOptions options)
    : drive_(drive), tuner_(std::move(tuner)), loop_(std::move(loop)), options_(std::move(options)) {}

void TuneRound::Report(RoundStage stage, const std::string& text, int point, int points) const {
    // With no progress callback set, nothing is reported.
    if (options_.progress) options_.progress({stage, point, points, text});
}

// With no cancel token, the round never counts as cancelled.
bool TuneRound::Cancelled() const { return options_.cancel && options_.cancel->load() != 0; }

void TuneRound::PutBack(RoundResult& result) {
    drive_.ClearInterrupt();  // the transfers that put the design back must go through
    Report(RoundStage::Restore, "putting back " + DescribeDriveDesign(*result.saved));
    // The write's outcome is kept in result.restored, which Restore checks, so a put-back that did
    // not go in can be tried again.
    result.restored = drive_.WriteDesign(*result.saved);
    // A saved design that sings goes back with the servo off: the drive is never left oscillating.
    if (result.singingHz > 0 || !result.restored) {
        drive_.ServoOff();
        result.servoOff = true;
    }
    Report(RoundStage::Restore, std::string(result.restored ? "saved design back" : "the saved design did not go back") +
                                    (result.servoOff ? ", servo off" : ""));
}

RoundResult TuneRound::Fail(RoundResult result, RoundOutcome outcome, const std::string& why) {
    result.outcome = outcome;
    result.why = why;
    // Before any design was read there is nothing to put back, and only the outcome and the reason
    // change.
    if (result.saved) PutBack(result);
    return result;
}

// Steps on `design` until one does not sing, P and D lowered after each that does; `tries` counts
// the steps that sang over the whole round.
bool TuneRound::CalmTheLoop(RoundResult& result, DriveDesign design, int& tries) {
    for (;;) {
        TraceData trace;
        double ts = 0;
        // Each pass steps on whatever the drive now runs: the saved design on Prepare's first
        // pass, otherwise the one Soften last wrote.
        const DriveAnswer a = drive_.Step(options_.stepCounts, trace, ts);
        if (a.Ok()) {
            StepFigures(trace, ts, result.before);
            // Records the design that finally stepped calm; Prepare softens from it if a later
            // sweep sings.
            result.measuredWith = design;
            Report(RoundStage::Check, "step of " + std::to_string(options_.stepCounts) + " counts: no oscillation with " +
                                          DescribeDriveDesign(design));
            return true;
        }
        // A cancel is not a drive failure, but a failed trace or a singing loop is; Prepare clears
        // the flag once the sweeps pass.
        result.driveFailed = a.fault != DriveFault::Cancelled;
        if (a.fault != DriveFault::Singing) {
            result.why = a.fault == DriveFault::Cancelled ? "cancelled" : "the step trace failed: " + a.why;
            return false;
        }
        // Only the first singing frequency is kept; PutBack turns the servo off when it is
        // nonzero.
        if (result.singingHz == 0) result.singingHz = a.singingHz;
        Report(RoundStage::Check, SingingText(a.singingHz) + " with " + DescribeDriveDesign(design));
        if (!Soften(result, design, tries, a.singingHz)) return false;
    }
}

// P and D of `design` lowered once more and written; false when the tries are used up.
bool TuneRound::Soften(RoundResult& result, DriveDesign& design, int& tries, double singingHz) {
    // tries is raised before the check, so the eighth singing step or sweep ends the round: tries
    // reaches 8 and the reason says 7 times. A cancel also ends it here with this reason, which
    // Prepare's stop replaces with "cancelled".
    if (++tries >= kSingingTries || Cancelled()) {
        result.why = SingingText(singingHz) + " with P and D lowered " + std::to_string(tries - 1) + " times";
        return false;
    }
    design = Softened(design, kSingingCut);
    // The lowered design is written at once, so the next step or sweep runs on it.
    if (drive_.WriteDesign(design)) return true;
    result.why = "P and D could not be lowered";
    return false;
}

DriveAnswer TuneRound::MeasureBoth(RoundStage stage) {
    // The plant sweep runs first, then the open loop; the first one that is not Ok ends the pair.
    for (const bool plant : {true, false}) {
        // Checked before each sweep, so a cancel between the two skips the open-loop sweep.
        if (Cancelled()) return {DriveFault::Cancelled, 0, "cancelled"};
        const char* what = plant ? "plant" : "open loop";
        DriveAnswer a = drive_.Sweep(plant, [&](int k, int n) {
            Report(stage, std::string(what) + " " + std::to_string(k) + "/" + std::to_string(n), k, n);
        });
        if (a.Ok()) continue;
        // The reason is rewritten to name the sweep; a cancel reads only "cancelled", which
        // Prepare's stop turns into the Cancelled outcome.
        a.why = a.fault == DriveFault::Singing   ? std::string(what) + " sweep: " + SingingText(a.singingHz)
                : a.fault == DriveFault::Cancelled ? "cancelled"
                                                   : std::string(what) + " sweep failed: " + a.why;
        return a;
    }
    // A default DriveAnswer has DriveFault::None, so two passing sweeps read as Ok.
    return {};
}

// The sweeps and the estimate they give; `figures` keeps its step.
DriveAnswer TuneRound::Look(RoundStage stage, RoundFigures& figures) {
    const DriveAnswer a = MeasureBoth(stage);
    if (!a.Ok()) return a;
    // The estimate is read only after both sweeps succeeded; a loop that cannot be estimated still
    // returns Ok, with noLoop saying why.
    RoundFigures loop = loop_();
    figures.loop = std::move(loop.loop);
    figures.margins = std::move(loop.margins);
    figures.noLoop = std::move(loop.noLoop);
    return a;
}

RoundResult TuneRound::Prepare() {
    RoundResult result;
    // Clears an interrupt left over from earlier, so the read and the measurements below can go
    // through.
    drive_.ClearInterrupt();
    result.saved = drive_.ReadDesign();
    if (!result.saved) {
        result.why = "the drive's gains and stages could not be read";
        return result;  // nothing was changed
    }
    Report(RoundStage::Save, "saved " + DescribeDriveDesign(*result.saved));
    // Every failure after the save goes through this and puts the saved design back; a raised
    // cancel token makes the outcome Cancelled and the reason "cancelled", whatever why says.
    const auto stop = [&](const std::string& why) {
        return Fail(std::move(result), Cancelled() || why == "cancelled" ? RoundOutcome::Cancelled : RoundOutcome::Failed,
                    Cancelled() ? "cancelled" : why);
    };
    // A sweep's injection can start a loop singing that a step left calm: lower P and D again.
    int tries = 0;
    // design starts as the saved one, which the drive already runs, so the first step needs no
    // write.
    for (DriveDesign design = *result.saved;;) {
        if (Cancelled()) return stop("cancelled");
        if (!CalmTheLoop(result, design, tries)) return stop(result.why);
        const DriveAnswer a = Look(RoundStage::Measure, result.before);
        if (a.Ok()) break;
        result.driveFailed = a.fault != DriveFault::Cancelled;
        if (a.fault != DriveFault::Singing) return stop(a.why);
        if (result.singingHz == 0) result.singingHz = a.singingHz;
        Report(RoundStage::Measure, a.why + " with " + DescribeDriveDesign(*result.measuredWith));
        // Softening starts from the design that last stepped calm, so the cuts compound: after
        // two, P is 0.49 of its saved value.
        design = *result.measuredWith;
        // The loop then returns to CalmTheLoop, which steps again with the lowered design before
        // the sweeps repeat.
        if (!Soften(result, design, tries, a.singingHz)) return stop(result.why);
    }
    // Singing that was calmed above set driveFailed; the sweeps have now passed, so it is cleared.
    result.driveFailed = false;
    if (Cancelled()) return stop("cancelled");
    Report(RoundStage::Tune, "tuning for phase margin >= " + Number(options_.targets.phaseMarginDeg) +
                                 "°, gain margin >= " + Number(options_.targets.gainMarginDb) + " dB, Ms <= " +
                                 Number(options_.targets.maxSensitivity));
    result.tuning = tuner_(options_.targets);
    // With no design the round fails and the saved design goes back, with the tuner's failure text
    // in why.
    if (!result.tuning.design) return stop("no design: " + result.tuning.failure);
    result.tuned = DriveDesignOf(*result.tuning.design);
    Report(RoundStage::Tune, "designed " + DescribeDriveDesign(*result.tuned) + ", crossover " +
                                 Number(std::round(result.tuning.design->judgement.crossoverHz * 100) / 100) + " Hz");
    // The drive is left running measuredWith; nothing is written until Apply.
    result.outcome = RoundOutcome::Prepared;
    return result;
}

RoundResult TuneRound::Apply(RoundResult result) {
    // A result that is not Prepared, or that has no tuned design, comes back untouched, so Run
    // passes a failed Prepare straight through.
    if (result.outcome != RoundOutcome::Prepared || !result.tuned) return result;
    const auto stop = [&](const std::string& why) {
        return Fail(std::move(result), Cancelled() ? RoundOutcome::Cancelled : RoundOutcome::Failed,
                    Cancelled() ? "cancelled" : why);
    };
    if (Cancelled()) return stop("cancelled");
    if (!drive_.WriteDesign(*result.tuned)) return stop("the tuned design did not go into the drive");
    Report(RoundStage::Apply, "applied " + DescribeDriveDesign(*result.tuned));
    TraceData trace;
    double ts = 0;
    const DriveAnswer a = drive_.Step(options_.stepCounts, trace, ts);
    if (!a.Ok()) {
        result.driveFailed = a.fault != DriveFault::Cancelled;
        return stop(a.fault == DriveFault::Singing ? "the tuned design: " + SingingText(a.singingHz)
                                                   : "the step trace after applying failed: " + a.why);
    }
    // The after-step is stored before the sweeps, so Look keeps it in result.after.
    StepFigures(trace, ts, result.after);
    Report(RoundStage::Verify, "step of " + std::to_string(options_.stepCounts) + " counts: no oscillation");
    const DriveAnswer verified = Look(RoundStage::Verify, result.after);
    if (!verified.Ok()) {
        result.driveFailed = verified.fault != DriveFault::Cancelled;
        return stop(verified.why);
    }
    // The tuned design stays in the drive and restored stays false, so Restore can still put the
    // saved design back.
    result.outcome = RoundOutcome::Tuned;
    Report(RoundStage::Done, "the drive runs " + DescribeDriveDesign(*result.tuned));
    return result;
}

RoundResult TuneRound::Run() { return Apply(Prepare()); }

RoundResult TuneRound::Restore(RoundResult result) {
    // Only a result whose saved design has not yet gone back is touched; after a successful
    // put-back, further calls do nothing.
    if (result.saved && !result.restored) PutBack(result);
    return result;
}

}  // namespace kestrin
