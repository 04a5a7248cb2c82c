// Terminal questions and reports on stderr.
#include "console/ConsoleHost.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "console/Terminal.h"
#include "platform/core/Files.h"

namespace quillpak {

namespace {

std::string ReadLine(bool echo) {
    termios saved{};
    bool hide = !echo && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (hide) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    std::getline(std::cin, line);
    if (hide) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    return line;
}

std::string FullPath(const std::string& path) {
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(path, error);
    return error ? path : full.lexically_normal().string();
}

}  // namespace

ConsoleHost::ConsoleHost(std::string program, bool assumeYes, bool keyGiven, std::string keyText)
    : program(std::move(program)),
      assumeYes(assumeYes),
      keyGiven(keyGiven),
      keyText(std::move(keyText)) {}

intptr_t ConsoleHost::Send(Window* window, int message, intptr_t wParam, intptr_t lParam) {
    return window ? window->Receive(message, wParam, lParam) : 0;
}

void ConsoleHost::Say(const std::string& text) const {
    std::lock_guard guard(terminal::OutputLock());
    terminal::ClearProgressLine();
    std::fprintf(stderr, "%s: %s\n", program.c_str(), text.c_str());
}

// The engine reports right after the call that failed, on the same thread.
void ConsoleHost::SayReason() const {
    files::SystemFailure failure = files::LastSystemFailure();
    if (failure.error == 0) return;
    std::string file = failure.path.empty() ? std::string() : FullPath(failure.path) + ": ";
    std::fprintf(stderr, "%s: %s%s\n", program.c_str(), file.c_str(), std::strerror(failure.error));
}

bool ConsoleHost::AskYesNo(const std::string& question) {
    std::lock_guard guard(terminal::OutputLock());
    terminal::ClearProgressLine();
    std::fprintf(stderr, "%s [y/N] ", question.c_str());
    if (assumeYes) {
        std::fputs("yes\n", stderr);
        return true;
    }
    if (!::isatty(STDIN_FILENO)) {
        std::fputs("no (standard input is not a terminal; -y answers yes)\n", stderr);
        return false;
    }
    std::string answer = ReadLine(true);
    return answer == "y" || answer == "Y" || answer == "yes";
}

Answer ConsoleHost::MessageBox(Window*, const std::string& text, const std::string& caption,
                               Buttons buttons, Icon icon) {
    if (buttons == Buttons::Ok) {
        std::lock_guard guard(terminal::OutputLock());
        terminal::ClearProgressLine();
        std::fprintf(stderr, "%s: %s\n%s\n", program.c_str(), caption.c_str(), text.c_str());
        if (icon == Icon::Error) SayReason();
        return Answer::Ok;
    }
    bool yes = AskYesNo(caption + "\n" + text);
    if (!yes) declined = true;
    if (buttons == Buttons::OkCancel) return yes ? Answer::Ok : Answer::Cancel;
    return yes ? Answer::Yes : Answer::No;
}

void ConsoleHost::Beep() {}

bool ConsoleHost::AskKey(const std::string& archiveName, std::string& key) {
    if (keyGiven) {
        key = keyText;
        return true;
    }
    std::lock_guard guard(terminal::OutputLock());
    terminal::ClearProgressLine();
    if (!::isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "%s: the archive %s is encrypted; give its key with -k\n",
                     program.c_str(), archiveName.c_str());
        declined = true;
        keyMissing = true;
        return false;
    }
    std::fprintf(stderr, "Key for %s: ", archiveName.c_str());
    key = ReadLine(false);
    return true;
}

}  // namespace quillpak
