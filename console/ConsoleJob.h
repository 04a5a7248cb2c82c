// Running one engine job from a terminal program: the worker on its own thread as the window
// programs run it, the progress line, interrupts, and the exit status scripts can tell apart.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "archive/FileEntry.h"
#include "console/ConsoleProgress.h"

namespace quillpak {

class ConsoleHost;
class MediaArchive;

// Exit statuses of qpak and of the self-extractor, in either of its modes.
inline constexpr int kExitOk = 0;             // every member done
inline constexpr int kExitFailure = 1;        // a failure was reported
inline constexpr int kExitUsage = 2;          // the command line was wrong
inline constexpr int kExitCancelled = 3;      // the user cancelled or declined a question
inline constexpr int kExitInterrupted = 130;  // SIGINT or SIGTERM

// SIGINT and SIGTERM ask the running job to stop, as Cancel does in the windows.
void InstallInterruptHandlers();
bool Interrupted();

// The exit status a job ended with, from the run flags and the host's declined questions.
int JobExitStatus(const ConsoleHost* host);

using Entries = std::vector<std::unique_ptr<FileEntry>>;

struct JobOutcome {
    int status = kExitFailure;
    double seconds = 0;
};

// Queues `entries` (in job order) on `archive`, runs `worker` on a thread of its own and waits
// for it. Says why a job that did not succeed stopped, unless a report already did.
JobOutcome RunConsoleJob(int (*worker)(MediaArchive*), MediaArchive& archive,
                         const Entries& entries, bool showProgress, PieceStage stage,
                         ConsoleHost& host);

// "N members <what>: S bytes, archived A bytes (R %), T s" on stdout.
void PrintSummary(const std::string& what, const Entries& entries, double seconds);

// The entries as the progress display takes them.
std::vector<const FileEntry*> JobOrder(const Entries& entries);

}  // namespace quillpak
