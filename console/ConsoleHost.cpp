// Terminal questions and reports on stderr, progress on the followed line.
#include "console/ConsoleHost.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "archive/ArchiveFormat.h"
#include "archive/JobReporter.h"
#include "archive/MemberRecord.h"
#include "console/ConsoleProgress.h"
#include "console/Terminal.h"

namespace quillpak {

namespace {

// How often a wait for the terminal looks at the cancel token: a signal that lands just before
// read(2) starts would not break it, and the program would wait for a key press.
constexpr int kCancelCheckMs = 100;

// One byte at a time, so nothing past the newline is taken from what a later question reads.
bool ReadTerminalLine(const CancelToken& cancel, std::string& line) {
    while (!cancel.Cancelled()) {
        pollfd ready{STDIN_FILENO, POLLIN, 0};
        const int events = ::poll(&ready, 1, kCancelCheckMs);
        if (events < 0 && errno != EINTR) return false;
        if (events <= 0) continue;
        char byte = 0;
        const ssize_t count = ::read(STDIN_FILENO, &byte, 1);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        if (byte == '\n') return true;
        line += byte;
    }
    return false;
}

// A line typed on the terminal on stdin, without its newline, after `prompt` on stderr; false
// when the input ended or `cancel` was set (SIGINT sets it). Without echo, the echo is off
// before the prompt shows, so nothing typed after it is shown, and the terminal's settings are
// restored on every way out.
bool ReadLine(bool echo, const std::string& prompt, const CancelToken& cancel, std::string& line) {
    line.clear();
    bool read = false;
    {
        std::optional<terminal::HiddenInput> hidden;
        if (!echo) hidden.emplace();
        std::fputs(prompt.c_str(), stderr);
        std::fflush(stderr);
        read = ReadTerminalLine(cancel, line);
    }
    if (!echo) std::fputs("\n", stderr);
    return read;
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
    std::string answer;
    ReadLine(true, {}, cancel, answer);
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
    std::string answer;
    ReadLine(true, {}, cancel, answer);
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
        std::fprintf(stderr, "%s: the archive %s is encrypted; give its key with %s\n",
                     program.c_str(), archiveName.c_str(), keyOptions.c_str());
        declined = true;
        keyMissing = true;
        return false;
    }
    if (ReadLine(false, "Key for " + archiveName + ": ", cancel, key) && !key.empty()) return true;
    if (!cancel.Cancelled()) std::fprintf(stderr, "%s: no key given\n", program.c_str());
    declined = true;
    return false;
}

bool ConsoleHost::AskNewKey(const std::string& archiveName, std::string& key) {
    std::lock_guard guard(terminal::OutputLock());
    terminal::ClearProgressLine();
    if (!::isatty(STDIN_FILENO)) {
        std::fprintf(stderr,
                     "%s: the key for %s is typed on a terminal, and standard input is not one; "
                     "give the key with %s\n",
                     program.c_str(), archiveName.c_str(), keyOptions.c_str());
        return false;
    }
    if (!ReadLine(false, "Key for the new archive " + archiveName + ": ", cancel, key))
        return false;
    if (KeyCharacterCount(key) < kMinimumKeyCharacters) {
        std::fprintf(stderr, "%s: the key needs at least %d printable characters\n",
                     program.c_str(), kMinimumKeyCharacters);
        return false;
    }
    std::string again;
    if (!ReadLine(false, "The same key again: ", cancel, again)) return false;
    if (again != key) {
        std::fprintf(stderr, "%s: the two keys differ; nothing was written\n", program.c_str());
        return false;
    }
    return true;
}

}  // namespace quillpak
