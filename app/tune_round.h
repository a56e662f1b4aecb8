#pragma once
// The tuning round on one drive: the drive's design saved, a short step checked for a loop that
// sings (P and D lowered until it stops), the plant and the open loop measured, the tuner run on
// them, the design applied and checked again with a step and both sweeps. The drive is reached
// through a `RoundDrive`, so the round runs the same on a drive (kestrin-cli tune --round, the
// window's 自動調整 dialog) as on a test's stand-in. Whatever ends the round early (a failure, a
// cancel) puts the saved design back; a drive whose saved design sings is left with its servo off.
//
// The round runs on the caller's thread, which is not the window's; stages are reported through
// `RoundOptions::progress` on that thread; the cancel token may be raised from any thread.
#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "design/auto_tune.h"
#include "design/characteristic_file.h"
#include "design/pid_values.h"
#include "design/stability_margins.h"
#include "measurement/step_metrics.h"
#include "measurement/trace_file.h"

namespace kestrin {

// What a drive runs: P, I, D and its eight filter stages in slot order (none: the stage is off).
struct DriveDesign {
    double p = 0, i = 0, d = 0;
    std::array<std::optional<FilterLine>, kFilterSlots> stages{};

    std::vector<FilterLine> OnStages() const;
    bool operator==(const DriveDesign& other) const;
};
// "P 2, I 0.1, D 32; notch 350 Hz (Zn1 0.05, Zn2 0.5)"
std::string DescribeDriveDesign(const DriveDesign& design);
// A tuned design as the drive takes it: its stages in the first slots, the others off.
DriveDesign DriveDesignOf(const TunedDesign& tuned);

// How a measurement on the drive went.
enum class DriveFault { None, Singing, Failed, Cancelled };
struct DriveAnswer {
    DriveFault fault = DriveFault::None;
    double singingHz = 0;  // Singing: the frequency the measurement found
    std::string why;       // Failed: what the measurement said

    bool Ok() const { return fault == DriveFault::None; }
};

// The drive as the round uses it. Every call blocks until the drive has answered; Interrupt (any
// thread) ends a measurement in progress early, and the calls after it fail until ClearInterrupt.
class RoundDrive {
public:
    virtual ~RoundDrive() = default;
    virtual std::optional<DriveDesign> ReadDesign() = 0;
    // Every value written and read back; false when one did not go in.
    [[nodiscard]] virtual bool WriteDesign(const DriveDesign& design) = 0;
    // A position step of `counts` with the servo on; the trace as recorded and its sample period.
    virtual DriveAnswer Step(int counts, TraceData& trace, double& ts) = 0;
    // The plant (true) or open-loop sweep into the graph folder; `point(k, n)` after each point.
    virtual DriveAnswer Sweep(bool plant, const std::function<void(int, int)>& point) = 0;
    virtual void ServoOff() = 0;
    virtual void Interrupt() = 0;
    virtual void ClearInterrupt() = 0;
};

// The loop the drive closes, as the graph folder's measurements show it (loop estimate), or else
// the tuner's basis; and the design tuned on it. The tuner reads the graph folder the sweeps
// wrote; `predicted` is the tuned design's loop on the same basis.
struct RoundTuning {
    std::optional<TunedDesign> design;
    std::string basis;    // what the design stands on
    std::string failure;  // why there is no design
    Characteristic predicted;
};
// The tuner on a graph folder: the same design kestrin-cli tune makes there.
using RoundTuner = std::function<RoundTuning(const TuneTargets& targets)>;

// One look at the drive: a measured step and the estimated loop.
struct RoundFigures {
    std::optional<TraceData> step;
    std::optional<StepMetrics> metrics;
    double stepIae = 0;  // ∫|target - position| dt over the trace, count·s
    double ts = 0;       // the trace's sample period, s
    std::optional<Characteristic> loop;  // the estimated loop the drive closes
    std::optional<StabilityMargins> margins;
    std::string noLoop;  // why there is no loop
};
// The figures of the graph folder's loop estimate; `loop` none with `noLoop` when it cannot be made.
using LoopReader = std::function<RoundFigures()>;

enum class RoundStage { Save, Check, Measure, Tune, Apply, Verify, Restore, Done };
const char* RoundStageName(RoundStage stage);  // "save", "check", ...

struct RoundProgress {
    RoundStage stage = RoundStage::Save;
    int point = 0, points = 0;  // Measure: the sweep's point k of N
    std::string text;           // one line of what happened
};

struct RoundOptions {
    TuneTargets targets;
    int stepCounts = 1000;
    std::function<void(const RoundProgress&)> progress;  // null: none
    const std::atomic<int>* cancel = nullptr;             // raised: the round ends at its next stage
};

// P and D are lowered by this factor until neither a step nor a sweep sings any more; after
// kSingingTries steps or sweeps that sang the round gives up.
inline constexpr double kSingingCut = 0.7;
inline constexpr int kSingingTries = 8;

enum class RoundOutcome { Prepared, Tuned, Failed, Cancelled };

struct RoundResult {
    RoundOutcome outcome = RoundOutcome::Failed;
    std::string why;                   // Failed, Cancelled
    std::optional<DriveDesign> saved;  // what the drive ran before the round
    std::optional<DriveDesign> measuredWith;  // the saved design, or P and D lowered until it stopped singing
    double singingHz = 0;              // the saved design sang at this frequency (0: it did not)
    std::optional<DriveDesign> tuned;
    RoundTuning tuning;
    RoundFigures before, after;
    bool restored = false;  // the saved design was put back
    bool servoOff = false;  // the servo was left off (the saved design sings)
    bool driveFailed = false;  // Failed: a measurement on the drive failed or found the loop singing
};

class TuneRound {
public:
    TuneRound(RoundDrive& drive, RoundTuner tuner, LoopReader loop, RoundOptions options);

    // Save, check, measure and tune: Prepared, with the drive running `measuredWith`.
    RoundResult Prepare();
    // Apply `prepared.tuned` and verify it: Tuned, or the saved design back.
    RoundResult Apply(RoundResult prepared);
    // The whole round.
    RoundResult Run();
    // Puts the saved design back (after a round that tuned: the engineer's 元に戻す).
    RoundResult Restore(RoundResult result);

private:
    void Report(RoundStage stage, const std::string& text, int point = 0, int points = 0) const;
    bool Cancelled() const;
    // The saved design back into the drive (the servo off when it sings or did not go back).
    void PutBack(RoundResult& result);
    // A failed or cancelled round: the saved design back; `result` says why.
    RoundResult Fail(RoundResult result, RoundOutcome outcome, const std::string& why);
    bool CalmTheLoop(RoundResult& result, DriveDesign design, int& tries);
    bool Soften(RoundResult& result, DriveDesign& design, int& tries, double singingHz);
    DriveAnswer MeasureBoth(RoundStage stage);
    DriveAnswer Look(RoundStage stage, RoundFigures& figures);

    RoundDrive& drive_;
    RoundTuner tuner_;
    LoopReader loop_;
    RoundOptions options_;
};

// The figures of a step trace: metrics from where the step was commanded, and its IAE. The
// trace's 16-bit counts are made continuous first (figures.step keeps them so).
void StepFigures(const TraceData& trace, double ts, RoundFigures& figures);

}  // namespace kestrin
