// Planning jobs, running their workers and showing their progress.
#include "app/ProcessingDialog.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QVBoxLayout>
#include <algorithm>

#include "app/AppIds.h"
#include "app/AppState.h"
#include "app/FileEntry.h"
#include "app/FileListModel.h"
#include "archive/ArchiveReader.h"
#include "platform/core/Files.h"
#include "platform/qt/DialogParts.h"
#include "platform/qt/ProgressPanel.h"

namespace quillpak {

namespace {

std::string ArchiveExistsText(const std::string& path) {
    return "The archive " + path +
           " to be created, already exists and is being used by one or more files in the "
           "list.\nIf you really want to overwrite the archive, please remove those files and "
           "try again.";
}

// The name without its extension: from the last "." of the name, never of a folder.
std::string WithoutExtension(const std::string& name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string OutputFolder() {
    if (!theOptions.compressedFolder.empty()) return theOptions.compressedFolder;
    return startFolder.ends_with('/') ? startFolder : startFolder + "/";
}

}  // namespace

ProcessingDialog::ProcessingDialog(FileListModel& model, QWidget* parent)
    : QDialog(parent),
      model(model),
      entries(model.NewestFirst()),
      panel(new ProgressPanel({IdCurrentFile, IdFileProgress, IdTotalProgress})) {
    setObjectName(QString::number(IdProcessingDialog));
    setWindowTitle(QStringLiteral("Quillpak - Processing files"));
    auto* buttons = new QDialogButtonBox;
    buttons->setCenterButtons(true);
    AddButton(*buttons, "Cancel", QDialogButtonBox::RejectRole, IdCancel);
    connect(buttons, &QDialogButtonBox::rejected, this, &ProcessingDialog::reject);
    auto* layout = new QVBoxLayout;
    layout->addWidget(panel);
    layout->addWidget(buttons);
    SetFixedLayout(*this, layout, true);
    ConnectWorker();
}

ProcessingDialog::~ProcessingDialog() = default;

void ProcessingDialog::ConnectWorker() {
    panel->Follow(worker);
    connect(&worker, &JobWorker::memberDone, this, &ProcessingDialog::OnFileDone);
    connect(&worker, &JobWorker::memberSkipped, this, &ProcessingDialog::OnFileSkipped);
    connect(&worker, &JobWorker::finished, this, &ProcessingDialog::OnWorkerDone);
}

// The run starts once the window is up, so that a run that ends at once still ends the modal
// loop it runs in.
void ProcessingDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (started) return;
    started = true;
    QMetaObject::invokeMethod(this, &ProcessingDialog::BeginRun, Qt::QueuedConnection);
}

void ProcessingDialog::BeginRun() {
    totalBytes = 0;
    currentEntry = nullptr;
    taken.clear();
    for (FileEntry* entry : entries) {
        if (!(entry->flags & EntryQueued)) continue;
        taken.push_back(entry);
        totalBytes += entry->fileSize;
    }
    cancel.Reset();
    panel->BeginRun(totalBytes);
    StartNextJob();
}

void ProcessingDialog::reject() {
    cancel.Cancel();
}

void ProcessingDialog::closeEvent(QCloseEvent* event) {
    event->ignore();
    reject();
}

// Minimising the progress window minimises the whole program.
void ProcessingDialog::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isMinimized()) return;
    if (QWidget* owner = parentWidget()) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        owner->window()->showMinimized();
    }
}

void ProcessingDialog::StartNextJob() {
    std::span<FileEntry* const> rest = From(currentEntry);
    currentEntry = nullptr;
    auto next = std::find_if(rest.begin(), rest.end(), [](const FileEntry* entry) {
        return (entry->flags & (EntryQueued | EntryDone)) == EntryQueued;
    });
    if (next == rest.end()) return EndRun();
    currentEntry = *next;
    if (currentEntry->archive) {
        StartExtractJob();
    } else {
        StartCompressJob();
    }
}

void ProcessingDialog::StartExtractJob() {
    const std::shared_ptr<ArchiveReader> archive = currentEntry->archive;
    archive->ClearMembers();
    compressJob = false;
    for (FileEntry* entry : From(currentEntry)) {
        if (entry->archive == archive && (entry->flags & EntryQueued)) archive->AddMember(entry);
    }
    panel->BeginJob();
    StartWorker(JobKind::Extract);
}

void ProcessingDialog::StartCompressJob() {
    compressJob = true;
    MakeOutputArchive();
    const std::shared_ptr<ArchiveReader> archive = currentEntry->archive;
    if (IsOutputInUse(currentEntry)) {
        TheHost().MessageBox(this, ArchiveExistsText(archive->ArchivePath()), "Archive exists",
                             Buttons::Ok, Icon::Warning);
        currentEntry->archive.reset();
        writer.reset();
        return EndRun();
    }
    if (theOptions.singleOutputFile) {
        for (FileEntry* entry : From(currentEntry).subspan(1)) {
            if (entry->archive || !(entry->flags & EntryQueued)) continue;
            entry->archive = archive;
            writer->AddMember(entry);
        }
    }
    writer->AddMember(currentEntry);
    panel->BeginJob();
    StartWorker(JobKind::Compress);
}

