// The progress line on stderr and the width it must fit.
#include "console/Terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace quillpak {

namespace terminal {
namespace {

bool lineShown = false;

bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::mutex& OutputLock() {
    static std::mutex lock;
    return lock;
}

void DrawProgressLine(const std::string& line) {
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    lineShown = true;
}

void ClearProgressLine() {
    if (lineShown) std::fputs("\r\033[K", stderr);
    lineShown = false;
}

// TCSAFLUSH: what was typed ahead, before the prompt, is not taken for the key.
HiddenInput::HiddenInput() {
    if (::tcgetattr(STDIN_FILENO, &saved) != 0) return;
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    hidden = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
}

HiddenInput::~HiddenInput() {
    if (hidden) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

int Width() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    const char* columns = std::getenv("COLUMNS");
    int fromEnvironment = columns ? std::atoi(columns) : 0;
    return fromEnvironment > 0 ? fromEnvironment : 80;
}

std::string FitText(const std::string& text, size_t columns) {
    if (text.size() <= columns) return text;
    // Too narrow for "...": the start alone, shorter rather than with half a character.
    if (columns < 5) {
        size_t end = columns;
        while (end > 0 && IsContinuationByte(text[end])) --end;
        return text.substr(0, end);
    }
    size_t keep = columns - 3;
    size_t head = keep / 2;
    size_t tail = text.size() - (keep - head);
    while (head > 0 && IsContinuationByte(text[head])) --head;
    while (tail < text.size() && IsContinuationByte(text[tail])) ++tail;
    return text.substr(0, head) + "..." + text.substr(tail);
}

}  // namespace terminal

}  // namespace quillpak
