// SIGTERM, SIGHUP and SIGINT to a window program: a job running then must be cancelled and its
// temporary files removed before the program ends, as the terminal programs do. The handler only
// writes the signal's number to a pipe; the GUI thread reads it and runs the program's response.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace quillpak {

class TerminationSignals final : public QObject {
public:
    // `respond` runs on the GUI thread with the signal's number. One watcher per process.
    explicit TerminationSignals(std::function<void(int signal)> respond, QObject* parent = nullptr);
    // The signals get their default handling back.
    ~TerminationSignals() override;

    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    void Take();

    std::function<void(int)> respond;
    int pipeEnds[2] = {-1, -1};
    QSocketNotifier* notifier = nullptr;
};

// What the window programs do: every event loop ends, which ends a modal run; the dialogs' workers
// are cancelled and joined as the dialogs go, and the program exits with 128 + the signal.
void EndEventLoops(int signal);

}  // namespace quillpak
