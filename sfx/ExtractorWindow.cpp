// The main dialog: its controls, the worker's signals, and the start of the run.
#include "sfx/ExtractorWindow.h"

#include <QAction>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <array>

#include "console/ConsoleJob.h"
#include "platform/qt/DialogTemplate.h"
#include "sfx/AboutDialog.h"
#include "sfx/DestinationDialog.h"
#include "sfx/ExtractorApp.h"
#include "sfx/ExtractorIds.h"
#include "sfx/ExtractorState.h"
#include "sfx/ProductLines.h"
#include "sfx/ProgramArchive.h"
#include "sfx/ProgramIcon.h"

namespace quillpak {

namespace {

constexpr std::array<ControlTemplate, 15> kExtractorDialog{{
    {ControlKind::GroupBox, 0, "", 5, 3, 174, 62},
    {ControlKind::Text, 0, kDialogNameLine, 14, 9, 119, 8},
    {ControlKind::Text, 0, kProductLines[0], 14, 20, 158, 8},
    {ControlKind::Text, 0, kProductLines[1], 14, 31, 158, 8},
    {ControlKind::Text, 0, kProductLines[2], 14, 42, 158, 8},
    {ControlKind::Text, 0, kProductLines[3], 14, 53, 158, 8},
    {ControlKind::Text, 0, "Processing File:", 9, 75, 49, 8},
    {ControlKind::ReadOnlyEdit, IdCurrentFile, "", 66, 73, 113, 13},
    {ControlKind::GroupBox, 0, "Progress", 5, 86, 174, 45},
    {ControlKind::Text, 0, "This file:", 13, 99, 27, 8},
    {ControlKind::ProgressBar, IdFileProgress, "", 45, 97, 131, 12},
    {ControlKind::Text, 0, "All files:", 16, 115, 24, 8},
    {ControlKind::ProgressBar, IdTotalProgress, "", 45, 113, 131, 12},
    {ControlKind::Button, IdCancel, "Cancel", 67, 138, 50, 14},
    {ControlKind::Button, IdExtract, "Extract", 125, 138, 50, 14},
}};

constexpr char kAboutItem[] = "&About Decanter...";

QProgressBar* Bar(const QDialog& dialog, int id) {
    return ControlById<QProgressBar>(dialog, id);
}

}  // namespace

ExtractorWindow::ExtractorWindow(std::string programPath, QWidget* parent)
    : QDialog(parent), programPath(std::move(programPath)) {
    setObjectName(QString::number(IdExtractorDialog));
    setWindowTitle(QStringLiteral("Quillpak self-extractor"));
    setWindowIcon(ProgramIcon());
    BuildDialog(*this, 186, 159, kExtractorDialog);
    // The main window of the program: it can be minimised to the task bar.
    setWindowFlag(Qt::WindowMinimizeButtonHint);
    AddAboutItem();
    connect(ControlById<QPushButton>(*this, IdCancel), &QPushButton::clicked, this,
            &ExtractorWindow::reject);
    connect(ControlById<QPushButton>(*this, IdExtract), &QPushButton::clicked, this,
            &ExtractorWindow::StartExtraction);
    ControlById<QPushButton>(*this, IdExtract)->hide();
    ConnectWorker();
}

ExtractorWindow::~ExtractorWindow() {
    worker.Stop();
}

void ExtractorWindow::ConnectWorker() {
    connect(&worker, &JobWorker::memberStarted, this, [this](const QString& name) {
        ControlById<QLineEdit>(*this, IdCurrentFile)->setText(name);
    });
    connect(&worker, &JobWorker::progress, this,
            [this](int percent) { Bar(*this, IdFileProgress)->setValue(percent); });
    connect(&worker, &JobWorker::memberDone, this, &ExtractorWindow::ShowFileDone);
    connect(&worker, &JobWorker::finished, this, &ExtractorWindow::OnWorkerDone);
}

// Window managers draw the window menu themselves and take no items from the program, so the
// About item sits in the dialog's own context menu instead.
void ExtractorWindow::AddAboutItem() {
    auto* about = new QAction(QString::fromLatin1(kAboutItem), this);
    about->setObjectName(QString::number(IdAboutCommand));
    connect(about, &QAction::triggered, this, &ExtractorWindow::ShowAbout);
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void ExtractorWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (shownOnce) return;
    shownOnce = true;
    // The catalog is loaded (and the key asked for) with the dialog already on screen.
    QMetaObject::invokeMethod(this, &ExtractorWindow::StartExtraction, Qt::QueuedConnection);
}

void ExtractorWindow::reject() {
    cancel.Cancel();
}

void ExtractorWindow::StartExtraction() {
    if (archive) return;
    auto loaded = std::make_unique<ArchiveReader>(programPath);
    options = ExtractionOptions();
    entries = LoadProgramCatalog(*loaded, {options, catalogObserver, cancel});
    result = loaded->LastResult();
    if (entries.empty()) {
        if (result != JobResult::Cancelled) {
            TheHost().MessageBox(this, "Couldn't load the catalog for the archive.", "File error",
                                 Buttons::Ok, Icon::Warning);
        }
        Close();
        return;
    }
    archive = std::move(loaded);
    QueueMembers();
    setWindowTitle(
        QStringLiteral("Quillpak - %1").arg(QString::fromLocal8Bit(archive->DisplayName())));
    Bar(*this, IdFileProgress)->setValue(0);
    doneBytes = 0;
    DestinationDialog destination(this);
    if (destination.exec() == QDialog::Accepted) {
        StartWorker();
    } else {
        cancel.Cancel();
        result = JobResult::Cancelled;
        Close();
    }
}

// The member list runs from its head, so entries go in back to front to extract in catalog order.
void ExtractorWindow::QueueMembers() {
    totalBytes = 0;
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        archive->AddMember(entry->get());
        totalBytes += (*entry)->fileSize;
    }
}

void ExtractorWindow::StartWorker() {
    options = ExtractionOptions();
    worker.Start([this](JobObserver& observer) {
        return archive->Extract({options, observer, cancel});
    });
}

void ExtractorWindow::OnWorkerDone(JobResult jobResult) {
    result = jobResult;
    Close();
}

int ExtractorWindow::ExitStatus() const {
    if (Interrupted()) return kExitInterrupted;
    if (result == JobResult::Failed) return kExitFailure;
    if (result == JobResult::Cancelled || cancel.Cancelled()) return kExitCancelled;
    // A start that failed without a report (a catalog without members) is a failure too.
    return archive && membersDone == entries.size() ? kExitOk : kExitFailure;
}

void ExtractorWindow::ShowFileDone(const MemberRecord* entry) {
    ++membersDone;
    doneBytes += entry->fileSize;
    // With only empty members there is no share to show: the run is simply complete.
    int percent = totalBytes > 0 ? static_cast<int>(doneBytes * 100.0 / totalBytes) : 100;
    Bar(*this, IdTotalProgress)->setValue(percent);
}

void ExtractorWindow::ShowAbout() {
    AboutDialog about(this);
    about.exec();
}

void ExtractorWindow::Close() {
    QDialog::done(QDialog::Rejected);
}

}  // namespace quillpak
