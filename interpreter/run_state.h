#pragma once
// The run state shared by the run control (window thread) and the executor (interpreter thread).
// Each value is written whole by one side and read by the other between two lines.
#include <atomic>

namespace kestrin {

inline constexpr int kExecRunning = 0;
inline constexpr int kExecHalted = 2;

struct RunState {
    std::atomic<int> runRequested{0};
    std::atomic<int> execState{kExecRunning};
    std::atomic<int> stepMode{0};
    std::atomic<int> fileLoaded{0};
    std::atomic<int> interpreterBusy{0};
    std::atomic<int> interpreterExit{0};
    // Raised after any change the executor must look at between two lines (a halt, the end of the
    // run, step mode, exit, a command waiting); the executor's loop tests only this flag.
    std::atomic<int> attention{0};
    void Attend() { attention.store(1, std::memory_order_release); }
};

}  // namespace kestrin
