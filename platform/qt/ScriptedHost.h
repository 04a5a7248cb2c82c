// A host for tests: records every message and box, answers boxes and key questions from a
// script, and forwards messages to the addressed window.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/qt/Host.h"

namespace quillpak {

class ScriptedHost final : public Host {
public:
    struct Box {
        Window* owner;
        std::string text;
        std::string caption;
        Buttons buttons;
        Icon icon;
    };
    struct Sent {
        Window* window;
        int message;
        intptr_t lParam;
        std::string text;  // the text lParam pointed to, for `textMessage`
    };

    // Answers for the coming boxes, in order; when the script is empty a box gets OK, or Yes
    // for a Yes/No/Cancel question.
    void AnswerNext(Answer answer);
    // Answers for the coming key questions; an empty script cancels.
    void KeyNext(const std::string& keyText);

    intptr_t Send(Window* window, int message, intptr_t wParam, intptr_t lParam) override;
    Answer MessageBox(Window* owner, const std::string& text, const std::string& caption,
                      Buttons buttons, Icon icon) override;
    void Beep() override;
    bool AskKey(Window* owner, const std::string& archiveName, std::string& keyText) override;

    // The message whose lParam is a C string to keep, as a program's "started" message is.
    int textMessage = 0;
    std::vector<Box> boxes;
    std::vector<Sent> messages;
    std::vector<std::string> keyQuestions;
    int beeps = 0;

private:
    std::mutex lock;
    std::deque<Answer> answers;
    std::deque<std::string> keys;
};

// Installs a ScriptedHost for the lifetime of the object.
class ScopedScriptedHost {
public:
    ScopedScriptedHost() { InstallHost(&host); }
    ~ScopedScriptedHost() { InstallHost(nullptr); }
    ScriptedHost host;
};

}  // namespace quillpak
