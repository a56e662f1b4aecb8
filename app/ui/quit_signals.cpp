/*
 * Turns SIGTERM and SIGINT into a call of `onSignal_` on the UI thread. The handler only writes
 * one byte into a socket pair, and a QSocketNotifier on the other end wakes the event loop, which
 * drains the byte and runs the callback.
 */
#include "app/ui/quit_signals.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace kestrin::ui {
namespace {

int g_pipe[2] = {-1, -1};

void OnSignal(int) {
    // write is among the few calls POSIX permits inside a signal handler, so the handler does
    // nothing else.
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[0], &byte, 1);
}

}  // namespace

QuitSignals::QuitSignals(std::function<void()> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
    // Both ends come from one socketpair: the handler writes into end 0 and the notifier reads end
    // 1. On failure no handler is installed, so the signals keep their default action.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0) {
        qWarning("no socket pair for SIGTERM/SIGINT; they end the program at once");
        return;
    }
    notifier_ = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        // Reading the byte drains the socket so the notifier stops firing. Each signal leaves one
        // byte, so each signal runs `onSignal_` once.
        [[maybe_unused]] const ssize_t got = ::read(g_pipe[1], &byte, 1);
        onSignal_();
    });
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls that the signal interrupted instead of making them fail with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

QuitSignals::~QuitSignals() {
    // A null notifier means the socket pair failed, so there are no handlers or sockets to undo.
    if (!notifier_) return;
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
}

}  // namespace kestrin::ui
