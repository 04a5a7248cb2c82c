// qpak's jobs over the engine. Each returns the process exit status.
#pragma once

#include "cli/CommandLine.h"

namespace quillpak {

class ConsoleHost;

int CreateArchive(const CommandLine& command, ConsoleHost& host);
int ExtractArchive(const CommandLine& command, ConsoleHost& host);
int ListArchive(const CommandLine& command, ConsoleHost& host);
int TestArchive(const CommandLine& command, ConsoleHost& host);
int UpdateArchive(const CommandLine& command, ConsoleHost& host);
int DeleteMembers(const CommandLine& command, ConsoleHost& host);

}  // namespace quillpak
