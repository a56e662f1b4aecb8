/*
 * Records the first SIGINT or SIGTERM in an atomic and writes the notice. A later signal either
 * exits at once with 128 plus its number or raises the second-signal token, as chosen by
 * TakeQuitSignals. That function sets the mode and notice before installing the handlers.
 */
#include "cli/quit_signals.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace kestrin::cli {
namespace {

std::atomic<int> g_first{0};
std::atomic<int> g_second{0};
SecondSignal g_secondMode = SecondSignal::kEndAtOnce;
const char* g_notice = "";

// Only async-signal-safe calls: the atomics, write and _exit.
void OnQuitSignal(int signal) {
    int none = 0;
    // Only the signal that finds g_first at 0 counts as first, so two signals arriving close
    // together cannot both be taken as first.
    if (g_first.compare_exchange_strong(none, signal)) {
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, g_notice, std::strlen(g_notice));
        return;
    }
    if (g_secondMode == SecondSignal::kEndAtOnce) ::_exit(QuitExitStatus(signal));
    g_second.store(1);
}

void Take(int signal) {
    struct sigaction old = {};
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
    struct sigaction action = {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

}  // namespace

void TakeQuitSignals(SecondSignal second, const char* notice) {
    g_secondMode = second;
    g_notice = notice;
    Take(SIGINT);
    Take(SIGTERM);
}

int QuitSignalReceived() { return g_first.load(); }

int QuitExitStatus(int signal) { return 128 + signal; }

const std::atomic<int>& SecondQuitSignal() { return g_second; }

}  // namespace kestrin::cli
