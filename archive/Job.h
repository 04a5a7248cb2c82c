// What one engine job runs with: its options as a value, an observer the front end implements,
// and a cancel token. Nothing here is shared between jobs, so several may run in one process;
// the front end lends the three to the job for as long as it runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace quillpak {

class Drives;
struct MemberRecord;

enum SplitMode : int32_t { SplitNone = 0, SplitFiles = 1, SplitVolumes = 2 };

struct JobOptions {
    // Writing.
    bool maximumCompression = false;
    // The extended format's fast setting; maximumCompression wins over it.
    bool fastCompression = false;
    // Members may be coded as audio or by the general compressor; older readers refuse such an
    // archive.
    bool extendedFormat = false;
    bool selfExtracting = false;
    std::string stubPath;  // the self-extractor copied in front of a self-extracting output
    // The archive's folder is made when missing (but never on a volume's medium).
    bool makeArchiveFolder = false;
    bool useEncryption = false;
    std::string encryptionKey;
    SplitMode splitMode = SplitNone;
    int64_t splitFileSize = 0;  // bytes per piece of a set of split files
    std::string outputDrive;    // mount point of the medium a volume set goes to
    bool eraseMediaFirst = false;
    // Threads that code a compression job's runs of blocks and audio frames: 0 for one per
    // processor. The archive's bytes are the same for any count.
    int codingThreads = 0;

    // Extraction.
    std::string destinationFolder;  // the members' folder; empty for the current folder
    bool verifyOnly = false;        // decode and check every member, create no file
    // Names and patterns of the members to extract or test, empty for every member; the front
    // end narrows the loaded catalog with SelectMembers (JobPlan.h) before it queues the members.
    std::vector<std::string> memberSelection;

    // Both.
    bool overwriteFiles = false;  // false: ask before an existing file is replaced
    // Where a whole split archive is written or joined; empty for beside the job's output (the
    // archive's folder when writing, the destination when extracting, the archive's when testing).
    std::string tempFolder;
    Drives* drives = nullptr;  // the drives service; null for the system's own
};

// The decisions a job may need from the user, each with its own text.
enum class Question { Overwrite, InsertDisk, InsertVolume, EraseMedium };
// YesNoAllCancel adds "Yes to All" and "No to All", which answer the same question for every
// later member of the job.
enum class Buttons { Ok, OkCancel, YesNoCancel, YesNoAllCancel };
enum class Answer { Ok, Cancel, Yes, No, YesToAll, NoToAll };

struct JobQuestion {
    Question kind;
    std::string text;
    std::string caption;
    Buttons buttons;
};

// A failure that ends the job, shown as the caption over the text; when a refused system call
// led to it, `systemError` (an errno) and the path of that call. The text is the engine's fixed
// one; `member` and `explanation` say more where the engine knows it, so the user can act.
struct JobReport {
    std::string text;
    std::string caption;
    int systemError = 0;
    std::string systemPath;
    std::string member;       // the relative path of the member being worked on, if any
    std::string explanation;  // what the failure likely means: a wrong key, damaged data
};

// The front end's side of a job. The job calls it on its own worker thread only; each call
// returns before the job goes on, so an answer is the user's.
class JobObserver {
public:
    virtual ~JobObserver() = default;
    // A member is begun.
    virtual void MemberStarted(const MemberRecord& /*member*/) {}
    // A piece or volume of a split archive is begun, named by its path.
    virtual void PieceStarted(const std::string& /*path*/) {}
    // Percent of the current member or piece done.
    virtual void Progress(int /*percent*/) {}
    // A member is complete: its sizes, offset and CRC are final.
    virtual void MemberDone(MemberRecord& /*member*/) {}
    // A member is left out because the user chose to keep the file it would replace.
    virtual void MemberSkipped(MemberRecord& /*member*/) {}
    // Percent of a split archive cut into pieces; 0 when the cutting starts.
    virtual void PiecesProgress(int /*percent*/) {}
    virtual void Failed(const JobReport& /*report*/) {}
    // Unanswered questions decline: Cancel, or No for one that offers No.
    virtual Answer Ask(const JobQuestion& question) {
        return question.buttons == Buttons::YesNoCancel ||
                       question.buttons == Buttons::YesNoAllCancel
                   ? Answer::No
                   : Answer::Cancel;
    }
    // The key of the encrypted archive `archiveName`; false when the user gives none.
    virtual bool AskKey(const std::string& /*archiveName*/, std::string& /*key*/) { return false; }
    // Draws the user's attention before a question about a disk.
    virtual void Beep() {}
};

// Set from any thread to ask a job to stop; the job looks at it between blocks. A question the
// user declines sets it too.
class CancelToken {
public:
    void Cancel() { cancelled.store(true, std::memory_order_relaxed); }
    void Reset() { cancelled.store(false, std::memory_order_relaxed); }
    bool Cancelled() const { return cancelled.load(std::memory_order_relaxed); }
    // For coders that look at the flag between blocks on helper threads.
    const std::atomic<bool>& Flag() const { return cancelled; }

private:
    std::atomic<bool> cancelled{false};
};

// The jobs an archive runs over its member list.
enum class JobKind { Compress, Extract };

// How a job ended: every member done, a failure reported, or stopped by the user.
enum class JobResult { Done, Failed, Cancelled };

// The three things a job runs with, lent for the job's length.
struct JobContext {
    const JobOptions& options;
    JobObserver& observer;
    CancelToken& cancel;
};

}  // namespace quillpak
