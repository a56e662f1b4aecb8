#pragma once
// SIGINT and SIGTERM of the commands that drive a drive. The first one is noted and the command ends
// its work the orderly way (a run stops after its current step, and the measurement in it sends its
// own ending commands); a second one ends the program at once, or, where that would leave a drive
// half done (a firmware rewrite), raises a token the work looks at. A command ended by a signal
// exits with 128 + its number: 130 for SIGINT, 143 for SIGTERM.
#include <atomic>

namespace kestrin::cli {

enum class SecondSignal {
    kEndAtOnce,   // _exit(128 + signal)
    kRaiseToken,  // SecondQuitSignal() becomes 1
};

// Takes both signals for the rest of the process; `notice` is written to standard error when the
// first arrives. A signal ignored when the program started (a background job of a script) stays
// ignored, as the one who started it asked.
void TakeQuitSignals(SecondSignal second, const char* notice);

// The first signal taken, or 0.
int QuitSignalReceived();

// 128 + `signal`.
int QuitExitStatus(int signal);

// Raised by a second signal under SecondSignal::kRaiseToken.
const std::atomic<int>& SecondQuitSignal();

}  // namespace kestrin::cli
