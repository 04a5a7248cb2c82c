// The worker, the wait that keeps serving the window's events, and the late progress window.
#include "app/BackgroundWork.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/AppIds.h"

namespace quillpak {

namespace {

// Work that ends sooner shows no window at all.
constexpr int kShowAfterMilliseconds = 500;
constexpr int kDescribeEveryMilliseconds = 100;

// What is being done, a bar that only says that it goes on, and Cancel.
class WorkWindow final : public QDialog {
public:
    WorkWindow(QWidget* owner, CancelToken& cancel) : QDialog(owner) {
        setObjectName(QString::number(IdBackgroundWork));
        setWindowTitle(QStringLiteral("Quillpak"));
        text = new QLabel;
        text->setMinimumWidth(fontMetrics().averageCharWidth() * 48);
        auto* bar = new QProgressBar;
        bar->setRange(0, 0);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(text);
        layout->addWidget(bar);
        layout->addWidget(buttons);
        connect(buttons, &QDialogButtonBox::rejected, this, &WorkWindow::reject);
        connect(this, &QDialog::rejected, this, [&cancel] { cancel.Cancel(); });
    }

    void Describe(const QString& what) { text->setText(what); }

private:
    QLabel* text;
};

}  // namespace

JobResult RunInBackground(QWidget* owner, CancelToken& cancel, const JobWorker::Job& work,
                          const std::function<QString()>& describe) {
    JobResult result = JobResult::Done;
    QEventLoop wait;
    JobWorker worker(owner, cancel);
    QObject::connect(&worker, &JobWorker::finished, &wait, [&](JobResult ended) {
        result = ended;
        wait.quit();
    });
    WorkWindow window(owner, cancel);
    QTimer describing;
    QObject::connect(&describing, &QTimer::timeout, &window, [&] { window.Describe(describe()); });
    QTimer::singleShot(kShowAfterMilliseconds, &window, [&] {
        window.Describe(describe());
        window.show();
        describing.start(kDescribeEveryMilliseconds);
    });
    worker.Start(work);
    wait.exec();
    return result;
}

}  // namespace quillpak
