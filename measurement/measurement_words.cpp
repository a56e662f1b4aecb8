#include "measurement/measurement_words.h"

#include <cmath>
#include <vector>

#include "base/clock.h"
#include "base/result_file.h"
#include "design/biquad.h"
#include "design/characteristic_file.h"
#include "design/frequency_grid.h"
#include "device/device_builtins.h"
#include "device/protocol.h"
#include "interpreter/interpreter.h"
#include "measurement/injection_signal.h"
#include "measurement/open_loop.h"
#include "measurement/quick_sweep.h"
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
    // Whether the drive still answers its status word; false marks it lost. Asked also after a
    // stop: a step the stop cut short does not make the drive lost, so its ending still goes out.
    [[nodiscard]] bool Answers() {
        StatusWord word{};
        const StopExemptTransfers whole(Session());
        lost_ = ReadStatusWord(Session(), id_, word) != 0;
        return !lost_;
    }
    // False when the run was stopped during the wait.
    [[nodiscard]] bool Wait(double ms) {
        waitedMs_ += ms;
        return Sleep(in_, ms);
    }
    // WaitDriveIdle on the drive, its polls counted with the waits.
    [[nodiscard]] int WaitIdle() {
        int polls = 0;
        const int result = WaitDriveIdle(Session(), id_, &polls);
        waitedMs_ += polls;
        return result;
    }
    // Milliseconds of the program's clock waited so far: what the drive took, without the transfers.
    double WaitedMs() const { return waitedMs_; }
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
    double waitedMs_ = 0;
};

// Posts a measurement's failure and counts it.
void Fail(Interpreter& in, const std::string& line) {
    in.Post(line);
    ++Host(in).failedMeasurements;
}

// A result file that could not be written: its path and the cause.
std::string CannotWriteLine(const std::string& failure) { return "ファイルを書き込めません: " + failure; }

// Commits `file` and reports it; false, with the failure posted as a failed measurement, when it
// could not be written.
bool CommitReported(Interpreter& in, ResultFile& file) {
    if (!file.Commit()) {
        Fail(in, CannotWriteLine(file.Failure()));
        return false;
    }
    Host(in).report.FileWritten(file.Path());
    return true;
}

