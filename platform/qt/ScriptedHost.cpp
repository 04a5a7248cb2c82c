// Recording, scripted answers, the watching host and the GUI-thread call for tests.
#include "platform/qt/ScriptedHost.h"

namespace quillpak {

// The script is taken under the lock, since its answers are used from the workers' threads.
void ScriptedHost::AnswerNext(Answer answer) {
    std::lock_guard guard(lock);
    answers.push_back(answer);
}

void ScriptedHost::KeyNext(const std::string& keyText) {
    std::lock_guard guard(lock);
    keys.push_back(keyText);
}

// Every box is recorded, whether its answer comes from the script or from the default.
Answer ScriptedHost::MessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                                Buttons buttons, Icon icon, const std::string& detail) {
    std::lock_guard guard(lock);
    boxes.push_back({owner, text, caption, buttons, icon, detail});
    if (!answers.empty()) {
        Answer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // With no script left, the answer is the same button QtHost makes the default: Yes for both
    // Yes/No sets, OK otherwise.
    return buttons == Buttons::YesNoCancel || buttons == Buttons::YesNoAllCancel ? Answer::Yes
                                                                                 : Answer::Ok;
}

void ScriptedHost::Beep() {
    std::lock_guard guard(lock);
    ++beeps;
}

// The archive's name is recorded even when the question ends up cancelled.
bool ScriptedHost::AskKey(QWidget*, const std::string& archiveName, std::string& keyText) {
    std::lock_guard guard(lock);
    keyQuestions.push_back(archiveName);
    if (keys.empty()) return false;
    keyText = keys.front();
    keys.pop_front();
    return true;
}

// Only Started events are kept, and the others are dropped before the lock is taken.
void ScriptedHost::SeeWorkerEvent(const JobEvent& event) {
    if (event.kind != JobEvent::Kind::Started) return;
    std::lock_guard guard(lock);
    started.push_back(event.name);
}

// A copy is returned under the lock, so the caller never reads the vector while a worker appends.
std::vector<std::string> ScriptedHost::Started() const {
    std::lock_guard guard(lock);
    return started;
}

Answer WatchingHost::MessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                                Buttons buttons, Icon icon, const std::string& detail) {
    return shown.MessageBox(owner, text, caption, buttons, icon, detail);
}

void WatchingHost::Beep() {
    shown.Beep();
}

bool WatchingHost::AskKey(QWidget* owner, const std::string& archiveName, std::string& keyText) {
    return shown.AskKey(owner, archiveName, keyText);
}

// The shown host records the event first; the hook then runs on the worker's thread, and the
// worker waits for it to return.
void WatchingHost::SeeWorkerEvent(const JobEvent& event) {
    shown.SeeWorkerEvent(event);
    if (onEvent) onEvent(event);
}

// This blocks until GuiCall's thread runs RunPending, so it must be called from another thread.
// `ran` is reset before the call is posted, and the predicate outlasts spurious wakeups.
void GuiCall::RunFromWorker(const std::function<void()>& call) {
    std::unique_lock guard(lock);
    pending = call;
    ran = false;
    // By name: the queued call carries nothing across the threads.
    QMetaObject::invokeMethod(this, "RunPending", Qt::QueuedConnection);
    done.wait(guard, [this] { return ran; });
}

// The call is moved out and run without the lock, so it may take as long as it needs.
void GuiCall::RunPending() {
    std::function<void()> call;
    {
        std::lock_guard guard(lock);
        call = std::move(pending);
    }
    call();
    {
        std::lock_guard guard(lock);
        ran = true;
    }
    done.notify_all();
}

}  // namespace quillpak
