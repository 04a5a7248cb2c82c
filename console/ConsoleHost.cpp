// Terminal questions and reports on stderr, progress on the followed line.
#include "console/ConsoleHost.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "archive/JobReporter.h"
#include "archive/MemberRecord.h"
#include "console/ConsoleProgress.h"
#include "console/Terminal.h"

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

}  // namespace

ConsoleHost::ConsoleHost(std::string program, bool assumeYes, bool keyGiven, std::string keyText)
    : program(std::move(program)),
      assumeYes(assumeYes),
      keyGiven(keyGiven),
      keyText(std::move(keyText)) {}

void ConsoleHost::MemberStarted(const MemberRecord& member) {
    if (progress) progress->MemberStarted(member);
}

void ConsoleHost::PieceStarted(const std::string& path) {
    if (progress) progress->PieceStarted(path);
}

void ConsoleHost::Progress(int percent) {
    if (progress) progress->Progress(percent);
}

void ConsoleHost::MemberDone(MemberRecord& member) {
    if (progress) progress->MemberDone(member);
}

void ConsoleHost::MemberSkipped(MemberRecord& member) {
    Say("kept the existing " + member.displayName + ", not extracted");
}

void ConsoleHost::PiecesProgress(int percent) {
    if (progress) progress->PiecesProgress(percent);
}

void ConsoleHost::Say(const std::string& text) const {
    std::lock_guard guard(terminal::OutputLock());
    terminal::ClearProgressLine();
    std::fprintf(stderr, "%s: %s\n", program.c_str(), text.c_str());
}

// The lines the windows show under a box's text: member, likely cause, system's reason.
void ConsoleHost::SayDetails(const JobReport& report) const {
    const std::string details = ReportDetails(report);
    size_t start = 0;
    while (start < details.size()) {
        const size_t end = std::min(details.find('\n', start), details.size());
        std::fprintf(stderr, "%s: %s\n", program.c_str(),
                     details.substr(start, end - start).c_str());
        start = end + 1;
    }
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

void ConsoleHost::Warn(const std::string& text, const std::string& caption) const {
    SayBox({text, caption, 0, {}, {}, {}});
}

void ConsoleHost::Failed(const JobReport& report) {
    SayBox(report);
}

// The detail lines follow under the same lock, so no progress redraw comes between.
void ConsoleHost::SayBox(const JobReport& report) const {
    std::lock_guard guard(terminal::OutputLock());
    terminal::ClearProgressLine();
    std::fprintf(stderr, "%s: %s\n%s\n", program.c_str(), report.caption.c_str(),
                 report.text.c_str());
    SayDetails(report);
}

// y and n answer for this member, A and N for every later one too.
Answer ConsoleHost::AskForEveryMember(const std::string& question) {
    std::lock_guard guard(terminal::OutputLock());
    terminal::ClearProgressLine();
    std::fprintf(stderr, "%s [y]es, [n]o, [A]ll, [N]one, [c]ancel: ", question.c_str());
    if (assumeYes) {
        std::fputs("yes\n", stderr);
        return Answer::Yes;
    }
    if (!::isatty(STDIN_FILENO)) {
        std::fputs("cancel (standard input is not a terminal; -y answers yes)\n", stderr);
        declined = true;
        return Answer::Cancel;
    }
    const std::string answer = ReadLine(true);
    if (answer == "y" || answer == "yes") return Answer::Yes;
    if (answer == "n" || answer == "no") return Answer::No;
    if (answer == "A" || answer == "all") return Answer::YesToAll;
    if (answer == "N" || answer == "none") return Answer::NoToAll;
    declined = true;
    return Answer::Cancel;
}

Answer ConsoleHost::Ask(const JobQuestion& question) {
    if (question.buttons == Buttons::YesNoAllCancel) {
        return AskForEveryMember(question.caption + "\n" + question.text);
    }
    bool yes = AskYesNo(question.caption + "\n" + question.text);
    if (!yes) declined = true;
    if (question.buttons == Buttons::OkCancel) return yes ? Answer::Ok : Answer::Cancel;
    return yes ? Answer::Yes : Answer::No;
}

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
