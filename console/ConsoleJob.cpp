// The job runner shared by the terminal programs.
#include "console/ConsoleJob.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <thread>

#include "archive/ArchiveReader.h"
#include "archive/ArchiveWriter.h"
#include "console/ConsoleHost.h"

namespace quillpak {

namespace {

std::atomic<bool> interrupted{false};

}  // namespace

// One thread takes the signals with sigwait, rather than a handler on whichever thread they land
// on: under the thread sanitizer, which runs a handler late, a Ctrl+C typed at the key prompt was
// once lost, and the prompt waited for ever.
void CancelOnInterrupt(CancelToken& token) {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {  // SIGHUP: a closed terminal
        // One the program was started to ignore (nohup, a background job) stays ignored: blocked,
        // it would be kept for sigwait instead.
        struct sigaction inherited {};
        if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) {
            continue;
        }
        sigaddset(&signals, signal);
    }
    if (sigisemptyset(&signals)) return;
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([&token, signals] {
        int signal = 0;
        while (::sigwait(&signals, &signal) == 0) {
            interrupted = true;
            token.Cancel();
        }
    }).detach();
}

bool Interrupted() {
    return interrupted;
}

int JobExitStatus(JobResult result, const ConsoleHost& host) {
    if (Interrupted()) return kExitInterrupted;
    if (result == JobResult::Failed || host.KeyMissing()) return kExitFailure;
    if (result == JobResult::Cancelled || host.Declined()) return kExitCancelled;
    return kExitOk;
}

std::vector<const MemberRecord*> JobOrder(const Entries& entries) {
    std::vector<const MemberRecord*> order;
    for (const auto& entry : entries) order.push_back(entry.get());
    return order;
}

namespace {

// The writer's or the reader's job over `entries`.
template <typename Archive>
JobOutcome RunQueued(Archive& archive, JobResult (Archive::*run)(const JobContext&),
                     const Entries& entries, const JobOptions& options, bool showProgress,
                     PieceStage stage, ConsoleHost& host) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) archive.AddMember(it->get());
    const auto start = std::chrono::steady_clock::now();
    size_t membersDone = 0;
    JobResult result = JobResult::Failed;
    {
        ConsoleProgress progress(showProgress && ::isatty(STDERR_FILENO), JobOrder(entries),
                                 archive.Pieces(), stage);
        host.Follow(&progress);
        const JobContext job{options, host, host.Cancel()};
        std::thread([&] { result = (archive.*run)(job); }).join();
        host.Follow(nullptr);
        membersDone = progress.MembersDone();
    }
    archive.ClearMembers();
    JobOutcome outcome;
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome.status = JobExitStatus(result, host);
    // Success means every member done, not merely no report.
    if (outcome.status == kExitOk && membersDone != entries.size()) outcome.status = kExitFailure;
    if (outcome.status == kExitInterrupted) host.Say("interrupted");
    if (outcome.status == kExitCancelled) host.Say("cancelled");
    return outcome;
}

}  // namespace

JobOutcome RunConsoleJob(ArchiveWriter& writer, const Entries& entries, const JobOptions& options,
                         bool showProgress, PieceStage stage, ConsoleHost& host) {
    return RunQueued(writer, &ArchiveWriter::Compress, entries, options, showProgress, stage, host);
}

JobOutcome RunConsoleJob(ArchiveReader& reader, const Entries& entries, const JobOptions& options,
                         bool showProgress, PieceStage stage, ConsoleHost& host) {
    return RunQueued(reader, &ArchiveReader::Extract, entries, options, showProgress, stage, host);
}

void PrintSummary(const std::string& what, const Entries& entries, double seconds) {
    int64_t original = 0;
    for (const auto& entry : entries) original += entry->fileSize;
    const int64_t archived = ArchiveBytes(JobOrder(entries));
    const double ratio = original > 0
                             ? 100.0 * static_cast<double>(archived) / static_cast<double>(original)
                             : 100.0;
    std::printf("%zu member%s %s: %" PRId64 " bytes, archived %" PRId64
                " bytes (%.1f %%), %.2f s\n",
                entries.size(), entries.size() == 1 ? "" : "s", what.c_str(), original, archived,
                ratio, seconds);
}

}  // namespace quillpak
