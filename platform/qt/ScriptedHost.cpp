// Recording and scripted answers for tests.
#include "platform/qt/ScriptedHost.h"

namespace quillpak {

void ScriptedHost::AnswerNext(Answer answer) {
    std::lock_guard guard(lock);
    answers.push_back(answer);
}

void ScriptedHost::KeyNext(const std::string& keyText) {
    std::lock_guard guard(lock);
    keys.push_back(keyText);
}

intptr_t ScriptedHost::Send(Window* window, int message, intptr_t wParam, intptr_t lParam) {
    {
        std::lock_guard guard(lock);
        std::string text;
        if (message == textMessage && textMessage != 0 && lParam != 0)
            text = reinterpret_cast<const char*>(lParam);
        messages.push_back({window, message, lParam, text});
    }
    return window ? window->Receive(message, wParam, lParam) : 0;
}

Answer ScriptedHost::MessageBox(Window* owner, const std::string& text, const std::string& caption,
                                Buttons buttons, Icon icon) {
    std::lock_guard guard(lock);
    boxes.push_back({owner, text, caption, buttons, icon});
    if (!answers.empty()) {
        Answer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    return buttons == Buttons::YesNoCancel || buttons == Buttons::YesNoAllCancel ? Answer::Yes
                                                                                 : Answer::Ok;
}

void ScriptedHost::Beep() {
    std::lock_guard guard(lock);
    ++beeps;
}

bool ScriptedHost::AskKey(Window*, const std::string& archiveName, std::string& keyText) {
    std::lock_guard guard(lock);
    keyQuestions.push_back(archiveName);
    if (keys.empty()) return false;
    keyText = keys.front();
    keys.pop_front();
    return true;
}

}  // namespace quillpak
