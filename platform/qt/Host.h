// The host services the window programs reach a user through: synchronous window messages,
// message boxes, a beep and the decryption-key question. Each program installs its own host, the
// tests a scripted one; WindowObserver turns an engine job's events into these.
#pragma once

#include <cstdint>
#include <string>

#include "archive/Job.h"

namespace quillpak {

// Anything that receives numbered messages. lParam carries a number or a pointer, as the
// message says; the pointer stays valid only while the message is being handled.
class Window {
public:
    virtual ~Window() = default;
    virtual intptr_t Receive(int message, intptr_t wParam, intptr_t lParam) = 0;
};

enum class Icon { Error, Warning, Question };

class Host {
public:
    virtual ~Host() = default;

    // Delivers a message and waits until the window has handled it. A null window drops it.
    virtual intptr_t Send(Window* window, int message, intptr_t wParam, intptr_t lParam) = 0;
    // Shows a modal box owned by `owner` (may be null) and returns the button pressed.
    virtual Answer MessageBox(Window* owner, const std::string& text, const std::string& caption,
                              Buttons buttons, Icon icon) = 0;
    virtual void Beep() = 0;
    // Asks for the key of the encrypted archive `archiveName` over `owner` (may be null); false
    // when the user cancels.
    virtual bool AskKey(Window* owner, const std::string& archiveName, std::string& keyText) = 0;
};

// The installed host; a silent one (sends to the window directly, answers Cancel) until a
// program installs its own. Install before any worker starts.
Host& TheHost();
void InstallHost(Host* host);

// The numbers of the messages a program's window takes a job's events as.
struct JobMessages {
    int started;         // lParam: the member's or piece's name, a C string
    int progress;        // lParam: percent of the member or piece
    int memberDone;      // lParam: the MemberRecord
    int piecesProgress;  // lParam: percent of the pieces
};

// A job's events as messages to `window`, numbered by the program; its reports and questions as
// the host's boxes owned by `window`, its key question as the host's.
class WindowObserver final : public JobObserver {
public:
    WindowObserver(Window* window, const JobMessages& messages)
        : window(window), messages(messages) {}

    void MemberStarted(const MemberRecord& member) override;
    void PieceStarted(const std::string& path) override;
    void Progress(int percent) override;
    void MemberDone(MemberRecord& member) override;
    void PiecesProgress(int percent) override;
    void Failed(const JobReport& report) override;
    Answer Ask(const JobQuestion& question) override;
    bool AskKey(const std::string& archiveName, std::string& key) override;
    void Beep() override;

private:
    Window* window;
    JobMessages messages;
};

}  // namespace quillpak
