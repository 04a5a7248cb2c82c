// qpak's four jobs over the engine. Each returns the process exit status.
#pragma once

#include "cli/CommandLine.h"

class ConsoleHost;

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

int CreateArchive(const CommandLine& command, ConsoleHost& host);
int ExtractArchive(const CommandLine& command, ConsoleHost& host);
int ListArchive(const CommandLine& command, ConsoleHost& host);
int TestArchive(const CommandLine& command, ConsoleHost& host);

// Set from the SIGINT, SIGTERM and SIGHUP (a closed terminal) handler.
bool Interrupted();
void InstallInterruptHandlers();