// Writes `text` as the whole file (bytes as they are: the lines carry their CR LF) and reports it.
// False, with the old file left as it was and `failure` set, when it cannot be written.
[[nodiscard]] bool WriteTextFile(Interpreter& in, const std::filesystem::path& path, const std::string& text,
                                 std::string& failure) {
    if (!WriteResultFile(path, text, &failure)) return false;
    Host(in).report.FileWritten(path);
    return true;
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
    std::string failure;
    if (!WriteTextFile(in, Host(in).folder.GraphFile(TraceFileName(kind)),
                       FormatTraceFile(kind, target, words, length, ts), failure))
        return Fail(in, TraceFailedLine(kind, CannotWriteLine(failure)));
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

enum class Recording { Ended, Stopped, Unfinished };

// The drive's own word that its recording is over: its idle read, waited for within the
// session's idle wait limit. A drive still recording after it (a clock far slower than the
// program's) is told to end and stop its trace, and nothing of it is read.
Recording AwaitRecordingEnd(DriveSteps& d) {
    DriveSession& s = d.Session();
    if (WaitDriveIdle(s, d.Id()) == 0) return Recording::Ended;
    if (s.abortWaits != 0 || !d.Answers()) return Recording::Stopped;
    (void)d.Ok(SendCode(s, d.Id(), kCodeEndOfTrace));
    (void)d.Ok(SendCodeByte(s, d.Id(), kCodeTraceControl, 0));
    return Recording::Unfinished;
}

// Steps 4 to 12: the trace armed, the servo on in the trace's mode, the step to `target`, the
// recording waited out until the drive says it is over, and ended.
Recording RecordStep(DriveSteps& d, TraceKind kind, int step, int length, double ts, int& target) {
    const Recording stopped = Recording::Stopped;
    DriveSession& s = d.Session();
    const int id = d.Id();
    const bool position = kind == TraceKind::Position;
    if (!d.Ok(SendCodeCount(s, id, kCodeTraceLength, static_cast<uint16_t>(2 * length))) || !d.Wait(10)) return stopped;
    if (!d.Ok(SendCodeByte(s, id, kCodeTraceControl, 3)) || !d.Ok(SendCode(s, id, 0x20)) || !d.Wait(300)) return stopped;
    if (!d.Ok(SendCodeByte(s, id, kCodeTraceMode, position ? 0 : 2))) return stopped;
    if (!d.Ok(SendCodeBytes(s, id, 0x17, 0, position ? 0 : 1))) return stopped;
    if (!d.Ok(SendCode(s, id, 0x21)) || !d.Wait(1000)) return stopped;
    int32_t reference = 0;
    if (!d.Ok(ReadReference(s, id, reference))) return stopped;
    target = static_cast<int>(static_cast<uint32_t>(reference) + static_cast<uint32_t>(step));
    if (!d.Ok(WriteReference(s, id, target)) || !d.Wait(TruncateToInt(ts * length * 1000))) return stopped;
    if (const Recording r = AwaitRecordingEnd(d); r != Recording::Ended) return r;
    return d.Ok(SendCode(s, id, kCodeEndOfTrace)) && d.Wait(300) ? Recording::Ended : stopped;
}

// A trace the run stopped before its fetch (RecordStep goes past failed steps while the drive
// answers): its recording ended and the trace switched off, as after a fetch.
void EndStoppedTrace(DriveSteps& d) {
    DriveSession& s = d.Session();
    const StopExemptTransfers whole(s);
    if (d.Ok(SendCode(s, d.Id(), kCodeEndOfTrace))) (void)d.Ok(SendCodeByte(s, d.Id(), kCodeTraceControl, 0));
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
    const Recording recording = RecordStep(d, kind, step, length, ts, target);
    if (recording == Recording::Ended)
        FetchAndWriteTrace(in, d, kind, target, length, ts, true);
    else if (recording == Recording::Unfinished)
        Fail(in, TraceFailedLine(kind, d.Lost() ? kTraceNoAnswer : kTraceUnfinished));
    else if (d.Lost())
        Fail(in, TraceFailedLine(kind, kTraceNoAnswer));
    else
        EndStoppedTrace(d);
    return 0;
}

// ---- the open-loop measurement ----

// The four files of a sweep, each written beside the one it replaces; the lines of every point
// go to them as it is measured.
struct SweepFiles {
    SweepFiles(const ProgramFolder& folder, bool plant)
        : gain(folder.GraphFile(GainFileName(plant))), phase(folder.GraphFile(PhaseFileName(plant))),
          quality(folder.GraphFile(QualityFileName(plant))), timing(folder.GraphFile(SweepTimingFileName(plant))) {}

    // The first file whose write failed; nothing while all went through.
    const ResultFile* Failed() const {
        for (const ResultFile* f : {&gain, &phase, &quality, &timing})
            if (!f->Ok()) return f;
        return nullptr;
    }

    ResultFile gain, phase, quality, timing;
};

// The failure row when the gain or phase file cannot be created.
std::optional<OpenLoopFailure> SweepFilesFailure(const SweepFiles& f) {
    if (!f.gain.Ok()) return OpenLoopFailure::GainFile;
    if (!f.phase.Ok()) return OpenLoopFailure::PhaseFile;
    return std::nullopt;
}

// The end of the sweep's files: all four replace the old ones with what was measured, or, when a
// write failed, none does (the old files stay as they were) and the failure is posted. False then.
bool EndSweepFiles(Interpreter& in, SweepFiles& f) {
    if (const ResultFile* failed = f.Failed()) {
        Fail(in, CannotWriteLine(failed->Failure()));
        for (ResultFile* file : {&f.gain, &f.phase, &f.quality, &f.timing}) file->Discard();
        return false;
    }
    for (ResultFile* file : {&f.gain, &f.phase, &f.quality, &f.timing})
        if (!CommitReported(in, *file)) return false;
    return true;
}

struct SweepSettings {
    int id = 0;
    double amplitude = 0, repeats = 0;
    bool plant = false;
    bool quick = false;  // settle and record by the point's statistics instead of the fixed timing
};

enum class PointEnd { Next, Stop };

// Where a sweep stands, for its progress reports.
struct SweepCount {
    int done = 0, points = 0;
    int64_t start = 0;  // the clock's counter when the sweep began
};

void ReportPoint(Interpreter& in, const DriveSteps& d, SweepCount& count, double hz, const ToneResult& mean) {
    ++count.done;
    const double left = SweepSecondsLeft(count.done, count.points, RealSecondsSince(Session(in).clock, count.start));
    Host(in).report.SweepPointMeasured(
        {count.done, count.points, hz, mean.gainDb, mean.phaseDeg, mean.snrDb, left, d.WaitedMs() / 1000});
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

// One recording of `pairs` pairs into `words`: the trace length, the trace started, the wait, end
// of trace, the words read and the trace stopped. The fixed timing waits the recording and 100 ms
// more; the quick one waits the recording and then polls until the drive has stopped recording.
// False when the run stopped or the drive was lost; `read` is the bulk read's result.
bool Record(DriveSteps& d, const SweepSettings& s, int pairs, std::vector<int16_t>& words, int& read) {
    DriveSession& session = d.Session();
    if (!d.Ok(SendCodeCount(session, s.id, kCodeTraceLength, static_cast<uint16_t>(2 * pairs)))) return false;
    if (!d.Ok(SendCodeByte(session, s.id, kCodeTraceControl, s.plant ? 0xA1 : 0xB0))) return false;
    if (!d.Wait(s.quick ? pairs : pairs + 100)) return false;
    if (s.quick && d.WaitIdle() != 0 && (session.abortWaits != 0 || !d.Answers())) return false;
    if (!d.Ok(SendCode(session, s.id, kCodeEndOfTrace))) return false;
    words.assign(2 * static_cast<size_t>(pairs), int16_t{0});
    read = BulkReadWords(session, s.id, AsWords(words).data(), 2 * pairs);
    if (!d.Ok(read)) return false;
    return d.Ok(SendCodeByte(session, s.id, kCodeTraceControl, 0));
}

// Why a recording gave no tone.
LeftOutCause NoToneCause(int pairs, double hz, int read) {
    return ToneOnEdgeBin(pairs, hz) ? LeftOutCause::EdgeBin : read != 0 ? LeftOutCause::TransferFailed : LeftOutCause::NoData;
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

// A recording that shows the loop singing ends the sweep: the injection and the servo off, the cause
// posted (the sweep is counted as failed).
bool EndIfSinging(Interpreter& in, DriveSteps& d, const SweepSettings& s, const Disturbance& dist,
                  std::span<const int16_t> words, int pairs, int read) {
    const auto o = read == 0 ? SweepOscillation(words, pairs, s, dist) : std::nullopt;
    if (!o) return false;
    (void)d.Ok(SendCodeByte(d.Session(), s.id, kCodeInjection, 0));
    StopSinging(d);
    in.Post(OscillationLine(*o));
    return true;
}

// The repeats of one frequency (step 4.6); their tones are added to `average`. False when the run
// stopped, the drive was lost or the loop sings (then said and the servo off); `cause` tells why a
// recording gave no tone.
bool RecordRepeats(Interpreter& in, DriveSteps& d, const SweepSettings& s, const Disturbance& dist, int& status,
                   ToneAverage& average, std::optional<LeftOutCause>& cause) {
    const int pairs = TracePairs(dist.count, dist.rate.samplesPerSecond);
    std::vector<int16_t> words;
    for (int r = 0; r < TruncateToInt(s.repeats); ++r) {
        int read = 0;
        if (!CheckServo(in, d, status) || !Record(d, s, pairs, words, read)) return false;
        if (EndIfSinging(in, d, s, dist, words, pairs, read)) return false;
        const auto tone = read == 0 ? AnalyseTone(words, pairs, dist.effectiveHz, !s.plant) : std::nullopt;
        if (tone) average.Add(*tone);
        if (!tone && !cause) cause = NoToneCause(pairs, dist.effectiveHz, read);
    }
    return true;
}

// The quick timing of one frequency. Stretches of one tone period (at least a few) are recorded
// from the moment the injection is on until two consecutive ones agree; the later one counts. Then
// more is recorded until the standard error is small enough or the fixed timing's recordings are
// reached. A point that does not settle within the fixed timing's settling wait is measured afresh
// after it. False when the run stopped or the drive was lost; `cause` tells why a recording gave
// no tone.
bool RecordQuick(Interpreter& in, DriveSteps& d, const SweepSettings& s, const Disturbance& dist, int& status,
                 ToneCombination& tone, std::optional<LeftOutCause>& cause) {
    const double hz = dist.effectiveHz;
    const int fixedPairs = TracePairs(dist.count, dist.rate.samplesPerSecond);
    if (ToneOnEdgeBin(fixedPairs, hz)) {
        cause = LeftOutCause::EdgeBin;
        return true;
    }
    const int block = SettleBlockPairs(hz);
    const int cap = fixedPairs * TruncateToInt(s.repeats);
    const int settleLimit = std::max(2 * block, kSettleWaitMs + block);
    std::vector<int16_t> words;
    int spent = 0;  // pairs recorded for the point
    // Records `pairs` and hands the fits of its stretches of `each` pairs to `use` in turn, until
    // it returns false. The noise of a stretch is told best by the whole recording (more bins lie
    // beside the tone), so each stretch gets the recording's error scaled to its length. False when
    // the run stopped or the drive was lost; `cause` is set when a recording or a stretch gives no
    // tone.
    const auto recordAndFit = [&](int pairs, int each, auto&& use) {
        int read = 0;
        if (!CheckServo(in, d, status) || !Record(d, s, pairs, words, read)) return false;
        if (EndIfSinging(in, d, s, dist, words, pairs, read)) return false;
        spent += pairs;
        const auto whole = read == 0 ? FitTone(words, 0, pairs, hz, !s.plant) : std::nullopt;
        for (int first = 0; whole && first + each <= pairs; first += each) {
            auto e = FitTone(words, first, each, hz, !s.plant);
            if (!e) {
                cause = NoToneCause(fixedPairs, hz, read);
                return true;
            }
            e->relativeError = whole->relativeError * std::sqrt(static_cast<double>(pairs) / each);
            if (!use(*e)) return true;
        }
        if (!whole) cause = NoToneCause(fixedPairs, hz, read);
        return true;
    };
    std::optional<ToneEstimate> previous;
    bool settled = false;
    while (!settled && !cause && spent < settleLimit) {
        if (!recordAndFit(previous ? block : 2 * block, block, [&](const ToneEstimate& e) {
                settled = previous && Settled(*previous, e);
                previous = e;
                if (settled) tone.Add(e);
                return !settled;
            }))
            return false;
    }
    // Unsettled when the recordings reach their end: the latest stretch is all there is.
    if (!cause && !settled && previous && cap - spent < block) tone.Add(*previous);
    while (!cause) {
        const int more = tone.Empty() ? std::min(2 * block, cap - spent)
                                      : PairsStillNeeded(tone.Combined(), tone.Pairs(), block, cap - spent + tone.Pairs());
        if (more <= 0) break;
        const int pairs = std::min(more, kMaxTracePairs);
        if (!recordAndFit(pairs, pairs, [&](const ToneEstimate& e) {
                tone.Add(e);
                return true;
            }))
            return false;
    }
    return true;
}

// What the quick timing found, as the fixed timing reports a point: the figure counts the rounding
// for the fixed timing's recording length, so that it reads the same whichever timing measured it.
ToneResult QuickResult(const ToneCombination& tone, const Disturbance& dist) {
    const ToneEstimate e = tone.Combined();
    const int pairs = TracePairs(dist.count, dist.rate.samplesPerSecond);
    ToneResult r;
    r.gainDb = e.gainDb;
    r.phaseDeg = FoldPhase(e.phaseDeg);
    r.amplitudeA = e.amplitudeA;
    r.amplitudeB = e.amplitudeB;
    r.snrDb = std::min(ToneSnrDb(e.amplitudeA * e.amplitudeA / 2, e.restA, pairs),
                       ToneSnrDb(e.amplitudeB * e.amplitudeB / 2, e.restB, pairs));
    return r;
}

// The injection off after a frequency; after one stopped or failed in its recording, the trace too.
// False when the drive was lost.
bool SwitchOffInjection(DriveSteps& d, bool recorded) {
    DriveSession& session = d.Session();
    const StopExemptTransfers whole(session);
    if (!d.Ok(SendCodeByte(session, d.Id(), kCodeInjection, 0))) return false;
    return recorded || d.Ok(SendCodeByte(session, d.Id(), kCodeTraceControl, 0));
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
    ToneCombination quick;
    std::optional<LeftOutCause> cause;
    const bool recorded = s.quick ? RecordQuick(in, d, s, *dist, status, quick, cause)
                                  : d.Wait(kSettleWaitMs) && RecordRepeats(in, d, s, *dist, status, average, cause);
    if (d.Lost() || !SwitchOffInjection(d, recorded) || !recorded) return PointEnd::Stop;
    if (cause) {
        in.Post(LeftOutLine(dist->effectiveHz, *cause));
    } else {
        const ToneResult mean = s.quick ? QuickResult(quick, *dist) : average.Mean(s.repeats);
        files.gain.Write(CharacteristicFileLine(dist->effectiveHz, mean.gainDb));
        files.phase.Write(CharacteristicFileLine(dist->effectiveHz, mean.phaseDeg));
        files.quality.Write(QualityFileLine(dist->effectiveHz, mean, s.plant));
        files.timing.Write(SweepTimingLine(dist->effectiveHz, rate));
        if (files.Failed()) return PointEnd::Stop;
        ReportPoint(in, d, count, dist->effectiveHz, mean);
    }
    if (status != 0) return PointEnd::Stop;
    if (d.WaitIdle() == 0) return PointEnd::Next;
    if (session.abortWaits != 0 || !d.Answers()) return PointEnd::Stop;
    in.Post(IdleGaveUpLine(dist->effectiveHz));
    return PointEnd::Next;
}

// The drive's sample period, for the loop estimate (a failed read records 0).
void WriteSweepTimingHeader(Interpreter& in, int id, SweepFiles& files) {
    double ts = 0;
    if (ReadSamplePeriod(Session(in), id, ts) != 0) ts = 0;
    files.timing.Write(SweepTimingHeader(ts));
}


void RunSweep(Interpreter& in, const SweepSettings& s, double start, double stop, double points) {
    SweepFiles files(Host(in).folder, s.plant);
    if (const auto failure = SweepFilesFailure(files)) {
        Fail(in, OpenLoopFailureRow(*failure).message);
        in.Post(CannotWriteLine(files.Failed()->Failure()));
        return;
    }
    const int reso = TruncateToInt(points);
    const std::string_view label = CharacteristicLabel(s.plant);
    files.gain.Write(CharacteristicFileHeader(label, "Gain", reso));
    files.phase.Write(CharacteristicFileHeader(label, "Phase", reso));
    files.quality.Write(QualityFileHeader(s.plant, reso));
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
        // Nothing is measured that could not be written.
        for (size_t i = 0; ended && !files.Failed() && i < list->size(); ++i)
            ended = MeasurePoint(in, d, s, (*list)[i], files, status, count) == PointEnd::Next;
    }
    if (d.Lost()) in.Post(kDriveLostMessage);
    const bool written = EndSweepFiles(in, files);
    in.Post(kMeasurementEnd);
    if (written && (!list || !ended)) ++Host(in).failedMeasurements;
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

// What the rotor initialisation puts back at its end, and whether the drive may still be aligning.
struct RotorSaved {
    int32_t velocityFf = 0, frictionFf = 0;
    int16_t angle = 0;
    bool aligning = false;
};

// Preparation steps 5 to 8: servo and power off, the feed-forwards saved and cleared, the trace set
// up and the angle parameter saved. False when the run stopped or the drive was lost.
bool SaveAndClear(DriveSteps& d, const RotorSettings& s, RotorSaved& saved) {
    DriveSession& session = d.Session();
    const uint8_t power = SwitchCode(session.commandSet);
    if (!Send(d, 0x20) || !d.Wait(300) || !SendByte(d, power, 0) || !d.Wait(500)) return false;
    if (!d.Ok(ReadParameter32(session, s.id, kVelocityFeedForward, saved.velocityFf))) return false;
    if (!d.Ok(ReadParameter32(session, s.id, kFrictionFeedForward, saved.frictionFf))) return false;
    if (!d.Ok(WriteParameter32(session, s.id, kVelocityFeedForward, 0))) return false;
    if (!d.Ok(WriteParameter32(session, s.id, kFrictionFeedForward, 0))) return false;
    if (!d.Ok(SendCodeCount(session, s.id, kCodeTraceLength, static_cast<uint16_t>(s.length)))) return false;
    if (!SendByte(d, kCodeTraceControl, 2) || !SendByte(d, kCodeTraceMode, 0)) return false;
    if (!W16(d, kAlignAngle, AlignmentAngle(s.preset))) return false;
    return d.Ok(ReadParameter16(session, s.id, kCommutation, saved.angle));
}

// Preparation steps 9 to 14: the motor aligned at the preset angle. False when the run stopped or
// the drive was lost; `aligning` stays true when the alignment may not have been switched off.
bool AlignRotor(DriveSteps& d, const RotorSettings& s, int defaultAngle, bool& aligning) {
    const uint8_t power = SwitchCode(d.Session().commandSet);
    if (!W16(d, kCommutation, DriveAngle(defaultAngle)) || !W16(d, kAlignCurrent, 0)) return false;
    aligning = true;
    if (!W16(d, kAlignMode, 1)) return false;
    if (!SendByte(d, power, 1) || !d.Wait(1000)) return false;
    for (int div = 10; div >= 1; --div)
        if (!W16(d, kAlignCurrent, s.current / div) || !d.Wait(50)) return false;
    if (!d.Wait(s.settle) || !W16(d, kAnglePreset, s.preset)) return false;
    int16_t readBack = 0;
    if (!d.Ok(ReadParameter16(d.Session(), s.id, kAnglePreset, readBack)) || !d.Wait(10)) return false;
    if (!W16(d, kPositionPreset, 0) || !W16(d, kAlignCurrent, 0) || !SendByte(d, power, 0)) return false;
    if (!W16(d, kAlignMode, 0)) return false;
    aligning = false;
    return d.Wait(10) && SendByte(d, power, 1) && d.Wait(500);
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

// The ending, also after a stop: power off, the alignment off when it may still be on, the
// feed-forwards written back, and the angle found (with the report) or the saved one.
void EndRotorInit(Interpreter& in, DriveSteps& d, SweepEnd end, const RotorSettings& s, const RotorSaved& saved,
                  std::span<const double> angles, std::span<const double> cw, std::span<const double> ccw) {
    DriveSession& session = d.Session();
    const StopExemptTransfers whole(session);
    const int defaultAngle = DefaultAngle(s.start, s.step, s.points);
    if (!SendByte(d, SwitchCode(session.commandSet), 0)) return;
    if (saved.aligning && (!W16(d, kAlignCurrent, 0) || !W16(d, kAlignMode, 0))) return;
    if (!d.Ok(WriteParameter32(session, s.id, kVelocityFeedForward, saved.velocityFf))) return;
    if (!d.Ok(WriteParameter32(session, s.id, kFrictionFeedForward, saved.frictionFf))) return;
    const auto result = end == SweepEnd::Measured ? FitRotorOffset(angles, cw, ccw) : std::nullopt;
    if (end == SweepEnd::Measured && !result) in.Post(kRotorNoMinimum);
    if (!result) {
        if (!W16(d, kCommutation, saved.angle)) return;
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
    RotorSaved saved;
    // Stopped before the drive's values were saved, there is nothing to put back.
    if (!SaveAndClear(d, s, saved)) {
        if (d.Lost()) Fail(in, kDriveLostMessage);
        return;
    }
    SweepEnd end = SweepEnd::Stopped;
    if (AlignRotor(d, s, DefaultAngle(s.start, s.step, s.points), saved.aligning))
        end = Sweep(in, d, s, angles, cw, ccw);
    if (!d.Lost()) EndRotorInit(in, d, end, s, saved, angles, cw, ccw);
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
    std::string failure;
    if (!WriteTextFile(in, Host(in).folder.InjectionDumpFolder() / "writeinj.txt",
                       WriteInjectionDump(*fit, ts, amplitude, stored), failure))
        Fail(in, CannotWriteLine(failure));
    return 0;
}

double ReadInjection(Interpreter& in, int32_t) {
    SequenceArguments args(in);
    const int id = NextInt(args);
    Session(in).currentDevice = id;
    ResultFile out(Host(in).folder.InjectionDumpFolder() / "readinj.txt");
    out.Write(ReadInjectionDumpHeader());
    uint16_t value = 0;
    const int count = static_cast<int>(Host(in).injectionTable.size());
    for (int i = 0; i < count && out.Ok() && Session(in).abortWaits == 0; ++i) {
        Step(in, ReadDriveMemory(Session(in), id, InjectionSampleAddress(i), value));
        out.Write(ReadInjectionDumpLine(i, static_cast<uint8_t>(value)));
    }
    (void)CommitReported(in, out);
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
    const int timing = args.AtEnd() ? 0 : NextInt(args);
    s.quick = timing == 1;
    Session(in).currentDevice = s.id;
    if (!RepeatsValid(s.repeats)) {
        Fail(in, kRepeatsRefused);
        return 0;
    }
    if (timing != 0 && timing != 1) {
        Fail(in, kTimingRefused);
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
