// The self-extractor's main dialog. Once shown it queues its own start, loads the catalog of the
// archive inside the program file (asking for the key if needed), asks for the destination and runs
// the engine's extraction on a worker thread, showing its progress. It owns the archive, its
// entries and the job's cancel token, and closes when the worker reports its end or when the start
// fails.
#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/ArchiveReader.h"
#include "platform/qt/Host.h"
#include "platform/qt/JobWorker.h"
#include "sfx/ExtractorIds.h"

namespace quillpak {

class ProgressPanel;

// What the window says once every member is out: how many files went to `folder`, and how many
// existing files the user kept.
std::string ExtractedText(size_t extracted, size_t kept, const std::string& folder);

class ExtractorWindow final : public QDialog {
public:
    // `programPath` is the file that holds the archive: the program itself, or in tests any
    // self-extracting program.
    explicit ExtractorWindow(std::string programPath, QWidget* parent = nullptr);
    // Stops and joins the worker, should it still be running.
    ~ExtractorWindow() override;

    // Cancel, Esc and the window's close box only ask the worker to stop.
    void reject() override;

    // Once closed: 0 when every member was extracted, else the failure or cancel status.
    int ExitStatus() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void AddAboutItem();
    void ConnectWorker();
    void StartExtraction();
    void QueueMembers();
    void StartWorker();
    void ShowExtracted();
    void OnWorkerDone(JobResult jobResult);
    void ShowAbout();
    void Close();

    std::string programPath;
    HostObserver catalogObserver{this};  // the catalog loads on the GUI thread
    CancelToken cancel;
    JobOptions options;
    JobResult result = JobResult::Done;
    std::unique_ptr<ArchiveReader> archive;
    std::vector<std::unique_ptr<MemberRecord>> entries;
    int64_t totalBytes = 0;
    ProgressPanel* panel;
    size_t membersDone = 0;
    size_t membersKept = 0;  // the user kept the existing file
    bool jobEnded = false;   // the extraction ran and its thread is joined
    bool shownOnce = false;
    // Last, so that it is stopped and joined before anything its job uses goes away.
    JobWorker worker{this, cancel};
};

}  // namespace quillpak
