// Hosts for tests: a scripted one that records every box, key question and the names a job's
// worker started and answers from a script; one that lets a test act at a given moment of a run
// from the worker's events; and the call that lets such a hook act on the GUI thread.
#pragma once

#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/qt/Host.h"

namespace quillpak {

class ScriptedHost final : public Host {
public:
    struct Box {
        QWidget* owner;
        std::string text;
        std::string caption;
        Buttons buttons;
        Icon icon;
        std::string detail;
    };

    // Answers for the coming boxes, in order; when the script is empty a box gets OK, or Yes
    // for a Yes/No/Cancel question.
    void AnswerNext(Answer answer);
    // Answers for the coming key questions; an empty script cancels.
    void KeyNext(const std::string& keyText);

    Answer MessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                      Buttons buttons, Icon icon, const std::string& detail = {}) override;
    void Beep() override;
    bool AskKey(QWidget* owner, const std::string& archiveName, std::string& keyText) override;
    void SeeWorkerEvent(const JobEvent& event) override;

    // The members and pieces the workers started, in order; read once the runs are over.
    std::vector<std::string> Started() const;

    std::vector<Box> boxes;
    std::vector<std::string> keyQuestions;
    int beeps = 0;

private:
    mutable std::mutex lock;  // the workers' events arrive on their own threads
    std::deque<Answer> answers;
    std::deque<std::string> keys;
    std::vector<std::string> started;
};

// Another host's boxes and questions, with a hook that sees each event of a job on the worker's
// thread before the worker goes on.
class WatchingHost final : public Host {
public:
    explicit WatchingHost(Host& shown) : shown(shown) {}

    Answer MessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                      Buttons buttons, Icon icon, const std::string& detail = {}) override;
    void Beep() override;
    bool AskKey(QWidget* owner, const std::string& archiveName, std::string& keyText) override;
    void SeeWorkerEvent(const JobEvent& event) override;

    std::function<void(const JobEvent& event)> onEvent;

private:
    Host& shown;
};

// Runs a call from a worker on the GUI thread, as the user's input would come, and lets the worker
// wait for it. Make it on the GUI thread. The call crosses under our own mutex and Qt's queue only
// wakes the GUI thread, so the thread sanitizer sees the hand-over.
class GuiCall final : public QObject {
    Q_OBJECT

public:
    void RunFromWorker(const std::function<void()>& call);

private:
    Q_INVOKABLE void RunPending();

    std::mutex lock;
    std::condition_variable done;
    std::function<void()> pending;
    bool ran = false;
};

// Installs a ScriptedHost for the lifetime of the object.
class ScopedScriptedHost {
public:
    ScopedScriptedHost() { InstallHost(&host); }
    ~ScopedScriptedHost() { InstallHost(nullptr); }
    ScriptedHost host;
};

}  // namespace quillpak
