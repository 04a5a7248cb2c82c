// The host of the terminal programs (qpak and the self-extractor's terminal mode): reports go to
// stderr, followed by the file and the system's reason when a refused system call led to them;
// questions are answered by flags or on the terminal.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/core/Host.h"

namespace quillpak {

class ConsoleHost final : public Host {
public:
    // `program` starts every line the host writes ("qpak: ...").
    ConsoleHost(std::string program, bool assumeYes, bool keyGiven, std::string keyText);

    intptr_t Send(Window* window, int message, intptr_t wParam, intptr_t lParam) override;
    Answer MessageBox(Window* owner, const std::string& text, const std::string& caption,
                      Buttons buttons, Icon icon) override;
    void Beep() override;
    bool AskKey(const std::string& archiveName, std::string& keyText) override;

    // The user (or a missing terminal) said no to a question, or gave no key.
    bool Declined() const { return declined; }
    // An encrypted archive needed a key that neither -k nor a terminal could give: a failure,
    // not a choice of the user's.
    bool KeyMissing() const { return keyMissing; }
    const std::string& Program() const { return program; }

    // Writes "program: text" on stderr, clearing the progress line first.
    void Say(const std::string& text) const;

private:
    bool AskYesNo(const std::string& question);
    void SayReason() const;

    std::string program;
    bool assumeYes;
    bool keyGiven;
    std::string keyText;
    std::atomic<bool> declined{false};
    std::atomic<bool> keyMissing{false};
};

}  // namespace quillpak
