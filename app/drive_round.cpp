/*
 * Drives a tuning round through a private interpreter. Each step or sweep is written as a small
 * sequence file in the graph folder, loaded, and run on the calling thread, and the lines it posts
 * are collected to judge the outcome. Gain-table values are moved by calling the read and write
 * device commands directly with fixed arguments, and every write is read back and compared at
 * float precision. Interrupt raises a flag that each entry point checks, and it raises the drive
 * session's abort flag so waits end. TuneForRound and EstimateFigures turn a graph folder into a
 * design and into loop figures.
 */
#include "app/drive_round.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string_view>

#include "base/result_file.h"
#include "design/file_text.h"
#include "device/device_builtins.h"
#include "device/protocol.h"
#include "interpreter/interpreter.h"
#include "measurement/loop_estimate_files.h"
#include "measurement/oscillation.h"
#include "measurement/tune_graph.h"

namespace kestrin {
namespace {

// The gain table's codes: &01 slot (0 P, 1 I, 2 D, 8 + 3 s + f stage s field f), &02 a stage's kind.
constexpr int kGainCode = 0x01;
constexpr int kKindCode = 0x02;
constexpr int kStageFieldBase = 8;
constexpr int kOff = 0, kNotch = 1, kLowPass = 2;  // a stage's kinds

constexpr const char* kRoundSets[] = {"QVA", "QVB", "QVC", "QVD", "QVE", "QVI"};

// Example: stage 2, field 1 lands in slot 8 + 6 + 1 = 15, and stage 0, field 0 lands in slot 8.
int FieldSlot(int stage, int field) { return kStageFieldBase + 3 * stage + field; }

// The arguments of one call of a device word, given in C++.
class FixedArguments final : public ArgumentSource {
public:
    FixedArguments(std::initializer_list<double> values) : values_(values) {}
    // Values are handed out in order. Once they run out, each further call gives 0.
    double Next() override { return next_ < values_.size() ? values_[next_++] : 0; }

private:
    std::vector<double> values_;
    size_t next_ = 0;
};

// What a value reads back as: the table holds single-precision floats.
bool SameAsStored(double written, double read) { return static_cast<float>(written) == static_cast<float>(read); }

void AddLine(std::string& text, const std::string& line) { text += line + "\n"; }

}  // namespace

bool RoundCommandSet(const std::string& name) {
    return std::find(std::begin(kRoundSets), std::end(kRoundSets), name) != std::end(kRoundSets);
}

std::string RoundCommandSetOf(const std::string& versionText) {
    // Only the first three characters are tried, and substr copes with shorter text. Example: "QVC
    // Ver2" gives QVC, and "XY" gives QVE.
    const std::string set = versionText.substr(0, 3);
    return RoundCommandSet(set) ? set : "QVE";
}

SequenceRoundDrive::SequenceRoundDrive(AppContext& context, int deviceId, const std::string& commandSet,
                                       RoundSweepSettings sweep)
    : context_(context), id_(deviceId), set_(commandSet), sweep_(sweep),
      in_(context.MakeInterpreter([this](std::string_view line) { lines_.emplace_back(line); })) {}

SequenceRoundDrive::~SequenceRoundDrive() = default;

DriveAnswer SequenceRoundDrive::RunSequence(const std::string& body) {
    // The interrupt flag is checked before the run and again after it, so a cancelled round
    // reports Cancelled rather than a fault.
    if (interrupted_) return {DriveFault::Cancelled, 0, {}};
    const std::filesystem::path path = context_.folder.GraphFile("tune_round.seq");
    // The sequence selects the command set, declares r for the words' results, and wraps the body
    // in start; and end;. With an empty body it only selects the command set.
    const std::string text = "// Written by the tuning round: its present step on drive " + std::to_string(id_) +
                             ".\nCMD" + set_ + ";\nstart;\nint r;\n" + body + "end;\n";
    if (std::string failure; !WriteResultFile(path, text, &failure)) return {DriveFault::Failed, 0, "cannot write " + failure};
    lines_.clear();
    Interpreter& in = *in_;
    // The interpreter is reset and the file reloaded for every run. A load failure returns before
    // anything runs.
    in.ResetInterpreter();
    if (in.LoadSequence(path) != LoadResult::kOk) return {DriveFault::Failed, 0, "the sequence did not load"};
    // The failed-measurement count is taken before the run, and any rise counts as a failed run.
    const int failedBefore = context_.measurementWords.failedMeasurements;
    // These run fields are set by hand so that the loaded sequence runs as a requested run.
    // ExecuteLines then runs it on this thread until it is no longer requested, halts or is
    // interrupted.
    in.run.fileLoaded = 1;
    in.run.runRequested = 1;
    in.run.execState = kExecRunning;
    in.run.Attend();
    in.ExecuteLines([&in, this] {
        // The check lowers attention each time it runs. Interrupt calls Attend on this same run
        // state.
        in.run.attention = 0;
        return !in.run.runRequested || in.run.execState == kExecHalted || interrupted_ != 0;
    });
    in.run.runRequested = 0;
    if (interrupted_) return {DriveFault::Cancelled, 0, {}};
    // A posted line naming an oscillation wins over any failure: the answer is Singing with that
    // frequency and that line.
    for (const std::string& line : lines_) {
        if (const auto hz = OscillationLineHz(line)) return {DriveFault::Singing, *hz, line};
    }
    if (context_.measurementWords.failedMeasurements != failedBefore || in.errors.errorFlag) {
        std::string why;
        // The failure text joins every posted line with " / ".
        for (const std::string& line : lines_) why += (why.empty() ? "" : " / ") + line;
        return {DriveFault::Failed, 0, why};
    }
    return {};
}

bool SequenceRoundDrive::Read(int code, int slot, double& value) {
    if (interrupted_) return false;
    FixedArguments args{static_cast<double>(id_), static_cast<double>(code), static_cast<double>(slot)};
    if (ReadDeviceCommand(*in_, args, false) < 0) return false;
    const DeviceData& data = context_.deviceWords.data;
    // Gain-table reads take the float register, and kind reads take the integer one.
    value = code == kGainCode ? static_cast<double>(data.readDataF) : static_cast<double>(data.readDataI);
    return true;
}

bool SequenceRoundDrive::Write(int code, int slot, double value) {
    if (interrupted_) return false;
    FixedArguments args{static_cast<double>(id_), static_cast<double>(code), static_cast<double>(slot), value};
    return WriteDeviceCommand(*in_, args, false) >= 0;
}

bool SequenceRoundDrive::Put(int code, int slot, double value) {
    double back = 0;
    // True only when the write, the read-back and the comparison all succeed. Example: writing 0.1
    // compares float(0.1) with the value read as a float, so differences beyond float precision
    // still count as equal.
    return Write(code, slot, value) && Read(code, slot, back) && SameAsStored(value, back);
}

std::optional<DriveDesign> SequenceRoundDrive::ReadDesign() {
    // The command set is chosen as a sequence loads.
    if (!RunSequence("").Ok()) return std::nullopt;
    DriveDesign d;
    if (!Read(kGainCode, 0, d.p) || !Read(kGainCode, 1, d.i) || !Read(kGainCode, 2, d.d)) return std::nullopt;
    for (int s = 0; s < kFilterSlots; ++s) {
        double kind = 0, omega = 0, zn1 = 0, zn2 = 0;
        if (!Read(kKindCode, s, kind)) return std::nullopt;
        // An off stage leaves its slot in d.stages empty and its fields unread. Any kind other
        // than off or low-pass is taken as a notch.
        if (kind == kOff) continue;
        if (!Read(kGainCode, FieldSlot(s, 0), omega) || !Read(kGainCode, FieldSlot(s, 1), zn1) ||
            !Read(kGainCode, FieldSlot(s, 2), zn2))
            return std::nullopt;
        d.stages[static_cast<size_t>(s)] =
            FilterLine{kind == kLowPass ? FilterType::LowPass : FilterType::Notch, omega, zn1, zn2};
    }
    return d;
}

// Each stage's fields before its kind, the gains last: the filters are in place when the new loop
// gain takes effect.
bool SequenceRoundDrive::WriteDesign(const DriveDesign& design) {
    // Each Put is evaluated before `&& ok`, so every later write is still tried after an earlier
    // failure. The result says whether all of them held.
    if (!RunSequence("").Ok()) return false;
    bool ok = true;
    for (int s = 0; s < kFilterSlots; ++s) {
        const auto& stage = design.stages[static_cast<size_t>(s)];
        if (stage) {
            ok = Put(kGainCode, FieldSlot(s, 0), stage->omega) && ok;
            ok = Put(kGainCode, FieldSlot(s, 1), stage->zn1) && ok;
            // zn2 is written only for notches.
            if (stage->type == FilterType::Notch) ok = Put(kGainCode, FieldSlot(s, 2), stage->zn2) && ok;
        }
        // An empty stage writes kind off, which also switches off a stage the drive had.
        const int kind = !stage ? kOff : stage->type == FilterType::Notch ? kNotch : kLowPass;
        ok = Put(kKindCode, s, kind) && ok;
    }
    ok = Put(kGainCode, 0, design.p) && ok;
    ok = Put(kGainCode, 1, design.i) && ok;
    return Put(kGainCode, 2, design.d) && ok;
}

DriveAnswer SequenceRoundDrive::Step(int counts, TraceData& trace, double& ts) {
    std::string body;
    // The body is one call, trace_position(id, counts, 4000), with its result held in r.
    AddLine(body, "r = trace_position(" + std::to_string(id_) + ", " + std::to_string(counts) + ", " +
                      std::to_string(kStepPairs) + ");");
    DriveAnswer a = RunSequence(body);
    if (!a.Ok()) return a;
    // The trace comes from the position trace file in the graph folder, and the sample period
    // comes from the drive. trace is assigned only when both succeed.
    const auto read = ReadTraceFile(context_.folder.GraphFile(TraceFileName(TraceKind::Position)));
    if (!read) return {DriveFault::Failed, 0, "the trace file cannot be read"};
    if (ReadSamplePeriod(context_.session, id_, ts) != 0 || ts <= 0) return {DriveFault::Failed, 0, "no sample period"};
    trace = *read;
    return a;
}

// Each measured point of the sweep, from the context's run report.
class SweepPoints final : public RunObserver {
public:
    // point_ is a reference to the caller's callback, so this observer is valid only while Sweep
    // runs.
    explicit SweepPoints(const std::function<void(int, int)>& point) : point_(point) {}
    void FileWritten(const std::filesystem::path&) override {}
    void SweepPointMeasured(const SweepProgress& p) override {
        if (point_) point_(p.point, p.points);
    }
    void LoadFailed(const LoadFailure&) override {}
    void DriveNotFound(int) override {}

private:
    const std::function<void(int, int)>& point_;
};

DriveAnswer SequenceRoundDrive::Sweep(bool plant, const std::function<void(int, int)>& point) {
    char call[160];
    // Example: the default settings with `plant` set give trace_openloop(id, 1, 450, 60, 2000, 1,
    // 1).
    std::snprintf(call, sizeof call, "r = trace_openloop(%d, %g, %g, %d, %g, 1, %d);", id_, sweep_.startHz,
                  sweep_.stopHz, sweep_.points, sweep_.amplitude, plant ? 1 : 0);
    SweepPoints points(point);
    // The observer is attached only for this run and detached after it, so progress reaches
    // `point` only during this sweep.
    context_.report.Attach(&points);
    DriveAnswer a = RunSequence(std::string(call) + "\n");
    context_.report.Attach(nullptr);
    return a;
}

// The result of sending the code is discarded.
void SequenceRoundDrive::ServoOff() { (void)SendCode(context_.session, id_, 0x20); }

void SequenceRoundDrive::Interrupt() {
    // Sets the round's flag, ends waits through the session's abort flag, and raises the
    // interpreter's attention so a running sequence stops at its next check.
    interrupted_ = 1;
    context_.session.abortWaits = 1;
    in_->run.Attend();
}

void SequenceRoundDrive::ClearInterrupt() {
    // Both flags must be cleared before the next call. Until then, every entry point returns
    // Cancelled or false at once.
    interrupted_ = 0;
    context_.session.abortWaits = 0;
}

RoundTuning TuneForRound(const std::filesystem::path& graphFolder, const TuneTargets& targets) {
    RoundTuning t;
    TuneReport r = TuneGraphFolder(graphFolder, {targets, kDefaultCurrentLimit});
    // Without a design, only the tuner's refusal is returned.
    if (!r.HasDesign()) {
        t.failure = r.refusal;
        return t;
    }
    t.basis = r.basis;
    const LoopCurve predicted = PredictedLoop(r.plant, r.outcome.design->values, r.outcome.design->stages);
    t.predicted = Characteristic{predicted.frequency, predicted.gainDb, predicted.phaseDeg};
    // The design is moved out last, after the prediction has read its values and stages.
    t.design = std::move(r.outcome.design);
    return t;
}

RoundFigures EstimateFigures(const std::filesystem::path& graphFolder) {
    RoundFigures f;
    // Default design values supply the controller and filter delays that are added to the
    // estimate.
    const PidDesignValues delays;
    const auto estimate = WriteLoopEstimate(graphFolder, delays.pidDelay + delays.iirDelay, f.noLoop);
    // When no estimate comes back, the figures hold only what WriteLoopEstimate left in noLoop.
    if (!estimate) return f;
    f.loop = estimate->loop;
    f.margins = ComputeStabilityMargins(f.loop->frequency, f.loop->gainDb, f.loop->phaseDeg);
    return f;
}

}  // namespace kestrin
