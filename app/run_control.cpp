/*
 * Runs the interpreter on one worker thread that is woken by an auto-resetting signal. When the
 * interpreter is busy the thread executes lines; otherwise it only applies queued commands.
 * Commands from other threads (end, jump, missing subroutine, inspect) go into pending_ under
 * commandMutex_ and are applied by the worker between lines. submitted_ and applied_ count
 * tickets, so a caller can wait for its own command. Run starts and ends are reported to
 * listeners, and the destructor ends the thread before the object goes.
 */
#include "app/run_control.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <strings.h>

#include "interpreter/interpreter.h"

namespace kestrin {
namespace {

constexpr char kInterpreterError[] = "インタプリタエラー";
constexpr char kRunError[] = "実行エラー";

// Lengths are compared first, then bytes with ASCII case ignored.
bool ContainsIgnoringCase(const std::vector<std::string>& names, std::string_view name) {
    for (const std::string& n : names)
        if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0) return true;
    return false;
}

}  // namespace

RunControl::RunControl(Interpreter& interpreter) : in_(interpreter) {}

RunControl::~RunControl() {
    Exit();
    if (thread_.joinable()) thread_.join();  // the thread still uses this object and the interpreter
}

void RunControl::Start() {
    // A second Start while the thread exists does nothing. The exit flag and threadEnded_ are
    // reset first, so the new thread does not stop at once.
    if (thread_.joinable()) return;
    in_.run.interpreterExit = 0;
    threadEnded_ = false;
    thread_ = std::thread([this] { ThreadLoop(); });
}

bool RunControl::Exit(std::chrono::milliseconds bound) {
    if (!thread_.joinable()) return true;
    // Raises the exit flag, the attention and abortWaits, then wakes the thread. It waits at most
    // `bound` for the loop to end and returns false, without joining, when it has not.
    in_.run.interpreterExit = 1;
    in_.run.Attend();
    in_.abortWaits = 1;
    Signal();
    {
        std::unique_lock lock(commandMutex_);
        if (!settled_.wait_for(lock, bound, [this] { return threadEnded_; })) return false;
    }
    thread_.join();
    return true;
}

void RunControl::Signal() {
    {
        std::lock_guard lock(wakeMutex_);
        signalled_ = true;
    }
    wake_.notify_one();
}

void RunControl::ThreadLoop() {
    for (;;) {
        {
            std::unique_lock lock(wakeMutex_);
            wake_.wait(lock, [this] { return signalled_; });
            signalled_ = false;  // an automatically resetting event
        }
        // The exit flag is checked after each wake, before any work is done.
        if (in_.run.interpreterExit) break;
        if (in_.run.interpreterBusy >= 1) RunLines();
        else ApplyPending();
    }
    {
        std::lock_guard lock(commandMutex_);
        threadEnded_ = true;
    }
    // Exit and WaitUntilIdle wait on settled_, and both count threadEnded_ as settled.
    settled_.notify_all();
}

void RunControl::RunLines() {
    inRun_ = true;
    // Commands given before the thread took the run: the subroutine command's jump, an early STOP.
    ApplyPending();
    Notify({RunEventKind::kStarted, in_.Line(), false});
    // When the pending commands leave runRequested cleared, no line runs, but the start and the
    // leaving are still reported.
    if (in_.run.runRequested) ExecuteLines();
    LeaveRun();
}

void RunControl::ExecuteLines() {
    in_.run.Attend();  // the first line is followed by the full check: step mode may be on
    in_.ExecuteLines([this] { return AttendToRun(); });
}

bool RunControl::AttendToRun() {
    RunState& run = in_.run;
    // Lowered before the state is read: a change made meanwhile raises it again.
    run.attention.store(0, std::memory_order_seq_cst);
    // Pending commands are applied at each line boundary, so a jump or End takes effect between
    // lines.
    if (hasPending_.load(std::memory_order_acquire)) ApplyPending();
    // In step mode every check posts the line the interpreter stands at and halts, so each resume
    // runs one line.
    if (run.stepMode) {
        const int line = in_.Line();
        const std::string text = in_.GetTextLine(line);
        char buf[700];
        std::snprintf(buf, sizeof buf, "line %d :%s", line, text.c_str());
        in_.Post(buf);
        run.execState = kExecHalted;
        return true;
    }
    return !run.runRequested || run.execState == kExecHalted || run.interpreterExit;
}

