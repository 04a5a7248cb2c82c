// The qpak command line: a verb, its options and operands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillpak {

struct CommandLine {
    char verb = 0;  // 'a', 'x', 'l', 't', 'u' or 'd'
    bool maximumCompression = false;
    bool fastCompression = false;  // a: --fast, with -x
    bool extendedFormat = false;
    bool assumeYes = false;
    bool quiet = false;
    bool verbose = false;  // l: -v, the coding of each member too
    bool selfExtracting = false;
    bool keyGiven = false;
    bool askKey = false;  // a: -e, the key typed on the terminal
    std::string keyText;
    std::string outputFolder;    // x: -o DIR
    int64_t splitKilobytes = 0;  // a: -s KB
    std::string volumeFolder;    // a: --volumes DIR
    std::string archive;
    std::vector<std::string> paths;  // a, u: files and folders to add
    // x, t: names and patterns of the members, empty for all; d: those to delete.
    std::vector<std::string> members;
};

enum class ParseOutcome { Run, Help, Version, UsageError };

// Fills `command` from the arguments after the program name; on a usage error `error` says why.
ParseOutcome ParseCommandLine(const std::vector<std::string>& args, CommandLine& command,
                              std::string& error);

extern const char kUsage[];

}  // namespace quillpak
