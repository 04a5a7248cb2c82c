// qpak's host: reports go to stderr, questions are answered by flags or on the terminal, and
// progress is drawn on stderr when it is a terminal.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/Host.h"

struct FileEntry;

class ConsoleHost final : public Host {
public:
    ConsoleHost(bool assumeYes, bool keyGiven, std::string keyText);

    intptr_t Send(Window* window, int message, intptr_t wParam, intptr_t lParam) override;
    Answer MessageBox(Window* owner, const std::string& text, const std::string& caption,
                      Buttons buttons, Icon icon) override;
    void Beep() override;
    bool AskKey(const std::string& archiveName, std::string& keyText) override;

    // The user (or a closed terminal) said no to a question, or gave no key.
    bool Declined() const { return declined; }

private:
    bool AskYesNo(const std::string& question);

    bool assumeYes;
    bool keyGiven;
    std::string keyText;
    std::atomic<bool> declined{false};
};

// Draws "[member/members] percent name" and an overall percentage on one stderr line.
class ConsoleProgress final : public Window {
public:
    // `members` in the order the job handles them.
    ConsoleProgress(bool enabled, std::vector<const FileEntry*> members);
    ~ConsoleProgress() override;
    intptr_t Receive(int message, intptr_t wParam, intptr_t lParam) override;

private:
    void Draw();

    bool enabled;
    std::vector<const FileEntry*> members;
    int64_t totalBytes = 0;
    size_t membersDone = 0;
    int64_t bytesDone = 0;
    int percent = 0;
    std::string currentName;
};

// Clears a progress line before other text goes to stderr.
void ClearProgressLine();
