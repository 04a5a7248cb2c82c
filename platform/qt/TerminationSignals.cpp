// The self-pipe between the signal handler and the GUI thread.
#include "platform/qt/TerminationSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>

namespace quillpak {

namespace {

// All three signals get the same handler and answer.
constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

// Written by the handler, which may only make async-signal-safe calls.
volatile sig_atomic_t writeEnd = -1;

// Only write() is used here. Because the write end is non-blocking, a full pipe drops the byte
// instead of stalling the handler.
void OnSignal(int signal) {
    const unsigned char number = static_cast<unsigned char>(signal);
    if (writeEnd >= 0) [[maybe_unused]]
        ssize_t written = ::write(writeEnd, &number, 1);
}

// SA_RESTART lets system calls that the signal interrupts resume instead of failing.
void SetHandler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int signal)> respond, QObject* parent)
    : QObject(parent), respond(std::move(respond)) {
    // If the pipe cannot be made, no notifier or handler is set, and the signals keep their
    // earlier handling.
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TerminationSignals::Take);
    // `writeEnd` is set before the handler is installed, so the first signal already finds the
    // pipe.
    writeEnd = pipeEnds[1];
    SetHandler(OnSignal);
}

TerminationSignals::~TerminationSignals() {
    if (pipeEnds[0] < 0) return;
    // The handler is removed before `writeEnd` is cleared and the pipe closed, so no signal can
    // write to a closed descriptor.
    SetHandler(SIG_DFL);
    writeEnd = -1;
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

// This reads until the non-blocking pipe is empty, so several signals delivered before one wakeup
// are each answered.
void TerminationSignals::Take() {
    unsigned char number = 0;
    while (::read(pipeEnds[0], &number, 1) == 1) respond(number);
}

// This gives the shell convention for exit status: SIGTERM, 15, gives 143.
void EndEventLoops(int signal) {
    QCoreApplication::exit(128 + signal);
}

}  // namespace quillpak
