// The self-extractor without a window: `PROGRAM --to FOLDER [-y] [-k KEY]` extracts every member
// with the same engine, asks the same questions on the terminal and ends with the same exit
// statuses as the window.
#pragma once

#include <string>
#include <vector>

namespace quillpak {

struct TerminalRequest {
    std::string folder;  // --to
    bool assumeYes = false;
    bool keyGiven = false;
    std::string keyText;
};

enum class ExtractorStart { Window, Terminal, Help, UsageError };

// No arguments start the window; --to the terminal mode.
ExtractorStart ParseExtractorArguments(const std::vector<std::string>& args,
                                       TerminalRequest& request, std::string& error);

int RunTerminalMode(const TerminalRequest& request);

// How to start the terminal mode, for `program` as the user typed it.
std::string TerminalUsage(const std::string& program);

// Why the window cannot be shown, what to do instead; `detail` is the toolkit's reason, if any.
std::string NeedsDisplayText(const std::string& program, const std::string& detail);

}  // namespace quillpak