void RunControl::LeaveRun() {
    RunEvent left;
    for (;;) {
        ApplyPending();
        std::lock_guard lock(commandMutex_);
        if (!pending_.empty()) continue;  // one arrived meanwhile: it belongs to this run
        left = LeftRunEvent();
        inRun_ = false;
        // busy is cleared under commandMutex_, so a later Submit sees the thread idle and signals
        // it instead of waiting for a line boundary.
        in_.run.interpreterBusy.exchange(0);
        break;
    }
    settled_.notify_all();
    Notify(left);
}

RunEvent RunControl::LeftRunEvent() const {
    const RunState& run = in_.run;
    // Example: step mode leaves runRequested at 1 and execState halted, giving kHalted. An exit or
    // a withdrawn request gives kEnded.
    const bool halted = run.runRequested && run.execState == kExecHalted && !run.interpreterExit;
    return {halted ? RunEventKind::kHalted : RunEventKind::kEnded, in_.Line(), ErrorReported()};
}

bool RunControl::ErrorReported() const { return in_.errors.errorFlag || in_.errors.capacityFlag; }

void RunControl::Notify(const RunEvent& event) {
    std::lock_guard lock(listenersMutex_);
    // Listeners are called with listenersMutex_ held, on whichever thread notifies.
    for (RunListener* listener : listeners_) listener->OnRunEvent(event);
}

void RunControl::AddListener(RunListener& listener) {
    std::lock_guard lock(listenersMutex_);
    listeners_.push_back(&listener);
}

void RunControl::RemoveListener(RunListener& listener) {
    std::lock_guard lock(listenersMutex_);
    std::erase(listeners_, &listener);
}

void RunControl::Apply(const Pending& p) {
    switch (p.command) {
        case Command::End:
            in_.EndRoutine();
            in_.Post("End;により実行停止");
            // A halted run ends here without re-entering; a run in progress reports its end itself.
            if (!inRun_) Notify({RunEventKind::kEnded, in_.Line(), ErrorReported()});
            break;
        case Command::Jump:
            // The call depth is reset, so the subroutine starts at top level.
            in_.callDepth = 0;
            in_.SetLine(p.line);
            break;
        case Command::MissingSubroutine:
            in_.callDepth = 0;
            in_.ReportError(4605, p.text);
            in_.Post("サブネームが有りません");
            break;
        case Command::Inspect:
            // The answer callback runs on the thread that applies the command.
            p.answer(in_.InspectVariable(p.text));
            break;
    }
}

// Takes the waiting commands in batches, so that an answer or a posted line may itself lead to a
// new command without holding the lock.
void RunControl::ApplyPending() {
    for (;;) {
        std::vector<Pending> batch;
        {
            std::lock_guard lock(commandMutex_);
            // hasPending_ is cleared together with the swap, so AttendToRun's quick check is true
            // only while commands wait.
            batch.swap(pending_);
            hasPending_.store(false, std::memory_order_release);
            if (batch.empty()) return;
        }
        for (const Pending& p : batch) Apply(p);
        {
            std::lock_guard lock(commandMutex_);
            // applied_ rises by the batch size after the batch is applied, releasing every Submit
            // whose ticket is now covered.
            applied_ += batch.size();
        }
        settled_.notify_all();
    }
}

bool RunControl::Submit(Pending p, bool waitApplied) {
    std::unique_lock lock(commandMutex_);
    if (!thread_.joinable()) {
        // No interpreter thread exists, so nothing else touches the interpreter.
        lock.unlock();
        Apply(p);
        return false;
    }
    pending_.push_back(std::move(p));
    hasPending_.store(true, std::memory_order_release);
    in_.run.Attend();
    // Each submission takes a ticket. A busy interpreter applies it at its next line, and true is
    // returned without waiting.
    const uint64_t ticket = ++submitted_;
    if (in_.run.interpreterBusy) return true;
    lock.unlock();
    // When idle, the thread is woken to apply the command. With waitApplied, the caller waits up
    // to kCommandWait for its ticket or for the thread's end, and false is returned either way.
    Signal();
    if (!waitApplied) return false;
    lock.lock();
    settled_.wait_for(lock, kCommandWait, [&] { return applied_ >= ticket || threadEnded_; });
    return false;
}

