// The process-wide host and the silent default used before a program installs its own.
#include "platform/core/Host.h"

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
    bool AskKey(const std::string&, std::string&) override { return false; }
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

}  // namespace quillpak
