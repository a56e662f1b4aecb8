#include "app/run_control.h"

#include <chrono>
#include <cstdio>
#include <strings.h>

#include "interpreter/interpreter.h"

namespace kestrin {
namespace {

constexpr char kInterpreterError[] = "インタプリタエラー";
constexpr char kRunError[] = "実行エラー";

bool ContainsIgnoringCase(const std::vector<std::string>& names, std::string_view name) {
    for (const std::string& n : names)
        if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0) return true;
    return false;
}

}  // namespace

RunControl::RunControl(Interpreter& interpreter) : in_(interpreter) {}

RunControl::~RunControl() { Exit(); }

void RunControl::Start() {
    if (thread_.joinable()) return;
    in_.run.interpreterExit = 0;
    thread_ = std::thread([this] { ThreadLoop(); });
}

void RunControl::Exit() {
    if (!thread_.joinable()) return;
    in_.run.interpreterExit = 1;
    in_.abortWaits = 1;
    Signal();
    thread_.join();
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
        if (in_.run.interpreterExit) return;
        if (in_.run.interpreterBusy >= 1) RunLines();
    }
}

void RunControl::RunLines() {
    RunState& run = in_.run;
    for (;;) {
        in_.ExecuteNextLine();
        if (hasPending_.load(std::memory_order_acquire)) {
            std::lock_guard lock(commandMutex_);
            ApplyPendingLocked();
        }
        if (run.stepMode) {
            const int line = in_.Line();
            const std::string text = in_.GetTextLine(line);
            char buf[700];
            std::snprintf(buf, sizeof buf, "line %d :%s", line, text.c_str());
            in_.Post(buf);
            run.execState = kExecHalted;
            break;
        }
        if (!run.runRequested || run.execState == kExecHalted || run.interpreterExit) break;
    }
    {
        std::lock_guard lock(commandMutex_);
        ApplyPendingLocked();
        run.interpreterBusy.exchange(0);
    }
    idle_.notify_all();
    if (runLeft_) runLeft_();
}

void RunControl::Apply(const Pending& p) {
    switch (p.command) {
        case Command::End:
            in_.EndRoutine();
            in_.Post("End;により実行停止");
            break;
        case Command::ResetCallDepth:
            in_.callDepth = 0;
            break;
        case Command::Jump:
            in_.callDepth = 0;
            in_.SetLine(p.line);
            break;
    }
}

void RunControl::ApplyPendingLocked() {
    for (const Pending& p : pending_) Apply(p);
    pending_.clear();
    hasPending_.store(false, std::memory_order_release);
}

void RunControl::ApplyOrDefer(Pending p) {
    std::lock_guard lock(commandMutex_);
    if (in_.run.interpreterBusy == 0) {
        Apply(p);
        return;
    }
    pending_.push_back(p);
    hasPending_.store(true, std::memory_order_release);
}

std::optional<Notice> RunControl::Go() {
    RunState& run = in_.run;
    if (run.interpreterBusy) return Notice{"インタプリタは既に実行中です", kInterpreterError, NoticeIcon::Exclamation};
    run.runRequested = 1;
    run.execState = kExecRunning;
    if (!run.fileLoaded) return Notice{"ファイルが読み込まれていません", kInterpreterError, NoticeIcon::Exclamation};
    in_.abortWaits = 0;
    run.interpreterBusy.exchange(1);
    Signal();
    return std::nullopt;
}

void RunControl::Pause() {
    if (in_.run.fileLoaded) in_.StopRoutine();
}

void RunControl::Stop() {
    if (!in_.run.fileLoaded) return;
    if (in_.run.interpreterBusy) in_.abortWaits = 1;  // a long wait inside the line ends early
    ApplyOrDefer({Command::End, 0});
}

void RunControl::SetStepMode(bool on) { in_.run.stepMode = on ? 1 : 0; }

std::optional<Notice> RunControl::StartAtSubroutine(std::string_view name) {
    RunState& run = in_.run;
    if (!run.fileLoaded) return Notice{"ファイルが読み込まれていません.", kRunError, NoticeIcon::Exclamation};
    if (name.empty()) return Notice{"サブルーチン名を指定して下さい.", kRunError, NoticeIcon::Exclamation};
    const int start = FindSubroutineStart(name);
    if (start < 0) {
        ApplyOrDefer({Command::ResetCallDepth, 0});
        in_.ReportError(4605, name);
        in_.Post("サブネームが有りません");
        return std::nullopt;
    }
    if (!ContainsIgnoringCase(history_, name)) history_.emplace_back(name);
    std::lock_guard lock(commandMutex_);
    if (run.interpreterBusy) {
        // A run is in progress: it is moved to the sub at the next line boundary; nothing starts.
        pending_.push_back({Command::Jump, start});
        hasPending_.store(true, std::memory_order_release);
        return std::nullopt;
    }
    Apply({Command::Jump, start});
    run.runRequested = 1;
    run.execState = kExecRunning;
    in_.abortWaits = 0;
    run.interpreterBusy.exchange(1);
    Signal();
    return std::nullopt;
}

int RunControl::FindSubroutineStart(std::string_view name) const {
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
    return !Busy() && in_.run.runRequested && in_.run.execState == kExecHalted;
}

bool RunControl::WaitUntilIdle(int64_t timeoutMs) {
    std::unique_lock lock(commandMutex_);
    auto idle = [this] { return in_.run.interpreterBusy == 0; };
    if (timeoutMs < 0) {
        idle_.wait(lock, idle);
        return true;
    }
    return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs), idle);
}

}  // namespace kestrin
