// Terminal questions, reports on stderr and the progress line.
#include "cli/ConsoleHost.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "archive/FileEntry.h"

namespace {

// outputLock keeps questions, reports and progress draws from interleaving on stderr;
// progressShown records whether a progress line is on screen, so ClearProgressLine erases only
// when there is one.
std::mutex outputLock;
bool progressShown = false;

// With echo off and stdin a terminal, ECHO is turned off for the read and the saved settings are
// restored afterwards; the newline stands in for the Enter the user typed, which was not shown. If
// tcgetattr fails, the line is read with echo unchanged.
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

}  // namespace

// "\r\033[K" returns to the line's start and erases to its end; callers hold outputLock.
void ClearProgressLine() {
    if (progressShown) std::fputs("\r\033[K", stderr);
    progressShown = false;
}

ConsoleHost::ConsoleHost(bool assumeYes, bool keyGiven, std::string keyText)
    : assumeYes(assumeYes), keyGiven(keyGiven), keyText(std::move(keyText)) {}

intptr_t ConsoleHost::Send(Window* window, int message, intptr_t wParam, intptr_t lParam) {
    return window ? window->Receive(message, wParam, lParam) : 0;
}

// Takes outputLock itself, so MessageBox calls it without locking first (std::mutex is not
// recursive). -y answers yes, and a stdin that is not a terminal answers no without reading. Only
// "y", "Y" or "yes" count as yes; an empty line is no.
bool ConsoleHost::AskYesNo(const std::string& question) {
    std::lock_guard guard(outputLock);
    ClearProgressLine();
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

// An Ok-only box just reports. Any other box becomes a yes/no question, and a no sets declined so
// that Declined() can tell the job's caller.
Answer ConsoleHost::MessageBox(Window*, const std::string& text, const std::string& caption,
                               Buttons buttons, Icon) {
    if (buttons == Buttons::Ok) {
        std::lock_guard guard(outputLock);
        ClearProgressLine();
        std::fprintf(stderr, "qpak: %s\n%s\n", caption.c_str(), text.c_str());
        return Answer::Ok;
    }
    bool yes = AskYesNo(caption + "\n" + text);
    if (!yes) declined = true;
    if (buttons == Buttons::OkCancel) return yes ? Answer::Ok : Answer::Cancel;
    return yes ? Answer::Yes : Answer::No;
}

void ConsoleHost::Beep() {}

// A key given by flags is used without asking. Otherwise the key is read from the terminal with
// echo off, and a stdin that is not a terminal counts as declined.
bool ConsoleHost::AskKey(const std::string& archiveName, std::string& key) {
    if (keyGiven) {
        key = keyText;
        return true;
    }
    std::lock_guard guard(outputLock);
    if (!::isatty(STDIN_FILENO)) {
        std::fprintf(stderr,
                     "qpak: the archive %s is encrypted; give its key with -k or "
                     "--key-file\n",
                     archiveName.c_str());
        declined = true;
        return false;
    }
    std::fprintf(stderr, "Key for %s: ", archiveName.c_str());
    key = ReadLine(false);
    return true;
}

// totalBytes, the sum of the members' sizes, is the denominator of the overall percentage.
ConsoleProgress::ConsoleProgress(bool enabled, std::vector<const FileEntry*> members)
    : enabled(enabled), members(std::move(members)) {
    for (const FileEntry* entry : this->members) totalBytes += entry->fileSize;
}

ConsoleProgress::~ConsoleProgress() {
    std::lock_guard guard(outputLock);
    ClearProgressLine();
}

// lParam carries the member's name for STARTED, the member's percent for PROGRESS, and its
// FileEntry for DONE. Any other message returns 0 without redrawing.
intptr_t ConsoleProgress::Receive(int message, intptr_t, intptr_t lParam) {
    switch (message) {
        case MSG_FILE_STARTED:
            currentName = reinterpret_cast<const char*>(lParam);
            percent = 0;
            break;
        case MSG_FILE_PROGRESS:
            percent = static_cast<int>(lParam);
            break;
        case MSG_FILE_DONE: {
            const auto* entry = reinterpret_cast<const FileEntry*>(lParam);
            bytesDone += entry->fileSize;
            ++membersDone;
            percent = 0;
            break;
        }
        default:
            return 0;
    }
    Draw();
    return 0;
}

void ConsoleProgress::Draw() {
    if (!enabled) return;
    // Example: members of 100 and 300 bytes, the first done and the second at 50 %: done = 100 +
    // 150 = 250, overall = 250·100/400 = 62, shown "[2/2]". Once every member is done, current is
    // 0 and shown stays at the count; an empty total shows 100.
    int64_t current = membersDone < members.size() ? members[membersDone]->fileSize : 0;
    int64_t done = bytesDone + current * percent / 100;
    int overall = totalBytes > 0 ? static_cast<int>(done * 100 / totalBytes) : 100;
    size_t shown = std::min(membersDone + 1, members.size());
    std::lock_guard guard(outputLock);
    std::fprintf(stderr, "\r\033[K[%zu/%zu] %3d%%  total %3d%%  %s", shown, members.size(), percent,
                 overall, currentName.c_str());
    progressShown = true;
}
