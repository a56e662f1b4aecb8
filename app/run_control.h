#pragma once
// Run control: the interpreter thread and the commands that start, pause, stop and step a run or
// start it at a named subroutine.
//
// Threads. The commands are called from one thread, the window's. Everything that writes the
// interpreter's state (STOP's end routine, the subroutine command's jump and its error report, the
// variable bar's read and its error report) is handed to the interpreter thread and applied there
// between two lines; when no run is active the thread is woken to apply it. Run-state events and the
// variable bar's answers are delivered on the interpreter thread; a window queues them to its own.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/notice.h"

namespace kestrin {

class Interpreter;

// What the subroutine command answers an empty name with.
inline constexpr char kNoSubroutineName[] = "サブルーチン名を指定して下さい.";

enum class RunEventKind {
    kStarted,  // the thread entered a run; `line` is where it stands (the next line executed follows it)
    kHalted,   // PAUSE, the `stop` statement or step mode; GO continues after `line`
    kEnded,    // the run is over (end, STOP also of a halted run, a return at call depth 0, exit); GO
               // starts from the top
};

struct RunEvent {
    RunEventKind kind = RunEventKind::kStarted;
    int line = 0;                // CurrentLine when the event was taken
    bool errorReported = false;  // kEnded: an error or capacity fault was recorded since the load
};

// Receives the run-state events. Called on the interpreter thread, one event at a time and in the
// order they happen, after the thread has left the run for kHalted and kEnded (so GO is accepted by
// then). It must not block for long and must not add or remove listeners.
class RunListener {
public:
    virtual ~RunListener() = default;
    virtual void OnRunEvent(const RunEvent& event) = 0;
};

class RunControl {
public:
    // How long a command waits for an idle interpreter thread to apply it.
    static constexpr std::chrono::milliseconds kCommandWait{2000};
    // How long Exit waits for the line in progress to end.
    static constexpr std::chrono::milliseconds kExitWait{5000};

    // The variable bar's answer: the text its value field shows.
    using VariableAnswer = std::function<void(const std::string& shown)>;

    explicit RunControl(Interpreter& interpreter);
    // Exits the thread; one that does not come back within kExitWait is still waited for, since it
    // uses this object and the interpreter.
    ~RunControl();
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    // Starts the interpreter thread (once).
    void Start();
    // Asks the thread to end after its current line and waits at most `bound` for it. False when
    // the line in progress has not ended by then (the thread is left to end on its own).
    bool Exit(std::chrono::milliseconds bound = kExitWait);

    std::optional<Notice> Go();
    void Pause();
    void Stop();
    void SetStepMode(bool on);
    // The subroutine command with the name taken from the visible list's edit field.
    std::optional<Notice> StartAtSubroutine(std::string_view name);
    // The variable bar's search ("name" or "name[index]"): the value is read on the interpreter
    // thread between two lines (at once when no run is active), and `answer` is called there with
    // the text to show. False, and no answer, when no file is loaded.
    bool InspectVariable(std::string_view text, VariableAnswer answer);

    // Start line of the first sub named exactly `name`, or -1.
    int FindSubroutineStart(std::string_view name) const;

    // After a successful load: CallDepth := 0 and the distinct sub names (letter case ignored).
    void FillSubroutineCandidates();
    const std::vector<std::string>& Candidates() const { return candidates_; }
    const std::vector<std::string>& History() const { return history_; }

    bool Busy() const;
    // True when a run is halted (paused, stopped by `stop` or stepped) and GO would resume it.
    bool Halted() const;
    // Waits until the interpreter thread has left a run that was started before the call and has
    // applied the commands given before it. False when `timeoutMs` passes first; a negative bound
    // does not wait.
    bool WaitUntilIdle(int64_t timeoutMs);

    // Listeners receive every run-state event from the next one on; after RemoveListener returns
    // none is being called any more.
    void AddListener(RunListener& listener);
    void RemoveListener(RunListener& listener);

private:
    enum class Command { End, Jump, MissingSubroutine, Inspect };
    struct Pending {
        Command command;
        int line = 0;
        std::string text = {};       // the sub name (MissingSubroutine), the variable (Inspect)
        VariableAnswer answer = {};  // Inspect
    };

    void ThreadLoop();
    void RunLines();
    // Line after line until the run ends, halts or the thread is asked to exit.
    void ExecuteLines();
    // Between two lines after a change was signalled: applies the waiting commands and says
    // whether the run stops here (step mode, a halt, the end, exit).
    bool AttendToRun();
    void Apply(const Pending& p);
    // Applies the waiting commands (interpreter thread).
    void ApplyPending();
    // The end of a run: the last commands applied, InterpreterBusy := 0, the event delivered.
    void LeaveRun();
    // Hands a command to the interpreter thread. True when a run is active and applies it at its
    // next line boundary. Otherwise the thread is woken and, with `waitApplied`, the call returns
    // once the command has been applied (at most kCommandWait).
    bool Submit(Pending p, bool waitApplied);
    RunEvent LeftRunEvent() const;
    bool ErrorReported() const;
    void Notify(const RunEvent& event);
    void Signal();

    Interpreter& in_;
    std::thread thread_;
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool signalled_ = false;
    bool inRun_ = false;  // interpreter thread only: between the kStarted event and leaving the run

    std::mutex commandMutex_;  // guards pending_, the counts and the busy -> idle transition
    std::vector<Pending> pending_;
    std::atomic<bool> hasPending_{false};
    uint64_t submitted_ = 0;
    uint64_t applied_ = 0;
    bool threadEnded_ = false;
    std::condition_variable settled_;  // a command applied, a run left, the thread ended

    std::mutex listenersMutex_;
    std::vector<RunListener*> listeners_;

    std::vector<std::string> candidates_;
    std::vector<std::string> history_;
};

}  // namespace kestrin
