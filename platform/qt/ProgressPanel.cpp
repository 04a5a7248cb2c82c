// The progress panel's layout and what it shows of a run.
#include "platform/qt/ProgressPanel.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QVBoxLayout>
#include <utility>

#include "archive/MemberRecord.h"
#include "platform/qt/DialogParts.h"
#include "platform/qt/JobWorker.h"

namespace quillpak {

namespace {

// Room for a file name of this many average characters before the field scrolls.
constexpr int kNameCharacters = 34;
constexpr int kTickMilliseconds = 1000;

}  // namespace

ProgressPanel::ProgressPanel(const ProgressPanelIds& ids, QWidget* parent)
    : QWidget(parent),
      currentName(MakeReadOnlyField(ids.currentName)),
      fileBar(MakePercentBar(ids.fileBar)),
      totalBar(MakePercentBar(ids.totalBar)),
      timeLine(new QLabel) {
    currentName->setMinimumWidth(currentName->fontMetrics().averageCharWidth() * kNameCharacters);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel(QStringLiteral("Processing File:")));
    nameRow->addWidget(currentName, 1);

    timeLine->setObjectName(QString::fromLatin1(kRunTimeLine));
    // The line keeps its height while empty, so the dialog does not grow when the run starts.
    timeLine->setMinimumHeight(timeLine->fontMetrics().height());
    auto* group = new QGroupBox(QStringLiteral("Progress"));
    auto* bars = new QFormLayout(group);
    bars->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bars->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    bars->addRow(QStringLiteral("This file:"), fileBar);
    bars->addRow(QStringLiteral("All files:"), totalBar);
    bars->addRow(QString(), timeLine);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(nameRow);
    layout->addWidget(group);

    tick.setInterval(kTickMilliseconds);
    connect(&tick, &QTimer::timeout, this, [this] { ShowTimes(); });
}

// A take of the worker's events holds thousands when its members are small: each moves the
// run's figures, and the controls show them once the take is delivered. A bar whose percentage
// changes paints at once, and a paint for every event made a run of small files slower than
// its job.
void ProgressPanel::Follow(JobWorker& worker) {
    connect(&worker, &JobWorker::memberStarted, this,
            [this](const QString& name, qint64 size) { OnStarted(name, size); });
    connect(&worker, &JobWorker::progress, this, [this](int percent) {
        run.Progress(percent);
        ShowSoon();
    });
    auto finished = [this](const MemberRecord* member) {
        run.MemberFinished(member->fileSize);
        ShowSoon();
    };
    connect(&worker, &JobWorker::memberDone, this, finished);
    connect(&worker, &JobWorker::memberSkipped, this, finished);
    connect(&worker, &JobWorker::piecesProgress, this, [this](int percent) {
        run.PiecesProgress(percent);
        ShowSoon();
    });
    // The job's end shows where it ended before anyone is told.
    connect(&worker, &JobWorker::finished, this, &ProgressPanel::ShowNow);
}

void ProgressPanel::BeginRun(int64_t totalBytes) {
    run.Begin(totalBytes);
    clock.start();
    tick.start();
    ShowBars();
    ShowTimes();
}

void ProgressPanel::BeginJob() {
    run.Progress(0);
    ShowBars();
}

void ProgressPanel::EndRun() {
    tick.stop();
}

void ProgressPanel::OnStarted(const QString& name, qint64 memberSize) {
    shownName = name;
    if (memberSize >= 0) {
        run.MemberStarted(memberSize);
    } else {
        run.PieceStarted();
    }
    ShowSoon();
}

void ProgressPanel::ShowSoon() {
    if (std::exchange(showDue, true)) return;
    QMetaObject::invokeMethod(this, &ProgressPanel::ShowNow, Qt::QueuedConnection);
}

void ProgressPanel::ShowNow() {
    if (!std::exchange(showDue, false)) return;
    currentName->setText(shownName);
    ShowBars();
}

void ProgressPanel::ShowBars() {
    fileBar->setValue(run.FilePercent());
    totalBar->setValue(run.TotalPercent());
    ShowTimes();
}

void ProgressPanel::ShowTimes() {
    if (!clock.isValid()) return;
    const int64_t elapsed = clock.elapsed();
    timeLine->setText(QString::fromStdString(RunTimeText(elapsed, run.RemainingMs(elapsed))));
}

}  // namespace quillpak
