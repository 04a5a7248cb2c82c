// The modal progress window of a processing run. It groups the queued entries into jobs, one
// archive each, runs every job's worker on its own thread and shows what the worker reports.
// The worker reaches it only through the job worker's signals; Cancel, Esc and the close box only
// ask the worker to stop, and only the worker's end ends a job.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/AppIds.h"
#include "app/RunSummary.h"
#include "archive/ArchiveWriter.h"
#include "archive/Job.h"
#include "platform/qt/Host.h"
#include "platform/qt/JobWorker.h"

namespace quillpak {

class FileListModel;
class ProgressPanel;
struct FileEntry;

// Where a compression job whose first entry is `first` writes, from the options.
std::string OutputArchivePath(const FileEntry& first);

class ProcessingDialog final : public QDialog {
public:
    // Runs over the model's queued entries; `parent` owns the dialog's window.
    ProcessingDialog(FileListModel& model, QWidget* parent);
    ~ProcessingDialog() override;

    void reject() override;

    // Plans and starts the next job, or ends the run when no queued entry is left.
    void StartNextJob();
    void MakeOutputArchive();
    bool IsOutputInUse(FileEntry* entry);

    // What the run did, once it is over.
    const RunSummary& Summary() const { return summary; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void BeginRun();
    void ConnectWorker();
    void OnFileDone(MemberRecord* member);
    void OnFileSkipped(MemberRecord* member);
    void OnWorkerDone(JobResult result);
    void AbandonCompressJob();
    void ShowExtractJobMembers();
    void StartExtractJob();
    void StartCompressJob();
    void EntryChanged(FileEntry* entry);
    // Ends the run. Marks left by an interrupted run are cleared, so a later Extract takes only
    // the members the user selects.
    void EndRun();
    // Runs the current job on the worker's thread; its end comes as the worker's `finished`.
    void StartWorker(JobKind kind);

    // The entries from one onwards, in the order runs take them.
    std::span<FileEntry* const> From(const FileEntry* entry) const;

    FileListModel& model;
    CancelToken cancel;
    JobOptions jobOptions;                  // the running job's, read on its thread
    const std::vector<FileEntry*> entries;  // newest first
    FileEntry* currentEntry = nullptr;
    std::vector<FileEntry*> taken;  // the entries queued when the run began
    int64_t totalBytes = 0;
    bool compressJob = false;
    bool cancelled = false;
    RunSummary summary;
    ProgressPanel* panel;
    // A compression job's writer; its entries link to a reader of the same path, which takes
    // the written header's facts once the job is done.
    std::unique_ptr<ArchiveWriter> writer;
    bool started = false;
    // Last, so that it is stopped and joined before anything its job uses goes away.
    JobWorker worker{this, cancel};
};

}  // namespace quillpak
