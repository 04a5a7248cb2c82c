// Turns qpak a's operands into members through the engine's planner, checking everything before
// the archive is created: every stored name is unique and can be stored, every file can be
// opened. A folder operand is stored under its real name, so ".", ".." and "dir/" name their
// folder.
//
// Inside a folder: names beginning with "." are left out; a symbolic link to a regular file
// within the folder being archived is followed (the link's name holds the file's bytes); every
// other link, and FIFOs, sockets and devices, are skipped. Each follow and skip is said on stderr
// unless `quiet`.
#pragma once

#include <string>
#include <vector>

#include "console/ConsoleJob.h"

namespace quillpak {

struct GatherRequest {
    std::vector<std::string> paths;  // the operands as given
    std::string archive;             // the output, never taken as its own member
    bool quiet = false;
    bool extendedFormat = false;  // members of any size and number
};

// Fills `entries` in archive order, or says every problem on stderr and returns false.
bool GatherMembers(const GatherRequest& request, Entries& entries);

}  // namespace quillpak