std::optional<Notice> RunControl::Go() {
    RunState& run = in_.run;
    if (run.interpreterBusy) return Notice{"インタプリタは既に実行中です", kInterpreterError, NoticeIcon::Exclamation};
    run.runRequested = 1;
    run.execState = kExecRunning;
    if (!run.fileLoaded) return Notice{"ファイルが読み込まれていません", kInterpreterError, NoticeIcon::Exclamation};
    // abortWaits left raised by an earlier Stop is cleared before the thread is woken into
    // RunLines.
    in_.abortWaits = 0;
    run.interpreterBusy.exchange(1);
    Signal();
    return std::nullopt;
}

void RunControl::Pause() {
    // Pause goes straight to the interpreter, not through the command queue.
    if (in_.run.fileLoaded) in_.StopRoutine();
}

void RunControl::Stop() {
    if (!in_.run.fileLoaded) return;
    if (in_.run.interpreterBusy) in_.abortWaits = 1;  // a long wait inside the line ends early
    // When the interpreter is idle, this waits up to kCommandWait for End to be applied. During a
    // run it returns at once, and End is applied at the next line boundary.
    Submit({Command::End}, true);
}

void RunControl::SetStepMode(bool on) {
    in_.run.stepMode = on ? 1 : 0;
    in_.run.Attend();
}

std::optional<Notice> RunControl::StartAtSubroutine(std::string_view name) {
    RunState& run = in_.run;
    if (!run.fileLoaded) return Notice{"ファイルが読み込まれていません.", kRunError, NoticeIcon::Exclamation};
    if (name.empty()) return Notice{kNoSubroutineName, kRunError, NoticeIcon::Exclamation};
    const int start = FindSubroutineStart(name);
    if (start < 0) {
        // An unknown name is queued as a command, so the error is reported by the thread that owns
        // the interpreter.
        Submit({Command::MissingSubroutine, 0, std::string(name)}, true);
        return std::nullopt;
    }
    // The name joins the history only once, compared with case ignored.
    if (!ContainsIgnoringCase(history_, name)) history_.emplace_back(name);
    // A run in progress is moved to the sub at its next line boundary and nothing starts; otherwise
    // the thread applies the jump before it enters the run.
    if (Submit({Command::Jump, start}, false)) return std::nullopt;
    // With no run in progress, RunLines' first ApplyPending applies the queued jump, and the run
    // then starts at the subroutine.
    run.runRequested = 1;
    run.execState = kExecRunning;
    in_.abortWaits = 0;
    run.interpreterBusy.exchange(1);
    Signal();
    return std::nullopt;
}

bool RunControl::InspectVariable(std::string_view text, VariableAnswer answer) {
    if (!in_.run.fileLoaded) return false;
    // true means only that a file is loaded and the query was queued or applied; the result
    // arrives through `answer`.
    Submit({Command::Inspect, 0, std::string(text), std::move(answer)}, false);
    return true;
}

int RunControl::FindSubroutineStart(std::string_view name) const {
    // Names compare exactly here, unlike the case-ignoring candidate and history lists, and the
    // first match wins.
    for (int i = 0; i < in_.blocks.subCount; ++i)
        if (in_.blocks.subs[static_cast<size_t>(i)].name == name) return in_.blocks.subs[static_cast<size_t>(i)].start;
    return -1;
}

void RunControl::FillSubroutineCandidates() {
    in_.callDepth = 0;
    candidates_.clear();
    for (int i = 0; i < in_.blocks.subCount; ++i) {
        const std::string& name = in_.blocks.subs[static_cast<size_t>(i)].name;
        if (!ContainsIgnoringCase(candidates_, name)) candidates_.push_back(name);
    }
}

bool RunControl::Busy() const { return in_.run.interpreterBusy != 0; }

bool RunControl::Halted() const {
    // Halted means idle with the run still requested and stopped, as step mode leaves it.
    return !Busy() && in_.run.runRequested && in_.run.execState == kExecHalted;
}

bool RunControl::WaitUntilIdle(int64_t timeoutMs) {
    std::unique_lock lock(commandMutex_);
    // A negative timeout becomes zero, giving a single check. Idle means not busy and every
    // submitted command applied, or the thread gone.
    const auto bound = std::chrono::milliseconds(std::max<int64_t>(timeoutMs, 0));
    auto idle = [this] { return in_.run.interpreterBusy == 0 && (applied_ == submitted_ || threadEnded_); };
    return settled_.wait_for(lock, bound, idle);
}

}  // namespace kestrin
