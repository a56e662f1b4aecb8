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

// A step the procedure goes on past when it fails, as the drives expect of it: a drive that stops
// answering shows in the status and trace data read afterwards. The failure is counted.
void Step(Interpreter& in, int result) {
    if (result != 0) ++Host(in).failedSteps;
}

// A wait of the program's clock; false when the run was stopped during it.
bool Sleep(Interpreter& in, double ms) { return Session(in).clock.SleepMs(ms, &Session(in).abortWaits); }

// Writes `text` as the whole file (bytes as they are: the lines carry their CR LF) and reports it.
// 0; -1.
[[nodiscard]] int WriteTextFile(Interpreter& in, const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return -1;
    out << text;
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

bool StatusGood(Interpreter& in, int id) {
    StatusWord word{};
    return ReadStatusWord(Session(in), id, word) == 0 && ServoStatusGood(word[1]);
}

// ---- traces ----

// The trace of `length` pairs after end of trace, and the file of its kind.
void FetchAndWriteTrace(Interpreter& in, int id, TraceKind kind, int target, int length, double ts, bool ended) {
    std::vector<int16_t> words(2 * static_cast<size_t>(length));
    if (!ended) {
        Step(in, SendCode(Session(in), id, kCodeEndOfTrace));
        if (!Sleep(in, 300)) return;
    }
    Step(in, BulkReadWords(Session(in), id, AsWords(words).data(), 2 * length));
    if (ended) Step(in, SendCodeByte(Session(in), id, kCodeTraceControl, 0));
    Step(in, WriteTextFile(in, Host(in).folder.GraphFile(TraceFileName(kind)), FormatTraceFile(kind, target, words, length, ts)));
    in.Post(TraceEndLine(kind));
}

// Steps 1 to 3 of every trace word: the start line, Ts and a length the buffer can hold.
bool PrepareTrace(Interpreter& in, int id, TraceKind kind, int length, double& ts) {
    in.Post(TraceStartLine(kind));
    return ReadSamplePeriod(Session(in), id, ts) == 0 && ts != 0 && length >= 1 && 2 * length <= kMaxTraceWords;
}

double TraceStep(Interpreter& in, TraceKind kind) {
    SequenceArguments args(in);
    const int id = NextInt(args);
    const int step = NextInt(args);
    const int length = NextInt(args);
    Session(in).currentDevice = id;
    double ts = 0;
    if (!PrepareTrace(in, id, kind, length, ts)) return 0;
    const bool position = kind == TraceKind::Position;
    Step(in, SendCodeCount(Session(in), id, kCodeTraceLength, static_cast<uint16_t>(2 * length)));
    if (!Sleep(in, 10)) return 0;
    Step(in, SendCodeByte(Session(in), id, kCodeTraceControl, 3));
    Step(in, SendCode(Session(in), id, 0x20));
    if (!Sleep(in, 300)) return 0;
    Step(in, SendCodeByte(Session(in), id, kCodeTraceMode, position ? 0 : 2));
    Step(in, SendCodeBytes(Session(in), id, 0x17, 0, position ? 0 : 1));
    Step(in, SendCode(Session(in), id, 0x21));
    if (!Sleep(in, 1000)) return 0;
    int32_t reference = 0;
    Step(in, ReadReference(Session(in), id, reference));
    const int target = static_cast<int>(static_cast<uint32_t>(reference) + static_cast<uint32_t>(step));
    Step(in, WriteReference(Session(in), id, target));
    if (!Sleep(in, TruncateToInt(ts * length * 1000))) return 0;
    Step(in, SendCode(Session(in), id, kCodeEndOfTrace));
    if (!Sleep(in, 300)) return 0;
    FetchAndWriteTrace(in, id, kind, target, length, ts, true);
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

// One frequency of the list (steps 4.1 to 4.9): its lines go to the files. `status` as the
// measurement's status.
PointEnd MeasurePoint(Interpreter& in, const SweepSettings& s, double hz, SweepFiles& files, int& status,
                      SweepCount& count) {
    const InjectionRate rate = InjectionRateFor(hz);
    in.Post(FrequencyLine(hz, rate));
    const auto d = MakeDisturbance(hz, s.amplitude);
    if (!d) {
        in.Post(OpenLoopFailureRow(OpenLoopFailure::NoTable).message);
        return PointEnd::Stop;
    }
    Step(in, SendCodeCount(Session(in), s.id, kCodeInjectionCount, static_cast<uint16_t>(d->count)));
    if (!Sleep(in, 10)) return PointEnd::Stop;
    if (BulkWriteWords(Session(in), s.id, reinterpret_cast<const uint16_t*>(d->table.data()), d->count) != 0) {
        const FailureRow& row = OpenLoopFailureRow(OpenLoopFailure::Transfer);
        in.Post(row.message);
        status = row.status;
        return PointEnd::Stop;
    }
    Step(in, SendCodeByte(Session(in), s.id, kCodeTraceMode, rate.traceMode));
    Step(in, SendCodeByte(Session(in), s.id, kCodeInjection, 1));
    bool running = Sleep(in, 200);
    const int pairs = TracePairs(d->count, rate.samplesPerSecond);
    std::vector<int16_t> words(2 * static_cast<size_t>(pairs));
    ToneAverage average;
    bool analysable = true;
    for (int r = 0; running && r < TruncateToInt(s.repeats); ++r) {
        StatusWord word{};
        Step(in, ReadStatusWord(Session(in), s.id, word));
        if (!ServoStatusGood(word[1])) {
            in.Post(kServoOffMessage);
            status = ServoOffStatus(word[1]);
        }
        Step(in, SendCodeCount(Session(in), s.id, kCodeTraceLength, static_cast<uint16_t>(2 * pairs)));
        Step(in, SendCodeByte(Session(in), s.id, kCodeTraceControl, s.plant ? 0xA1 : 0xB0));
        running = Sleep(in, pairs + 100);
        Step(in, SendCode(Session(in), s.id, kCodeEndOfTrace));
        Step(in, BulkReadWords(Session(in), s.id, AsWords(words).data(), 2 * pairs));
        Step(in, SendCodeByte(Session(in), s.id, kCodeTraceControl, 0));
        const auto tone = AnalyseTone(words, pairs, d->effectiveHz, !s.plant);
        if (tone) average.Add(*tone);
        analysable = analysable && tone.has_value();
    }
    Step(in, SendCodeByte(Session(in), s.id, kCodeInjection, 0));
    if (!running) return PointEnd::Stop;
    if (!analysable) {
        in.Post(LeftOutLine(d->effectiveHz));
    } else {
        const ToneResult mean = average.Mean(s.repeats);
        files.gain << CharacteristicFileLine(d->effectiveHz, mean.gainDb);
        files.phase << CharacteristicFileLine(d->effectiveHz, mean.phaseDeg);
        files.quality << QualityFileLine(d->effectiveHz, mean, s.plant);
        files.timing << SweepTimingLine(d->effectiveHz, rate);
        ReportPoint(in, count, d->effectiveHz, mean);
    }
    if (status != 0) return PointEnd::Stop;
    return WaitDriveIdle(Session(in), s.id) == 0 || Session(in).abortWaits == 0 ? PointEnd::Next : PointEnd::Stop;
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
        in.Post(OpenLoopFailureRow(*failure).message);
        return;
    }
    const int reso = TruncateToInt(points);
    const std::string_view label = CharacteristicLabel(s.plant);
    files.gain << CharacteristicFileHeader(label, "Gain", reso);
    files.phase << CharacteristicFileHeader(label, "Phase", reso);
    files.quality << QualityFileHeader(s.plant, reso);
    const auto list = LogFrequencyList(start, stop, reso);
    in.Post(kListHeading);
    int status = 0;
    if (!list) {
        in.Post(OpenLoopFailureRow(OpenLoopFailure::BadList).message);
    } else {
        WriteSweepTimingHeader(in, s.id, files);
        SweepCount count{0, static_cast<int>(list->size()), Session(in).clock.Counter()};
        for (double hz : *list)
            if (MeasurePoint(in, s, hz, files, status, count) == PointEnd::Stop) break;
    }
    ReportSweepFiles(in, files);
    in.Post(kMeasurementEnd);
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

void W16(Interpreter& in, int id, uint8_t code, int value) {
    Step(in, WriteParameter16(Session(in), id, code, static_cast<int16_t>(value)));
}

// Preparation steps 5 to 14: the motor aligned at the preset angle. False when the run stopped.
bool AlignRotor(Interpreter& in, const RotorSettings& s, int defaultAngle) {
    const int id = s.id;
    const uint8_t power = SwitchCode(Session(in).commandSet);
    W16(in, id, kCommutation, DriveAngle(defaultAngle));
    W16(in, id, kAlignCurrent, 0);
    W16(in, id, kAlignMode, 1);
    Step(in, SendCodeByte(Session(in), id, power, 1));
    if (!Sleep(in, 1000)) return false;
    for (int d = 10; d >= 1; --d) {
        W16(in, id, kAlignCurrent, s.current / d);
        if (!Sleep(in, 50)) return false;
    }
    if (!Sleep(in, s.settle)) return false;
    W16(in, id, kAnglePreset, s.preset);
    int16_t readBack = 0;
    Step(in, ReadParameter16(Session(in), id, kAnglePreset, readBack));
    if (!Sleep(in, 10)) return false;
    W16(in, id, kPositionPreset, 0);
    W16(in, id, kAlignCurrent, 0);
    Step(in, SendCodeByte(Session(in), id, power, 0));
    W16(in, id, kAlignMode, 0);
    if (!Sleep(in, 10)) return false;
    Step(in, SendCodeByte(Session(in), id, power, 1));
    return Sleep(in, 500);
}

enum class MoveResult { Done, ServoOff, Stopped };

// A move by `distance` and the error energy the drive recorded during it.
MoveResult Move(Interpreter& in, const RotorSettings& s, int distance, double& energy) {
    int32_t reference = 0;
    Step(in, ReadReference(Session(in), s.id, reference));
    Step(in, WriteReference(Session(in), s.id, static_cast<int32_t>(static_cast<uint32_t>(reference) + static_cast<uint32_t>(distance))));
    if (!Sleep(in, std::floor(s.ts * 1000 * s.length))) return MoveResult::Stopped;
    if (!StatusGood(in, s.id)) return MoveResult::ServoOff;
    Step(in, SendCode(Session(in), s.id, kCodeEndOfTrace));
    if (!Sleep(in, 300)) return MoveResult::Stopped;
    std::vector<int16_t> words(static_cast<size_t>(s.length));
    Step(in, BulkReadWords(Session(in), s.id, AsWords(words).data(), s.length));
    energy = ErrorEnergy(words, s.sumCount);
    return MoveResult::Done;
}

enum class SweepEnd { Measured, Failed, Stopped };

SweepEnd Sweep(Interpreter& in, const RotorSettings& s, std::vector<double>& angles, std::vector<double>& cw,
               std::vector<double>& ccw) {
    int retries = 0;
    bool warmUp = true;
    for (int k = 0; k < s.points;) {
        const int angle = TrialAngle(s.start, s.step, k);
        W16(in, s.id, kCommutation, DriveAngle(angle));
        angles[k] = angle;
        Step(in, SendCode(Session(in), s.id, 0x21));
        if (!Sleep(in, 100)) return SweepEnd::Stopped;
        W16(in, s.id, kPositionPreset, 0);
        if (!Sleep(in, 100)) return SweepEnd::Stopped;
        MoveResult r = Move(in, s, s.distance, cw[k]);
        if (r == MoveResult::ServoOff) in.Post(kRotorRetryCw);
        if (r == MoveResult::Done) {
            r = Move(in, s, -s.distance, ccw[k]);
            if (r == MoveResult::ServoOff) in.Post(kRotorRetryCcw);
        }
        if (r == MoveResult::Stopped) return SweepEnd::Stopped;
        if (r == MoveResult::Done) {
            retries = 0;
            if (!warmUp) ++k;
            warmUp = false;
        } else {
            Step(in, SendCode(Session(in), s.id, 0x22));
            ++retries;
        }
        Step(in, SendCode(Session(in), s.id, 0x20));
        if (!Sleep(in, 300)) return SweepEnd::Stopped;
        if (retries >= kRotorRetryLimit) {
            in.Post(kRotorAbort);
            in.Post(kRotorLowCurrent);
            return SweepEnd::Failed;
        }
    }
    return SweepEnd::Measured;
}

void RunRotorInit(Interpreter& in, RotorSettings& s) {
    const int id = s.id;
    in.Post(kRotorStart);
    if (Session(in).commandSet != frames::kQVE) {
        in.Post(kRotorWrongSet);
        return;
    }
    if (ReadSamplePeriod(Session(in), id, s.ts) != 0 || s.ts == 0) {
        in.Post(kRotorBadPeriod);
        return;
    }
    if (s.length < 1 || s.length > kMaxTraceWords || s.points < 0) {
        in.Post(kRotorNoMemory);
        return;
    }
    const size_t n = static_cast<size_t>(s.points);
    std::vector<double> angles(n), cw(n), ccw(n);
    const uint8_t power = SwitchCode(Session(in).commandSet);
    Step(in, SendCode(Session(in), id, 0x20));
    if (!Sleep(in, 300)) return;
    Step(in, SendCodeByte(Session(in), id, power, 0));
    if (!Sleep(in, 500)) return;
    int32_t velocityFf = 0, frictionFf = 0;
    Step(in, ReadParameter32(Session(in), id, kVelocityFeedForward, velocityFf));
    Step(in, ReadParameter32(Session(in), id, kFrictionFeedForward, frictionFf));
    Step(in, WriteParameter32(Session(in), id, kVelocityFeedForward, 0));
    Step(in, WriteParameter32(Session(in), id, kFrictionFeedForward, 0));
    Step(in, SendCodeCount(Session(in), id, kCodeTraceLength, static_cast<uint16_t>(s.length)));
    Step(in, SendCodeByte(Session(in), id, kCodeTraceControl, 2));
    Step(in, SendCodeByte(Session(in), id, kCodeTraceMode, 0));
    W16(in, id, kAlignAngle, AlignmentAngle(s.preset));
    int16_t saved = 0;
    Step(in, ReadParameter16(Session(in), id, kCommutation, saved));
    const int defaultAngle = DefaultAngle(s.start, s.step, s.points);
    SweepEnd end = SweepEnd::Stopped;
    if (AlignRotor(in, s, defaultAngle)) end = Sweep(in, s, angles, cw, ccw);

    Step(in, SendCodeByte(Session(in), id, power, 0));
    Step(in, WriteParameter32(Session(in), id, kVelocityFeedForward, velocityFf));
    Step(in, WriteParameter32(Session(in), id, kFrictionFeedForward, frictionFf));
    const auto result = end == SweepEnd::Measured ? FitRotorOffset(angles, cw, ccw) : std::nullopt;
    if (end == SweepEnd::Measured && !result) in.Post(kRotorNoMinimum);
    if (!result) {
        W16(in, id, kCommutation, saved);
    } else {
        W16(in, id, kCommutation, DriveAngle(result->center));
        for (const std::string& line : RotorReport(angles, cw, ccw, *result, defaultAngle)) in.Post(line);
    }
    Step(in, SendCodeByte(Session(in), id, kCodeTraceControl, 0));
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
    if (PrepareTrace(in, id, kind, length, ts)) FetchAndWriteTrace(in, id, kind, target, length, ts, false);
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
        in.Post(kRepeatsRefused);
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