std::span<FileEntry* const> ProcessingDialog::From(const FileEntry* entry) const {
    std::span<FileEntry* const> all(entries);
    if (!entry) return all;
    auto at = std::find(entries.begin(), entries.end(), entry);
    return all.subspan(static_cast<size_t>(at - entries.begin()));
}

void ProcessingDialog::StartWorker(JobKind kind) {
    // The job keeps its archive for as long as its thread runs.
    std::shared_ptr<ArchiveReader> reader = currentEntry->archive;
    ArchiveWriter* output = writer.get();
    jobOptions = CurrentJobOptions();
    worker.Start([this, reader, output, kind](JobObserver& observer) {
        const JobContext job{jobOptions, observer, cancel};
        return kind == JobKind::Compress ? output->Compress(job) : reader->Extract(job);
    });
}

void ProcessingDialog::MakeOutputArchive() {
    const std::string path = OutputArchivePath(*currentEntry);
    currentEntry->archive = std::make_shared<ArchiveReader>(path);
    writer = std::make_unique<ArchiveWriter>(path);
}

std::string OutputArchivePath(const FileEntry& first) {
    const std::string& name = theOptions.outputFileName;
    if (theOptions.singleOutputFile && theOptions.splitMode == SplitVolumes) {
        std::string drive = theOptions.outputDrive;
        if (!drive.ends_with('/')) drive += '/';
        return drive + files::BaseName(name);
    }
    if (theOptions.singleOutputFile && name.find('/') != std::string::npos) return name;
    if (theOptions.singleOutputFile) return OutputFolder() + name;
    return OutputFolder() + WithoutExtension(first.displayName) + ".qpf";
}

// The list's index knows every listed archive; the new one is not in it yet.
bool ProcessingDialog::IsOutputInUse(FileEntry* entry) {
    if (!model.IsArchiveListed(entry->archive->ArchivePath())) return false;
    for (FileEntry* other : entries) other->flags &= ~EntryQueued;
    return true;
}

void ProcessingDialog::OnFileDone(MemberRecord* member) {
    // The window runs its jobs over its rows, so the record done is a row.
    auto* entry = static_cast<FileEntry*>(member);
    entry->flags ^= EntryCompressed;
    entry->flags = (entry->flags & ~EntryQueued) | EntryDone;
    // The worker is still running and may yet mark the member failed: failures are taken once
    // it is joined.
    model.Refresh(entry);
}

// The user kept the file the member would have replaced: the member is not done.
void ProcessingDialog::OnFileSkipped(MemberRecord* member) {
    auto* entry = static_cast<FileEntry*>(member);
    entry->flags = (entry->flags & ~EntryQueued) | EntrySkipped;
    model.Refresh(entry);
}

// The worker's thread is joined: the job's records and archives are the window's alone again.
void ProcessingDialog::OnWorkerDone(JobResult result) {
    for (FileEntry* entry : entries) TakeEngineFailure(*entry);
    if (result == JobResult::Done) {
        // The members can be extracted from the archive just written.
        if (compressJob) currentEntry->archive->SetHeader(writer->Header());
        writer.reset();
        return StartNextJob();
    }
    cancelled = result == JobResult::Cancelled;
    if (compressJob) {
        AbandonCompressJob();
    } else {
        ShowExtractJobMembers();
    }
    EntryChanged(currentEntry);
    EndRun();
}

void ProcessingDialog::AbandonCompressJob() {
    const std::shared_ptr<ArchiveReader> archive = currentEntry->archive;
    for (FileEntry* entry : entries) {
        if (entry->archive != archive) continue;
        entry->packedSize = 0;
        entry->flags = (entry->flags & ~(EntryCompressed | EntryDone)) | EntryQueued;
        if (entry != currentEntry) entry->archive.reset();
        EntryChanged(entry);
    }
    currentEntry->archive.reset();
    writer.reset();
}

// The list shows an entry as it was last drawn; a member the engine marked as failed is drawn
// again so that its error shows, whichever member of the job it was.
void ProcessingDialog::ShowExtractJobMembers() {
    for (FileEntry* entry : entries) {
        if (entry->archive == currentEntry->archive && entry != currentEntry) EntryChanged(entry);
    }
}

void ProcessingDialog::EntryChanged(FileEntry* entry) {
    TakeEngineFailure(*entry);
    model.Refresh(entry);
}

void ProcessingDialog::EndRun() {
    for (FileEntry* entry : entries) entry->flags &= ~EntryQueued;
    panel->EndRun();
    summary = SummarizeRun(taken, cancelled);
    done(QDialog::Rejected);
}

}  // namespace quillpak
