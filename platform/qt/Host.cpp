// The process-wide host, the silent default used before a program installs its own, and the
// observer that puts a job's reports and questions to it.
#include "platform/qt/Host.h"

#include "archive/JobReporter.h"

namespace quillpak {

namespace {

class SilentHost final : public Host {
public:
    Answer MessageBox(QWidget*, const std::string&, const std::string&, Buttons, Icon,
                      const std::string&) override {
        return Answer::Cancel;
    }
    void Beep() override {}
    bool AskKey(QWidget*, const std::string&, std::string&) override { return false; }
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

void HostObserver::Failed(const JobReport& report) {
    TheHost().MessageBox(owner, report.text, report.caption, Buttons::Ok, Icon::Error,
                         ReportDetails(report));
}

Answer HostObserver::Ask(const JobQuestion& question) {
    const Icon icon = question.kind == Question::EraseMedium ? Icon::Warning : Icon::Question;
    return TheHost().MessageBox(owner, question.text, question.caption, question.buttons, icon);
}

bool HostObserver::AskKey(const std::string& archiveName, std::string& key) {
    return TheHost().AskKey(owner, archiveName, key);
}

void HostObserver::Beep() {
    TheHost().Beep();
}

}  // namespace quillpak
