// The process-wide host, the silent default used before a program installs its own, and the
// observer that hands a job's events to a window through it.
#include "platform/qt/Host.h"

#include "archive/MemberRecord.h"

namespace quillpak {

namespace {

class SilentHost final : public Host {
public:
    intptr_t Send(Window* window, int message, intptr_t wParam, intptr_t lParam) override {
        return window ? window->Receive(message, wParam, lParam) : 0;
    }
    Answer MessageBox(Window*, const std::string&, const std::string&, Buttons, Icon) override {
        return Answer::Cancel;
    }
    void Beep() override {}
    bool AskKey(Window*, const std::string&, std::string&) override { return false; }
};

SilentHost silentHost;
Host* installedHost = &silentHost;

}  // namespace

Host& TheHost() {
    return *installedHost;
}

void InstallHost(Host* host) {
    installedHost = host ? host : &silentHost;
}

void WindowObserver::MemberStarted(const MemberRecord& member) {
    TheHost().Send(window, messages.started, 0,
                   reinterpret_cast<intptr_t>(member.displayName.c_str()));
}

void WindowObserver::PieceStarted(const std::string& path) {
    TheHost().Send(window, messages.started, 0, reinterpret_cast<intptr_t>(path.c_str()));
}

void WindowObserver::Progress(int percent) {
    TheHost().Send(window, messages.progress, 0, percent);
}

void WindowObserver::MemberDone(MemberRecord& member) {
    TheHost().Send(window, messages.memberDone, 0, reinterpret_cast<intptr_t>(&member));
}

void WindowObserver::PiecesProgress(int percent) {
    TheHost().Send(window, messages.piecesProgress, 0, percent);
}

void WindowObserver::Failed(const JobReport& report) {
    TheHost().MessageBox(window, report.text, report.caption, Buttons::Ok, Icon::Error);
}

Answer WindowObserver::Ask(const JobQuestion& question) {
    const Icon icon = question.kind == Question::EraseMedium ? Icon::Warning : Icon::Question;
    return TheHost().MessageBox(window, question.text, question.caption, question.buttons, icon);
}

bool WindowObserver::AskKey(const std::string& archiveName, std::string& key) {
    return TheHost().AskKey(window, archiveName, key);
}

void WindowObserver::Beep() {
    TheHost().Beep();
}

}  // namespace quillpak
