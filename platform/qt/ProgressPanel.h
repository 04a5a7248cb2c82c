// The progress display the archiver's processing dialog and the self-extractor's window share:
// the name of the file being processed after "Processing File:", then a "Progress" group with
// the bar of the current file ("This file:"), the bar of the whole run ("All files:"), both with
// their percentage, and a line with the time the run has taken and, once it can be told, the
// time it still needs.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <cstdint>

#include "platform/qt/RunProgress.h"

class QLabel;
class QLineEdit;
class QProgressBar;

namespace quillpak {

class JobWorker;

// Each program numbers the panel's controls itself; tests find them by those ids (ControlById).
struct ProgressPanelIds {
    int currentName;
    int fileBar;
    int totalBar;
};

// The object name of the line with the times.
inline constexpr char kRunTimeLine[] = "RunTime";

class ProgressPanel final : public QWidget {
public:
    explicit ProgressPanel(const ProgressPanelIds& ids, QWidget* parent = nullptr);

    // Shows what the jobs of `worker` report: the names, both bars and the times.
    void Follow(JobWorker& worker);
    // A run over members of `totalBytes` in all begins: both bars at 0, the clock from 0.
    void BeginRun(int64_t totalBytes);
    // The next job of the run begins with its file bar at 0.
    void BeginJob();
    // The clock stops; what is shown stays.
    void EndRun();

private:
    void OnStarted(const QString& name, qint64 memberSize);
    void ShowSoon();
    void ShowNow();
    void ShowBars();
    void ShowTimes();

    QLineEdit* currentName;
    QProgressBar* fileBar;
    QProgressBar* totalBar;
    QLabel* timeLine;
    RunProgress run;
    QElapsedTimer clock;
    QTimer tick;        // the elapsed time moves on while a long member shows no new percent
    QString shownName;  // the name the field shows once the events delivered are shown
    bool showDue = false;
};

}  // namespace quillpak
