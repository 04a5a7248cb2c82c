// The main dialog: its controls, the worker's signals, and the start of the run.
#include "sfx/ExtractorWindow.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/ConsoleJob.h"
#include "platform/qt/AboutBox.h"
#include "platform/qt/DialogParts.h"
#include "platform/qt/ProgressPanel.h"
#include "sfx/DestinationDialog.h"
#include "sfx/ExtractorApp.h"
#include "sfx/ExtractorForms.h"
#include "sfx/ExtractorIds.h"
#include "sfx/ExtractorState.h"
#include "sfx/ProductLines.h"
#include "sfx/ProgramArchive.h"
#include "sfx/ProgramIcon.h"

namespace quillpak {

namespace {

constexpr char kAboutItem[] = "&About Decanter...";

// The program's name and version over the product lines, in a frame without a caption.
QGroupBox* MakeProductGroup() {
    auto* group = new QGroupBox;
    auto* lines = new QVBoxLayout(group);
    lines->addWidget(new QLabel(QString::fromLatin1(kDialogNameLine)));
    for (const char* line : kProductLines) lines->addWidget(new QLabel(QString::fromLatin1(line)));
    return group;
}

// "1 file" or "2 files".
std::string Counted(size_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

std::string ExtractedText(size_t extracted, size_t kept, const std::string& folder) {
    std::string text = Counted(extracted, "file");
    text.append(" extracted to ").append(folder).append(".");
    if (kept == 0) return text;
    text.append("\n").append(Counted(kept, "existing file"));
    text.append(kept == 1 ? " was kept." : " were kept.");
    return text;
}

ExtractorWindow::ExtractorWindow(std::string programPath, QWidget* parent)
    : QDialog(parent),
      programPath(std::move(programPath)),
      panel(new ProgressPanel({IdCurrentFile, IdFileProgress, IdTotalProgress})) {
    setObjectName(QString::number(IdExtractorDialog));
    setWindowTitle(QStringLiteral("Quillpak self-extractor"));
    setWindowIcon(ProgramIcon());
    auto* buttons = new QDialogButtonBox;
    buttons->setCenterButtons(true);
    AddButton(*buttons, "Cancel", QDialogButtonBox::RejectRole, IdCancel);
    QPushButton* extract = AddButton(*buttons, "Extract", QDialogButtonBox::ActionRole, IdExtract);
    connect(buttons, &QDialogButtonBox::rejected, this, &ExtractorWindow::reject);
    connect(extract, &QPushButton::clicked, this, &ExtractorWindow::StartExtraction);
    extract->hide();
    auto* layout = new QVBoxLayout;
    layout->addWidget(MakeProductGroup());
    layout->addWidget(panel);
    layout->addWidget(buttons);
    // The main window of the program: it can be minimised to the task bar.
    SetFixedLayout(*this, layout, true);
    AddAboutItem();
    ConnectWorker();
}

ExtractorWindow::~ExtractorWindow() {
    worker.Stop();
}

void ExtractorWindow::ConnectWorker() {
    panel->Follow(worker);
    // The counts for the closing word; the panel shows the bars.
    connect(&worker, &JobWorker::memberDone, this, [this] { ++membersDone; });
    connect(&worker, &JobWorker::memberSkipped, this, [this] { ++membersKept; });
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
    JobReport failure;
    entries = LoadProgramCatalog(*loaded, {options, catalogObserver, cancel}, &failure);
    result = loaded->LastResult();
    if (entries.empty()) {
        if (result != JobResult::Cancelled) {
            TheHost().MessageBox(this, "Couldn't load the catalog for the archive.", "File error",
                                 Buttons::Ok, Icon::Warning, ReportDetails(failure));
        }
        Close();
        return;
    }
    archive = std::move(loaded);
    QueueMembers();
    setWindowTitle(
        QStringLiteral("Quillpak - %1").arg(QString::fromLocal8Bit(archive->DisplayName())));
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
    panel->BeginRun(totalBytes);
    worker.Start([this](JobObserver& observer) {
        return archive->Extract({options, observer, cancel});
    });
}

void ExtractorWindow::OnWorkerDone(JobResult jobResult) {
    panel->EndRun();
    result = jobResult;
    jobEnded = true;
    // A failure or cancel has been shown as it happened; a success is told before the close.
    if (result == JobResult::Done) ShowExtracted();
    Close();
}

void ExtractorWindow::ShowExtracted() {
    const std::string folder = QDir(QString::fromLocal8Bit(options.destinationFolder))
                                   .absolutePath()
                                   .toLocal8Bit()
                                   .toStdString();
    TheHost().MessageBox(this, ExtractedText(membersDone, membersKept, folder),
                         windowTitle().toLocal8Bit().toStdString(), Buttons::Ok, Icon::Information);
}

int ExtractorWindow::ExitStatus() const {
    if (Interrupted()) return kExitInterrupted;
    if (result == JobResult::Failed) return kExitFailure;
    if (result == JobResult::Cancelled || cancel.Cancelled()) return kExitCancelled;
    // A start that failed without a report (a catalog without members) is a failure too. A job
    // that ran to its end extracted every member or kept the file the user chose to keep.
    return archive && jobEnded && result == JobResult::Done ? kExitOk : kExitFailure;
}

void ExtractorWindow::ShowAbout() {
    AboutBox about(ExtractorAboutForm(), this);
    about.exec();
}

void ExtractorWindow::Close() {
    QDialog::done(QDialog::Rejected);
}

}  // namespace quillpak
