// The host services the window programs reach a user through: synchronous window messages,
// message boxes, a beep and the decryption-key question. Each program installs its own host, the
// tests a scripted one; WindowObserver turns an engine job's events into these.
#pragma once

#include <cstdint>
#include <string>

#include "archive/Job.h"

namespace quillpak {

// Message numbers a worker sends to the progress window (and the progress window to the list).
enum WindowMessage : int {
    MSG_FILE_PROGRESS = 1025,
    MSG_FILE_DONE = 1026,
    MSG_ENTRY_CHANGED = 1027,
    MSG_FILE_STARTED = 1028,
    MSG_WORKER_DONE = 1029,
    MSG_TOTAL_PROGRESS = 1030,
};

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

// A job's events as messages to `window` (MSG_FILE_STARTED with the member's or piece's name,
// MSG_FILE_PROGRESS, MSG_FILE_DONE with the entry, MSG_TOTAL_PROGRESS), its reports and
// questions as the host's boxes owned by `window`, its key question as the host's.
class WindowObserver final : public JobObserver {
public:
    explicit WindowObserver(Window* window) : window(window) {}

    void MemberStarted(const FileEntry& member) override;
    void PieceStarted(const std::string& path) override;
    void Progress(int percent) override;
    void MemberDone(FileEntry& member) override;
    void PiecesProgress(int percent) override;
    void Failed(const JobReport& report) override;
    Answer Ask(const JobQuestion& question) override;
    bool AskKey(const std::string& archiveName, std::string& key) override;
    void Beep() override;

private:
    Window* window;
};

}  // namespace quillpak
