#pragma once
// Run control: the interpreter thread and the commands that start, pause, stop and step a run or
// start it at a named subroutine. Commands that move CurrentLine or CallDepth while a line executes
// are handed to the interpreter thread and applied between two lines.
#include <condition_variable>
#include <atomic>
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


class RunControl {
public:
    explicit RunControl(Interpreter& interpreter);
    ~RunControl();
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    // Starts the interpreter thread (once).
    void Start();
    // Asks the thread to end after its current line and waits for it.
    void Exit();

    std::optional<Notice> Go();
    void Pause();
    void Stop();
    void SetStepMode(bool on);
    // The subroutine command with the name taken from the visible list's edit field.
    std::optional<Notice> StartAtSubroutine(std::string_view name);

    // Start line of the first sub named exactly `name`, or -1.
    int FindSubroutineStart(std::string_view name) const;

    // After a successful load: CallDepth := 0 and the distinct sub names (letter case ignored).
    void FillSubroutineCandidates();
    const std::vector<std::string>& Candidates() const { return candidates_; }
    const std::vector<std::string>& History() const { return history_; }

    bool Busy() const;
    // True when a run is halted (paused, stopped by `stop` or stepped) and GO would resume it.
    bool Halted() const;
    // Waits until the interpreter thread has left a run that was started before the call. Returns
    // false when `timeoutMs` (negative: no limit) passes first.
    bool WaitUntilIdle(int64_t timeoutMs);
    // Called on the interpreter thread each time it leaves a run.
    void SetRunLeftCallback(std::function<void()> callback) { runLeft_ = std::move(callback); }

private:
    enum class Command { End, ResetCallDepth, Jump };
    struct Pending {
        Command command;
        int line;
    };

    void ThreadLoop();
    void RunLines();
    void Apply(const Pending& p);
    // Applies a command now when no run executes, else queues it for the next line boundary.
    void ApplyOrDefer(Pending p);
    void ApplyPendingLocked();
    void Signal();

    Interpreter& in_;
    std::thread thread_;
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool signalled_ = false;

    std::mutex commandMutex_;              // guards pending_ and the busy -> idle transition
    std::vector<Pending> pending_;
    std::atomic<bool> hasPending_{false};
    std::condition_variable idle_;

    std::vector<std::string> candidates_;
    std::vector<std::string> history_;
    std::function<void()> runLeft_;
};

}  // namespace kestrin
