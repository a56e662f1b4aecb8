#include "measurement/measurement_words.h"

#include <cmath>
#include <fstream>
#include <vector>

#include "base/clock.h"
#include "design/characteristic_file.h"
#include "design/frequency_grid.h"
#include "device/device_builtins.h"
#include "device/protocol.h"
#include "interpreter/interpreter.h"
#include "measurement/injection_signal.h"
#include "measurement/open_loop.h"
#include "measurement/oscillation.h"
#include "measurement/rotor_init.h"
#include "measurement/sample_rounding.h"
#include "measurement/servo_status.h"
#include "measurement/sweep_timing.h"
#include "measurement/trace_file.h"

namespace kestrin {
namespace {

// Words a trace length may ask the drive for (the count of 0x26 is 16 bits).
constexpr int kMaxTraceWords = 0xFFFF;

int NextInt(ArgumentSource& args) { return Interpreter::ToInt32(args.Next()); }

MeasurementWords& Host(Interpreter& in) { return in.Host<MeasurementWords>(); }
DriveSession& Session(Interpreter& in) { return Host(in).session; }

// A wait of the program's clock; false when the run was stopped during it.
bool Sleep(Interpreter& in, double ms) { return Session(in).clock.SleepMs(ms, &Session(in).abortWaits); }

// A step the procedure goes on past when it fails, as the drives expect of it. The failure is counted.
void Step(Interpreter& in, int result) {
    if (result != 0) ++Host(in).failedSteps;
}

// Bytes a buffer sized by a sequence argument may take. A larger one is refused as memory that is
// not there: the system would grant it lazily and end the program on the first write instead.
constexpr size_t kBufferBudgetBytes = size_t{256} << 20;

// `v` resized to `n` zeroed elements; false when that memory is not available.
template <typename T>
[[nodiscard]] bool Allocate(std::vector<T>& v, size_t n) {
    if (n > kBufferBudgetBytes / sizeof(T)) return false;
    try {
        v.assign(n, T{});
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The drive one measurement works on. A failed step is gone past while the drive still answers
// its status word; once the drive is gone or silent, every further step would only wait out the
// library's timeout, so the measurement ends at once.
class DriveSteps {
public:
    DriveSteps(Interpreter& in, int id) : in_(in), id_(id), failedBefore_(Host(in).failedSteps) {}

    // False when `result` failed and the drive no longer answers.
    [[nodiscard]] bool Ok(int result) {
        Step(in_, result);
        return result == 0 || Answers();
    }
    // Whether the drive still answers its status word; false marks it lost.
    [[nodiscard]] bool Answers() {
        StatusWord word{};
        lost_ = ReadStatusWord(Session(), id_, word) != 0;
        return !lost_;
    }
    // False when the run was stopped during the wait.
    [[nodiscard]] bool Wait(double ms) { return Sleep(in_, ms); }
    bool Lost() const { return lost_; }
    // Some step failed since the measurement began.
    bool Failed() const { return Host(in_).failedSteps != failedBefore_; }
    int Id() const { return id_; }
    DriveSession& Session() const { return kestrin::Session(in_); }

private:
    Interpreter& in_;
    int id_;
    int failedBefore_;
    bool lost_ = false;
};

// Posts a measurement's failure and counts it.
void Fail(Interpreter& in, const std::string& line) {
    in.Post(line);
    ++Host(in).failedMeasurements;
}

// Writes `text` as the whole file (bytes as they are: the lines carry their CR LF) and reports it.
// 0; -1.
[[nodiscard]] int WriteTextFile(Interpreter& in, const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return -1;
    out << text;
    out.close();
    if (!out) return -1;
    Host(in).report.FileWritten(path);
    return 0;
}

// Seconds of real time since `start` (a reading of the program's clock counter).
double RealSecondsSince(const Clock& clock, int64_t start) {
    return static_cast<double>(clock.Counter() - start) / static_cast<double>(Clock::CounterFrequency()) /
           clock.TimeScale();
}

std::span<uint16_t> AsWords(std::vector<int16_t>& words) {
    return {reinterpret_cast<uint16_t*>(words.data()), words.size()};
}

// One channel of a recording of (a, b) word pairs, as numbers.
std::vector<double> Channel(std::span<const int16_t> words, size_t from, size_t pairs, int which) {
    std::vector<double> x;
    x.reserve(pairs);
    for (size_t k = from; k < from + pairs && 2 * k + 1 < words.size(); ++k) x.push_back(words[2 * k + which]);
    return x;
}

// A loop found singing: the servo goes off, so that it does not go on oscillating at the current
// limit after the measurement that found it.
void StopSinging(DriveSteps& d) { (void)d.Ok(SendCode(d.Session(), d.Id(), 0x20)); }

// ---- traces ----

// Where a loop oscillates: above this no position loop of 1 kHz can sing.
constexpr double kHighestSingingHz = 500;
// Counts a trace's oscillation must swing by at least (encoder noise and quantisation stay below).
constexpr double kTraceOscillationCounts = 3;

// The second half of a step trace, by then settled on a healthy loop.
std::optional<Oscillation> TraceOscillation(std::span<const int16_t> words, double ts) {
    const size_t pairs = words.size() / 2;
    const std::vector<double> late = Channel(words, pairs / 2, pairs - pairs / 2, 0);
    return DetectOscillation(late, {1 / ts, 0, kTraceOscillationCounts, kHighestSingingHz});
}

// The trace of `length` pairs after end of trace, and the file of its kind: the pairs that arrived.
// Completed only when every pair arrived, every step went through and the file was written.
void FetchAndWriteTrace(Interpreter& in, DriveSteps& d, TraceKind kind, int target, int length, double ts, bool ended) {
    DriveSession& s = d.Session();
    if (!ended && (!d.Ok(SendCode(s, d.Id(), kCodeEndOfTrace)) || !d.Wait(300))) {
        if (d.Lost()) Fail(in, TraceFailedLine(kind, kTraceNoAnswer));
        return;
    }
    std::vector<int16_t> words(2 * static_cast<size_t>(length));
    int received = 0;
    const bool read = d.Ok(BulkReadWords(s, d.Id(), AsWords(words).data(), 2 * length, &received));
    if (read && ended) (void)d.Ok(SendCodeByte(s, d.Id(), kCodeTraceControl, 0));
    words.resize(static_cast<size_t>(received));
    const std::filesystem::path path = Host(in).folder.GraphFile(TraceFileName(kind));
    if (WriteTextFile(in, path, FormatTraceFile(kind, target, words, length, ts)) != 0)
        return Fail(in, TraceFailedLine(kind, TraceFileCause(path.string())));
    if (received < 2 * length) return Fail(in, TraceFailedLine(kind, TraceShortCause(received / 2, length)));
    if (d.Failed()) return Fail(in, TraceFailedLine(kind, kTraceNoAnswer));
    if (const auto o = TraceOscillation(words, ts)) {
        StopSinging(d);
        return Fail(in, TraceFailedLine(kind, OscillationLine(*o)));
    }
    in.Post(TraceEndLine(kind));
}

// Steps 1 to 3 of every trace word: the start line, Ts and a length the buffer can hold. A
// failure is posted.
bool PrepareTrace(Interpreter& in, int id, TraceKind kind, int length, double& ts) {
    in.Post(TraceStartLine(kind));
    if (ReadSamplePeriod(Session(in), id, ts) != 0 || ts == 0) {
        Fail(in, TraceFailedLine(kind, kTraceNoAnswer));
        return false;
    }
    if (length < 1 || 2 * length > kMaxTraceWords) {
        Fail(in, TraceFailedLine(kind, kTraceBadLength));
        return false;
    }
    return true;
}

// Steps 4 to 12: the trace armed, the servo on in the trace's mode, the step to `target` and the
// recording waited out and ended. False when the run stopped or the drive was lost.
bool RecordStep(DriveSteps& d, TraceKind kind, int step, int length, double ts, int& target) {
    DriveSession& s = d.Session();
    const int id = d.Id();
    const bool position = kind == TraceKind::Position;
    if (!d.Ok(SendCodeCount(s, id, kCodeTraceLength, static_cast<uint16_t>(2 * length))) || !d.Wait(10)) return false;
    if (!d.Ok(SendCodeByte(s, id, kCodeTraceControl, 3)) || !d.Ok(SendCode(s, id, 0x20)) || !d.Wait(300)) return false;
    if (!d.Ok(SendCodeByte(s, id, kCodeTraceMode, position ? 0 : 2))) return false;
    if (!d.Ok(SendCodeBytes(s, id, 0x17, 0, position ? 0 : 1))) return false;
    if (!d.Ok(SendCode(s, id, 0x21)) || !d.Wait(1000)) return false;
    int32_t reference = 0;
    if (!d.Ok(ReadReference(s, id, reference))) return false;
    target = static_cast<int>(static_cast<uint32_t>(reference) + static_cast<uint32_t>(step));
    if (!d.Ok(WriteReference(s, id, target)) || !d.Wait(TruncateToInt(ts * length * 1000))) return false;
    return d.Ok(SendCode(s, id, kCodeEndOfTrace)) && d.Wait(300);
}

double TraceStep(Interpreter& in, TraceKind kind) {
    SequenceArguments args(in);
    const int id = NextInt(args);
    const int step = NextInt(args);
    const int length = NextInt(args);
    Session(in).currentDevice = id;
    double ts = 0;
    if (!PrepareTrace(in, id, kind, length, ts)) return 0;
    DriveSteps d(in, id);
    int target = 0;
    if (RecordStep(d, kind, step, length, ts, target))
        FetchAndWriteTrace(in, d, kind, target, length, ts, true);
    else if (d.Lost())
        Fail(in, TraceFailedLine(kind, kTraceNoAnswer));
    return 0;
}

// ---- the open-loop measurement ----

struct SweepFiles {
    std::ofstream gain, phase, quality, timing;
    std::vector<std::filesystem::path> paths;  // in the order above
};

// Opens the three files; the failure row when the gain or phase file cannot be created.
std::optional<OpenLoopFailure> OpenSweepFiles(const ProgramFolder& folder, SweepFiles& f, bool plant) {
    f.paths = {folder.GraphFile(GainFileName(plant)), folder.GraphFile(PhaseFileName(plant)),
               folder.GraphFile(QualityFileName(plant)), folder.GraphFile(SweepTimingFileName(plant))};
    f.gain.open(f.paths[0], std::ios::binary | std::ios::trunc);
    if (!f.gain) return OpenLoopFailure::GainFile;
    f.phase.open(f.paths[1], std::ios::binary | std::ios::trunc);
    if (!f.phase) return OpenLoopFailure::PhaseFile;
    f.quality.open(f.paths[2], std::ios::binary | std::ios::trunc);
    f.timing.open(f.paths[3], std::ios::binary | std::ios::trunc);
    return std::nullopt;
}

// The files the sweep has written, once they are closed.
void ReportSweepFiles(Interpreter& in, SweepFiles& f) {
    f.gain.close();
    f.phase.close();
    f.quality.close();
    f.timing.close();
    for (const std::filesystem::path& path : f.paths) Host(in).report.FileWritten(path);
}

struct SweepSettings {
    int id = 0;
    double amplitude = 0, repeats = 0;
    bool plant = false;
};

enum class PointEnd { Next, Stop };

// Where a sweep stands, for its progress reports.
struct SweepCount {
    int done = 0, points = 0;
    int64_t start = 0;  // the clock's counter when the sweep began
};

void ReportPoint(Interpreter& in, SweepCount& count, double hz, const ToneResult& mean) {
    ++count.done;
    const double left = SweepSecondsLeft(count.done, count.points, RealSecondsSince(Session(in).clock, count.start));
    Host(in).report.SweepPointMeasured({count.done, count.points, hz, mean.gainDb, mean.phaseDeg, mean.snrDb, left});
}

// The servo status before a recording: "サーボが切れています。" and the measurement's status when
// it is bad. A status word that cannot be read says nothing about the servo. False when the drive
// was lost.
bool CheckServo(Interpreter& in, DriveSteps& d, int& status) {
    StatusWord word{};
    const int read = ReadStatusWord(d.Session(), d.Id(), word);
    if (read == 0 && !ServoStatusGood(word[1])) {
        in.Post(kServoOffMessage);
        status = ServoOffStatus(word[1]);
    }
    return d.Ok(read);
}

// A share of the injection's amplitude that a sweep's oscillation must reach in a channel.
constexpr double kSweepOscillationShare = 0.05;

// An oscillation in either channel of one recording that the injection did not make.
std::optional<Oscillation> SweepOscillation(std::span<const int16_t> words, int pairs, const SweepSettings& s,
                                            const Disturbance& dist) {
    const OscillationCheck check{kTracePairsPerSecond, dist.effectiveHz,
                                 std::max(1.0, kSweepOscillationShare * std::abs(s.amplitude))};
    for (int which : {0, 1}) {
        if (auto o = DetectOscillation(Channel(words, 0, static_cast<size_t>(pairs), which), check)) return o;
    }
    return std::nullopt;
}

// The repeats of one frequency (step 4.6); their tones are added to `average`. False when the run
// stopped, the drive was lost or the loop sings (then said and the servo off); `cause` tells why a
// recording gave no tone.
bool RecordRepeats(Interpreter& in, DriveSteps& d, const SweepSettings& s, const Disturbance& dist, int& status,
                   ToneAverage& average, std::optional<LeftOutCause>& cause) {
    DriveSession& session = d.Session();
    const int pairs = TracePairs(dist.count, dist.rate.samplesPerSecond);
    std::vector<int16_t> words(2 * static_cast<size_t>(pairs));
    for (int r = 0; r < TruncateToInt(s.repeats); ++r) {
        if (!CheckServo(in, d, status)) return false;
        if (!d.Ok(SendCodeCount(session, s.id, kCodeTraceLength, static_cast<uint16_t>(2 * pairs)))) return false;
        if (!d.Ok(SendCodeByte(session, s.id, kCodeTraceControl, s.plant ? 0xA1 : 0xB0))) return false;
        if (!d.Wait(pairs + 100) || !d.Ok(SendCode(session, s.id, kCodeEndOfTrace))) return false;
        std::fill(words.begin(), words.end(), int16_t{0});
        const int read = BulkReadWords(session, s.id, AsWords(words).data(), 2 * pairs);
        if (!d.Ok(read)) return false;
        if (!d.Ok(SendCodeByte(session, s.id, kCodeTraceControl, 0))) return false;
        if (const auto o = read == 0 ? SweepOscillation(words, pairs, s, dist) : std::nullopt) {
            (void)d.Ok(SendCodeByte(session, s.id, kCodeInjection, 0));
            StopSinging(d);
            in.Post(OscillationLine(*o));  // the sweep ends and is counted as failed
            return false;
        }
        const auto tone = read == 0 ? AnalyseTone(words, pairs, dist.effectiveHz, !s.plant) : std::nullopt;
        if (tone) average.Add(*tone);
        if (!tone && !cause)
            cause = ToneOnEdgeBin(pairs, dist.effectiveHz) ? LeftOutCause::EdgeBin
                    : read != 0                            ? LeftOutCause::TransferFailed
                                                           : LeftOutCause::NoData;
    }
    return true;
}

// One frequency of the list (steps 4.1 to 4.9): its lines go to the files, flushed at once so
// that the points measured so far survive whatever ends the program. `status` as the
// measurement's status.
PointEnd MeasurePoint(Interpreter& in, DriveSteps& d, const SweepSettings& s, double hz, SweepFiles& files, int& status,
                      SweepCount& count) {
    DriveSession& session = d.Session();
    const InjectionRate rate = InjectionRateFor(hz);
    in.Post(FrequencyLine(hz, rate));
    const auto dist = MakeDisturbance(hz, s.amplitude);
    if (!dist) {
        in.Post(OpenLoopFailureRow(OpenLoopFailure::NoTable).message);
        return PointEnd::Stop;
    }
    if (!d.Ok(SendCodeCount(session, s.id, kCodeInjectionCount, static_cast<uint16_t>(dist->count))) || !d.Wait(10))
        return PointEnd::Stop;
    if (BulkWriteWords(session, s.id, reinterpret_cast<const uint16_t*>(dist->table.data()), dist->count) != 0) {
        if (!d.Answers()) return PointEnd::Stop;  // the drive is gone: the sweep ends with that cause
        const FailureRow& row = OpenLoopFailureRow(OpenLoopFailure::Transfer);
        in.Post(row.message);
        status = row.status;
        return PointEnd::Stop;
    }
    if (!d.Ok(SendCodeByte(session, s.id, kCodeTraceMode, dist->rate.traceMode))) return PointEnd::Stop;
    if (!d.Ok(SendCodeByte(session, s.id, kCodeInjection, 1))) return PointEnd::Stop;
    ToneAverage average;
    std::optional<LeftOutCause> cause;
    const bool recorded = d.Wait(200) && RecordRepeats(in, d, s, *dist, status, average, cause);
    if (d.Lost() || !d.Ok(SendCodeByte(session, s.id, kCodeInjection, 0)) || !recorded) return PointEnd::Stop;
    if (cause) {
        in.Post(LeftOutLine(dist->effectiveHz, *cause));
    } else {
        const ToneResult mean = average.Mean(s.repeats);
        files.gain << CharacteristicFileLine(dist->effectiveHz, mean.gainDb) << std::flush;
        files.phase << CharacteristicFileLine(dist->effectiveHz, mean.phaseDeg) << std::flush;
        files.quality << QualityFileLine(dist->effectiveHz, mean, s.plant) << std::flush;
        files.timing << SweepTimingLine(dist->effectiveHz, rate) << std::flush;
        ReportPoint(in, count, dist->effectiveHz, mean);
    }
    if (status != 0) return PointEnd::Stop;
    if (WaitDriveIdle(session, s.id) == 0) return PointEnd::Next;
    if (session.abortWaits != 0 || !d.Answers()) return PointEnd::Stop;
    in.Post(IdleGaveUpLine(dist->effectiveHz));
    return PointEnd::Next;
}

// The drive's sample period, for the loop estimate (a failed read records 0).
void WriteSweepTimingHeader(Interpreter& in, int id, SweepFiles& files) {
    double ts = 0;
    if (ReadSamplePeriod(Session(in), id, ts) != 0) ts = 0;
    files.timing << SweepTimingHeader(ts);
}


void RunSweep(Interpreter& in, const SweepSettings& s, double start, double stop, double points) {
    SweepFiles files;
    if (const auto failure = OpenSweepFiles(Host(in).folder, files, s.plant)) {
        Fail(in, OpenLoopFailureRow(*failure).message);
        return;
    }
    const int reso = TruncateToInt(points);
    const std::string_view label = CharacteristicLabel(s.plant);
    files.gain << CharacteristicFileHeader(label, "Gain", reso) << std::flush;
    files.phase << CharacteristicFileHeader(label, "Phase", reso) << std::flush;
    files.quality << QualityFileHeader(s.plant, reso) << std::flush;
    const auto list = LogFrequencyList(start, stop, reso);
    in.Post(kListHeading);
    int status = 0;
    DriveSteps d(in, s.id);
    bool ended = true;
    if (!list) {
        in.Post(OpenLoopFailureRow(OpenLoopFailure::BadList).message);
    } else {
        WriteSweepTimingHeader(in, s.id, files);
        SweepCount count{0, static_cast<int>(list->size()), Session(in).clock.Counter()};
        for (size_t i = 0; ended && i < list->size(); ++i)
            ended = MeasurePoint(in, d, s, (*list)[i], files, status, count) == PointEnd::Next;
    }
    if (d.Lost()) in.Post(kDriveLostMessage);
    ReportSweepFiles(in, files);
    in.Post(kMeasurementEnd);
    if (!list || !ended) ++Host(in).failedMeasurements;
}

}  // namespace

double SweepSecondsLeft(int done, int count, double elapsedSeconds) {
    if (done <= 0) return -1;
    return elapsedSeconds / done * (count - done);
}

namespace {

// ---- rotor position initialisation ----

struct RotorSettings {
    int id = 0, length = 0, sumCount = 0, distance = 0, current = 0, settle = 0;
    int points = 0, start = 0, step = 0, preset = 0;
    double ts = 0;
};

constexpr uint8_t kVelocityFeedForward = 7;
constexpr uint8_t kFrictionFeedForward = 9;
constexpr uint8_t kAlignMode = 0x3F;
constexpr uint8_t kAlignAngle = 0x40;
constexpr uint8_t kAlignCurrent = 0x41;
constexpr uint8_t kCommutation = 0x42;
constexpr uint8_t kAnglePreset = 0x43;
constexpr uint8_t kPositionPreset = 0x23;

bool W16(DriveSteps& d, uint8_t code, int value) {
    return d.Ok(WriteParameter16(d.Session(), d.Id(), code, static_cast<int16_t>(value)));
}

bool Send(DriveSteps& d, uint8_t code) { return d.Ok(SendCode(d.Session(), d.Id(), code)); }
bool SendByte(DriveSteps& d, uint8_t code, uint8_t value) { return d.Ok(SendCodeByte(d.Session(), d.Id(), code, value)); }

// Preparation steps 5 to 8: servo and power off, the feed-forwards saved and cleared, the trace set
// up and the angle parameter saved. False when the run stopped or the drive was lost.
bool SaveAndClear(DriveSteps& d, const RotorSettings& s, int32_t& velocityFf, int32_t& frictionFf, int16_t& saved) {
    DriveSession& session = d.Session();
    const uint8_t power = SwitchCode(session.commandSet);
    if (!Send(d, 0x20) || !d.Wait(300) || !SendByte(d, power, 0) || !d.Wait(500)) return false;
    if (!d.Ok(ReadParameter32(session, s.id, kVelocityFeedForward, velocityFf))) return false;
    if (!d.Ok(ReadParameter32(session, s.id, kFrictionFeedForward, frictionFf))) return false;
    if (!d.Ok(WriteParameter32(session, s.id, kVelocityFeedForward, 0))) return false;
    if (!d.Ok(WriteParameter32(session, s.id, kFrictionFeedForward, 0))) return false;
    if (!d.Ok(SendCodeCount(session, s.id, kCodeTraceLength, static_cast<uint16_t>(s.length)))) return false;
    if (!SendByte(d, kCodeTraceControl, 2) || !SendByte(d, kCodeTraceMode, 0)) return false;
    if (!W16(d, kAlignAngle, AlignmentAngle(s.preset))) return false;
    return d.Ok(ReadParameter16(session, s.id, kCommutation, saved));
}

// Preparation steps 9 to 14: the motor aligned at the preset angle. False when the run stopped or
// the drive was lost.
bool AlignRotor(DriveSteps& d, const RotorSettings& s, int defaultAngle) {
    const uint8_t power = SwitchCode(d.Session().commandSet);
    if (!W16(d, kCommutation, DriveAngle(defaultAngle)) || !W16(d, kAlignCurrent, 0) || !W16(d, kAlignMode, 1)) return false;
    if (!SendByte(d, power, 1) || !d.Wait(1000)) return false;
    for (int div = 10; div >= 1; --div)
        if (!W16(d, kAlignCurrent, s.current / div) || !d.Wait(50)) return false;
    if (!d.Wait(s.settle) || !W16(d, kAnglePreset, s.preset)) return false;
    int16_t readBack = 0;
    if (!d.Ok(ReadParameter16(d.Session(), s.id, kAnglePreset, readBack)) || !d.Wait(10)) return false;
    if (!W16(d, kPositionPreset, 0) || !W16(d, kAlignCurrent, 0) || !SendByte(d, power, 0)) return false;
    if (!W16(d, kAlignMode, 0) || !d.Wait(10)) return false;
    return SendByte(d, power, 1) && d.Wait(500);
}

enum class MoveResult { Done, ServoOff, Stopped };

// A move by `distance` and the error energy the drive recorded during it. Stopped also when the
// drive was lost: a status word that cannot be read is no sign of the servo.
MoveResult Move(DriveSteps& d, const RotorSettings& s, int distance, double& energy) {
    DriveSession& session = d.Session();
    int32_t reference = 0;
    if (!d.Ok(ReadReference(session, s.id, reference))) return MoveResult::Stopped;
    const auto moved = static_cast<int32_t>(static_cast<uint32_t>(reference) + static_cast<uint32_t>(distance));
    if (!d.Ok(WriteReference(session, s.id, moved)) || !d.Wait(std::floor(s.ts * 1000 * s.length))) return MoveResult::Stopped;
    StatusWord word{};
    if (!d.Ok(ReadStatusWord(session, s.id, word))) return MoveResult::Stopped;
    if (!ServoStatusGood(word[1])) return MoveResult::ServoOff;
    if (!Send(d, kCodeEndOfTrace) || !d.Wait(300)) return MoveResult::Stopped;
    std::vector<int16_t> words(static_cast<size_t>(s.length));
    if (!d.Ok(BulkReadWords(session, s.id, AsWords(words).data(), s.length))) return MoveResult::Stopped;
    energy = ErrorEnergy(words, s.sumCount);
    return MoveResult::Done;
}

enum class SweepEnd { Measured, Failed, Stopped };

SweepEnd Sweep(Interpreter& in, DriveSteps& d, const RotorSettings& s, std::vector<double>& angles,
               std::vector<double>& cw, std::vector<double>& ccw) {
    int retries = 0;
    bool warmUp = true;
    for (int k = 0; k < s.points;) {
        const int angle = TrialAngle(s.start, s.step, k);
        if (!W16(d, kCommutation, DriveAngle(angle))) return SweepEnd::Stopped;
        angles[k] = angle;
        if (!Send(d, 0x21) || !d.Wait(100) || !W16(d, kPositionPreset, 0) || !d.Wait(100)) return SweepEnd::Stopped;
        MoveResult r = Move(d, s, s.distance, cw[k]);
        if (r == MoveResult::ServoOff) in.Post(kRotorRetryCw);
        if (r == MoveResult::Done) {
            r = Move(d, s, -s.distance, ccw[k]);
            if (r == MoveResult::ServoOff) in.Post(kRotorRetryCcw);
        }
        if (r == MoveResult::Stopped) return SweepEnd::Stopped;
        if (r == MoveResult::Done) {
            retries = 0;
            if (!warmUp) ++k;
            warmUp = false;
        } else {
            if (!Send(d, 0x22)) return SweepEnd::Stopped;
            ++retries;
        }
        if (!Send(d, 0x20) || !d.Wait(300)) return SweepEnd::Stopped;
        if (retries >= kRotorRetryLimit) {
            in.Post(kRotorAbort);
            in.Post(kRotorLowCurrent);
            return SweepEnd::Failed;
        }
    }
    return SweepEnd::Measured;
}

// Preparation steps 2 to 4: the command set, Ts and the buffers. False (with the message posted)
// when the rotor initialisation cannot run.
bool PrepareRotor(Interpreter& in, RotorSettings& s, std::vector<double>& angles, std::vector<double>& cw,
                  std::vector<double>& ccw) {
    if (Session(in).commandSet != frames::kQVE) {
        Fail(in, kRotorWrongSet);
        return false;
    }
    if (ReadSamplePeriod(Session(in), s.id, s.ts) != 0 || s.ts == 0) {
        Fail(in, kRotorBadPeriod);
        return false;
    }
    const auto n = static_cast<size_t>(std::max(s.points, 0));
    if (s.length < 1 || s.length > kMaxTraceWords || s.points < 0 || !Allocate(angles, n) || !Allocate(cw, n) ||
        !Allocate(ccw, n)) {
        Fail(in, kRotorNoMemory);
        return false;
    }
    return true;
}

// The ending: power off, the feed-forwards written back, and the angle found (with the report) or
// the saved one.
void EndRotorInit(Interpreter& in, DriveSteps& d, SweepEnd end, const RotorSettings& s, int32_t velocityFf,
                  int32_t frictionFf, int16_t saved, std::span<const double> angles, std::span<const double> cw,
                  std::span<const double> ccw) {
    DriveSession& session = d.Session();
    const int defaultAngle = DefaultAngle(s.start, s.step, s.points);
    if (!SendByte(d, SwitchCode(session.commandSet), 0)) return;
    if (!d.Ok(WriteParameter32(session, s.id, kVelocityFeedForward, velocityFf))) return;
    if (!d.Ok(WriteParameter32(session, s.id, kFrictionFeedForward, frictionFf))) return;
    const auto result = end == SweepEnd::Measured ? FitRotorOffset(angles, cw, ccw) : std::nullopt;
    if (end == SweepEnd::Measured && !result) in.Post(kRotorNoMinimum);
    if (!result) {
        if (!W16(d, kCommutation, saved)) return;
    } else {
        if (!W16(d, kCommutation, DriveAngle(result->center))) return;
        for (const std::string& line : RotorReport(angles, cw, ccw, *result, defaultAngle)) in.Post(line);
    }
    (void)SendByte(d, kCodeTraceControl, 0);
}

void RunRotorInit(Interpreter& in, RotorSettings& s) {
    in.Post(kRotorStart);
    std::vector<double> angles, cw, ccw;
    if (!PrepareRotor(in, s, angles, cw, ccw)) return;
    DriveSteps d(in, s.id);
    int32_t velocityFf = 0, frictionFf = 0;
    int16_t saved = 0;
    // Stopped before the drive's values were saved, there is nothing to put back.
    if (!SaveAndClear(d, s, velocityFf, frictionFf, saved)) {
        if (d.Lost()) Fail(in, kDriveLostMessage);
        return;
    }
    SweepEnd end = SweepEnd::Stopped;
    if (AlignRotor(d, s, DefaultAngle(s.start, s.step, s.points))) end = Sweep(in, d, s, angles, cw, ccw);
    if (!d.Lost()) EndRotorInit(in, d, end, s, velocityFf, frictionFf, saved, angles, cw, ccw);
    if (d.Lost()) return Fail(in, kDriveLostMessage);
    if (end != SweepEnd::Measured) ++Host(in).failedMeasurements;
}

double RotorWord(Interpreter& in, bool withPreset) {
    SequenceArguments args(in);
    RotorSettings s;
    for (int* field : {&s.id, &s.length, &s.sumCount, &s.distance, &s.current, &s.settle, &s.points, &s.start, &s.step})
        *field = NextInt(args);
    if (withPreset) s.preset = NextInt(args);
    Session(in).currentDevice = s.id;
    RunRotorInit(in, s);
    return 0;
}

double TracePosition(Interpreter& in, int32_t) { return TraceStep(in, TraceKind::Position); }
double TraceVelocity(Interpreter& in, int32_t) { return TraceStep(in, TraceKind::Velocity); }

double ReadTraceData(Interpreter& in, int32_t) {
    SequenceArguments args(in);
    const int id = NextInt(args);
    const int target = NextInt(args);
    const TraceKind kind = NextInt(args) == 0 ? TraceKind::Position : TraceKind::Velocity;
    const int length = NextInt(args);
    Session(in).currentDevice = id;
    double ts = 0;
    if (!PrepareTrace(in, id, kind, length, ts)) return 0;
    DriveSteps d(in, id);
    FetchAndWriteTrace(in, d, kind, target, length, ts, false);
    return 0;
}

double WriteInjection(Interpreter& in, int32_t) {
    SequenceArguments args(in);
    const int id = NextInt(args);
    const double hz = args.Next();
    const double amplitude = args.Next();
    Session(in).currentDevice = id;
    double ts = 0;
    if (ReadSamplePeriod(Session(in), id, ts) != 0 || ts == 0) return 0;
    const auto fit = FitInjectionFrequency(hz, ts);
    const auto table = fit ? BuildInjectionTable(*fit, amplitude, ts) : std::nullopt;
    if (!table) {
        in.Post(kInjectionFailed);
        return 0;
    }
    std::vector<int16_t>& stored = Host(in).injectionTable;
    stored = *table;
    const int count = static_cast<int>(stored.size());
    Step(in, SendCodeCount(Session(in), id, kCodeInjectionCount, static_cast<uint16_t>(count)));
    if (!Sleep(in, 100)) return 0;
    if (BulkWriteWords(Session(in), id, AsWords(stored).data(), count) != 0) {
        in.Post(kInjectionFailed);
        return 0;
    }
    Step(in, WriteTextFile(in, Host(in).folder.InjectionDumpFolder() / "writeinj.txt", WriteInjectionDump(*fit, ts, amplitude, stored)));
    return 0;
}

double ReadInjection(Interpreter& in, int32_t) {
    SequenceArguments args(in);
    const int id = NextInt(args);
    Session(in).currentDevice = id;
    const std::filesystem::path path = Host(in).folder.InjectionDumpFolder() / "readinj.txt";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return 0;
    out << ReadInjectionDumpHeader();
    uint16_t value = 0;
    const int count = static_cast<int>(Host(in).injectionTable.size());
    for (int i = 0; i < count && Session(in).abortWaits == 0; ++i) {
        Step(in, ReadDriveMemory(Session(in), id, InjectionSampleAddress(i), value));
        out << ReadInjectionDumpLine(i, static_cast<uint8_t>(value));
    }
    out.close();
    Host(in).report.FileWritten(path);
    return 0;
}

double TraceOpenLoop(Interpreter& in, int32_t) {
    SequenceArguments args(in);
    SweepSettings s;
    s.id = NextInt(args);
    const double start = args.Next();
    const double stop = args.Next();
    const double points = args.Next();
    s.amplitude = args.Next();
    s.repeats = args.Next();
    s.plant = NextInt(args) != 0;
    Session(in).currentDevice = s.id;
    if (!RepeatsValid(s.repeats)) {
        Fail(in, kRepeatsRefused);
        return 0;
    }
    RunSweep(in, s, start, stop, points);
    return 0;
}

double RotInit(Interpreter& in, int32_t) { return RotorWord(in, false); }
double RotInit2(Interpreter& in, int32_t) { return RotorWord(in, true); }

std::vector<ReservedWord> Words() {
    return {
        {"trace_position", kTypeFunction, 0, TracePosition},
        {"trace_velocity", kTypeFunction, 0, TraceVelocity},
        {"read_tracedata", kTypeFunction, 0, ReadTraceData},
        {"write_injection", kTypeFunction, 0, WriteInjection},
        {"read_injection", kTypeFunction, 0, ReadInjection},
        {"trace_openloop", kTypeFunction, 0, TraceOpenLoop},
        {"rot_init", kTypeFunction, 0, RotInit},
        {"rot_init2", kTypeFunction, 0, RotInit2},
    };
}

}  // namespace

void RegisterMeasurementWords(Interpreter& in, MeasurementWords& words) {
    static const std::vector<ReservedWord> kWords = Words();
    in.RegisterBuiltins(kWords, words);
}

}  // namespace kestrin
