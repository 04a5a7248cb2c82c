// Running one engine job from a terminal program: the worker on its own thread as the window
// programs run it, the progress line, interrupts, and the exit status scripts can tell apart.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "archive/Job.h"
#include "archive/MemberRecord.h"
#include "console/ConsoleProgress.h"

namespace quillpak {

class ConsoleHost;
class ArchiveReader;
class ArchiveWriter;

// Exit statuses of qpak and of the self-extractor, in either of its modes.
inline constexpr int kExitOk = 0;             // every member done
inline constexpr int kExitFailure = 1;        // a failure was reported
inline constexpr int kExitUsage = 2;          // the command line was wrong
inline constexpr int kExitCancelled = 3;      // the user cancelled or declined a question
inline constexpr int kExitInterrupted = 130;  // SIGINT or SIGTERM

// SIGINT, SIGTERM and SIGHUP cancel `token`, as Cancel does in the windows. Called before the
// program starts a thread, since the signals are blocked here and in the threads started after. The
// token must outlive the program's jobs.
void CancelOnInterrupt(CancelToken& token);
bool Interrupted();

// The exit status of a job that ended with `result`, from the host's declined questions too.
int JobExitStatus(JobResult result, const ConsoleHost& host);

using Entries = std::vector<std::unique_ptr<MemberRecord>>;

struct JobOutcome {
    int status = kExitFailure;
    double seconds = 0;
};

// Queues `entries` (in job order) on the writer or reader, runs its job (compress, or extract
// or test) on a thread of its own with the host as its observer and waits for it. Says why a job
// that did not succeed stopped, unless a report already did.
JobOutcome RunConsoleJob(ArchiveWriter& writer, const Entries& entries, const JobOptions& options,
                         bool showProgress, PieceStage stage, ConsoleHost& host);
JobOutcome RunConsoleJob(ArchiveReader& reader, const Entries& entries, const JobOptions& options,
                         bool showProgress, PieceStage stage, ConsoleHost& host);

// "N members <what>: S bytes, archived A bytes (R %), T s" on stdout.
void PrintSummary(const std::string& what, const Entries& entries, double seconds);

// The entries as the progress display takes them.
std::vector<const MemberRecord*> JobOrder(const Entries& entries);

}  // namespace quillpak
