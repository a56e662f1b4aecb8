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
};

}  // namespace kestrin
