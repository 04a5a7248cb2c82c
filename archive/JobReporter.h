// A job's side of its front end, shared by the writer, the reader and the piece set of one
// archive: the context lent for the job, the sticky failed state, the "Fatal Error!" reports
// with their fixed patterns, the questions and the progress.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "archive/Job.h"

namespace quillpak {

class Drives;
struct MemberRecord;

// What a failure was about, which picks its message's pattern.
enum class Failure { CreatingArchive, ReadingArchive, ReadingFile, WritingFile };

// What becomes of an extracted member whose file exists already.
enum class ExistingFile { Replace, Keep, Stop };

class JobReporter {
public:
    // Starts a job with `context`, lent until Finish, which gives the job's result.
    void Start(const JobContext& context);
    JobResult Finish();
    // How the last job ended.
    JobResult LastResult() const { return lastResult; }
    // The report that made the last (or running) job fail; empty texts when none did.
    const JobReport& LastReport() const { return lastReport; }

    // The running job's context; only while a job runs.
    const JobOptions& Options() const { return job->options; }
    JobObserver& Observer() const { return job->observer; }
    const CancelToken& Cancel() const { return job->cancel; }
    // For a job the running one runs inside it, stopped by the same token.
    CancelToken& SharedCancel() const { return job->cancel; }
    Drives& JobDrives() const;
    bool Cancelled() const { return job->cancel.Cancelled(); }
    bool Failed() const { return failed; }
    // The job has failed or was asked to stop: later steps do nothing.
    bool Stopped() const { return failed || Cancelled(); }
    // A question the user declined ends the job as a cancel does.
    void Decline() { job->cancel.Cancel(); }

    // Asks the user; any answer but `yes` declines and cancels the job.
    bool Confirm(Question kind, const std::string& text, const std::string& caption,
                 Buttons buttons, Answer yes);
    bool AskOverwrite(const std::string& name);
    // The same question about one of several members: No keeps that file and the job goes on,
    // "Yes to All" and "No to All" answer it for the rest of the job, Cancel stops the job.
    ExistingFile AskOverwriteMember(const std::string& name);
    // Percent of a member done; an empty member is complete.
    void SendProgress(int64_t done, int64_t size);

    // Reports a failure of the archive `archiveName` or of `member` (may be null), which is
    // marked as failed, and makes the job failed; `explanation` says what it likely means.
    void Report(Failure what, const std::string& archiveName, MemberRecord* member,
                const std::string& text, const std::string& explanation = {});
    // A refused call on the temporary file named `temporaryName` (its base name) is reported as
    // one on `shownPath`, the file it becomes: the user knows that name, not the temporary one.
    void ShowTemporaryAs(const std::string& temporaryName, const std::string& shownPath);
    // The same for a catalog that cannot be loaded; no member is marked.
    void ReportCatalogError(const std::string& archiveName, const std::string& text,
                            const std::string& explanation = {});

private:
    void Report(const char* pattern, const std::string& name, const std::string& text,
                JobReport extra);

    const JobContext* job = nullptr;
    bool failed = false;
    std::optional<ExistingFile> forEveryMember;  // set by "Yes to All" or "No to All"
    std::string temporaryName;                   // see ShowTemporaryAs
    std::string temporaryShownPath;
    JobResult lastResult = JobResult::Done;
    JobReport lastReport;
};

// The report of a failure to find or load the catalog of `archiveName`, as the engine makes it.
JobReport CatalogErrorReport(const std::string& archiveName, const std::string& text);

// The explanations the engine gives.
std::string WrongKeyExplanation();
std::string DamagedMemberExplanation();
std::string MissingPieceExplanation(const std::string& path);

// "<full path>: <the system's reason>", or "" when no system call was refused.
std::string SystemReason(const JobReport& report);
// What a front end shows beside a report's text, one item a line: the member, the explanation
// and the system's reason, each when there is one.
std::string ReportDetails(const JobReport& report);

}  // namespace quillpak
