// The one stderr line that progress is drawn on, shared by the progress display and by the
// reports and questions that must first clear it.
#pragma once

#include <termios.h>

#include <mutex>
#include <string>

namespace quillpak {

namespace terminal {

// Held while anything is written to stderr, so a progress redraw never splits a message.
std::mutex& OutputLock();

// Draws `line` in place of the current progress line. Call with OutputLock held.
void DrawProgressLine(const std::string& line);
// Clears a drawn progress line, if any. Call with OutputLock held.
void ClearProgressLine();

// The terminal on stdin stops echoing while one lives; its settings come back when it ends,
// whichever way the reading ended. Nothing happens when stdin is no terminal.
class HiddenInput {
public:
    HiddenInput();
    ~HiddenInput();
    HiddenInput(const HiddenInput&) = delete;
    HiddenInput& operator=(const HiddenInput&) = delete;

private:
    bool hidden = false;
    termios saved{};
};

// Columns of the terminal on stderr; 80 when it cannot be told.
int Width();

// `text` cut to at most `columns` bytes by dropping its middle: "start...end". The cut never
// splits a UTF-8 sequence.
std::string FitText(const std::string& text, size_t columns);

}  // namespace terminal

}  // namespace quillpak
