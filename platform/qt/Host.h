// The host services the window programs reach a user through: message boxes, a beep and the
// decryption-key question, all on the GUI thread. Each program installs its own host, the tests
// a scripted one; HostObserver puts a job's reports and questions to it.
#pragma once

#include <cstdint>
#include <string>

#include "archive/Job.h"

class QWidget;

namespace quillpak {

enum class Icon { Error, Warning, Question, Information };

// What a job's worker tells its window, as the window's worker queues it.
struct JobEvent {
    enum class Kind { Started, Progress, MemberDone, MemberSkipped, PiecesProgress, Beep };
    Kind kind = Kind::Started;
    std::string name;                // Started: the member's display name or the piece's path
    int percent = 0;                 // Progress and PiecesProgress
    MemberRecord* member = nullptr;  // MemberDone and MemberSkipped
    int64_t memberSize = -1;         // Started: the member's size; -1 for a piece
};

class Host {
public:
    virtual ~Host() = default;

    // Shows a modal box owned by `owner` (may be null) and returns the button pressed. `detail`
    // goes under the text, which stays as it is: what the user needs to act on it, such as the
    // file, the member and the system's reason; empty for none.
    virtual Answer MessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                              Buttons buttons, Icon icon, const std::string& detail = {}) = 0;
    virtual void Beep() = 0;
    // Asks for the key of the encrypted archive `archiveName` over `owner` (may be null); false
    // when the user cancels.
    virtual bool AskKey(QWidget* owner, const std::string& archiveName, std::string& keyText) = 0;
    // Sees each event of a job on the job's own thread as it is queued for the window, before the
    // worker goes on: the tests' host acts at a given moment of a run here. The only call made
    // off the GUI thread.
    virtual void SeeWorkerEvent(const JobEvent& /*event*/) {}
};

// The installed host; a silent one (answers Cancel) until a program installs its own. Install
// before any worker starts.
Host& TheHost();
void InstallHost(Host* host);

// A job's reports and questions as the host's boxes owned by `owner`, its key question as the
// host's. GUI thread only: a job run there calls it directly, a worker's job through JobWorker.
class HostObserver final : public JobObserver {
public:
    explicit HostObserver(QWidget* owner) : owner(owner) {}

    void Failed(const JobReport& report) override;
    Answer Ask(const JobQuestion& question) override;
    bool AskKey(const std::string& archiveName, std::string& key) override;
    void Beep() override;

private:
    QWidget* owner;
};

}  // namespace quillpak
