// The host services the engine reaches a user through: synchronous window messages, message
// boxes, a beep and the decryption-key question. The window programs, the command-line front end
// and the tests each install their own host; the engine only sees this interface.
#pragma once

#include <cstdint>
#include <string>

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

enum class Buttons { Ok, OkCancel, YesNoCancel };
enum class Icon { Error, Warning, Question };
enum class Answer { Ok, Cancel, Yes, No };

class Host {
public:
    virtual ~Host() = default;

    // Delivers a message and waits until the window has handled it. A null window drops it.
    virtual intptr_t Send(Window* window, int message, intptr_t wParam, intptr_t lParam) = 0;
    // Shows a modal box owned by `owner` (may be null) and returns the button pressed.
    virtual Answer MessageBox(Window* owner, const std::string& text, const std::string& caption,
                              Buttons buttons, Icon icon) = 0;
    virtual void Beep() = 0;
    // Asks for the key of the encrypted archive `archiveName`; false when the user cancels.
    virtual bool AskKey(const std::string& archiveName, std::string& keyText) = 0;
};

// The installed host; a silent one (sends to the window directly, answers Cancel) until a
// program installs its own. Install before any worker starts.
Host& TheHost();
void InstallHost(Host* host);

}  // namespace quillpak
