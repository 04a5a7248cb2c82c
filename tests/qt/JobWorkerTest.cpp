// The job worker: a job's events reach the GUI thread as signals, in order, with a progress value
// the window has not taken yet replaced by the newer one and never a start or an end dropped; the
// window takes them at a screen's pace; reports and questions wait for the user; Stop declines
// what is still asked and joins.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <latch>

#include "archive/MemberRecord.h"
#include "platform/qt/JobWorker.h"
#include "platform/qt/QtHost.h"
#include "platform/qt/ScriptedHost.h"

using namespace quillpak;

namespace {

// One call of the observer, as a job makes it.
struct Call {
    char what;  // 's' started, 'p' progress, 'P' pieces progress, 'd' done
    int percent = 0;
};

// Records the worker's signals in the order the window gets them, and on which thread.
class SignalLog {
public:
    explicit SignalLog(JobWorker& worker) {
        QObject::connect(&worker, &JobWorker::memberStarted,
                         [this](const QString& name) { Add("started " + name); });
        QObject::connect(&worker, &JobWorker::progress,
                         [this](int percent) { Add(QStringLiteral("progress %1").arg(percent)); });
        QObject::connect(&worker, &JobWorker::piecesProgress,
                         [this](int percent) { Add(QStringLiteral("pieces %1").arg(percent)); });
        QObject::connect(&worker, &JobWorker::memberDone, [this](MemberRecord* member) {
            Add("done " + QString::fromStdString(member->displayName));
        });
        QObject::connect(&worker, &JobWorker::finished, [this](JobResult result) {
            Add(QStringLiteral("finished %1").arg(int(result)));
        });
    }
    QStringList lines;
    bool allOnGuiThread = true;

private:
    void Add(const QString& line) {
        lines << line;
        allOnGuiThread = allOnGuiThread && QThread::currentThread() == qApp->thread();
    }
};

}  // namespace

class JobWorkerTest : public QObject {
    Q_OBJECT

private slots:
    void eventsKeepTheirOrderAndTheLatestProgressWins_data();
    void eventsKeepTheirOrderAndTheLatestProgressWins();
    void progressComesAtAScreensPace();
    void questionsAndReportsWaitForTheUser();
    void aBoxFromTheWorkerIsOwnedAndAnswered();
    void stopDeclinesTheQuestionOnScreenAndJoins();
    void stopDeclinesAQuestionNotYetShown();
};

void JobWorkerTest::eventsKeepTheirOrderAndTheLatestProgressWins_data() {
    QTest::addColumn<QString>("calls");  // s started, p progress, P pieces, d done; digits follow
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("a member's progress folds into its last value")
        << "s p1 p2 p3 p100 d" << QStringList{"started a", "progress 100", "done a", "finished 0"};
    QTest::newRow("members never fold into each other")
        << "s p50 p100 d s p50 p100 d"
        << QStringList{"started a",    "progress 100", "done a",    "started a",
                       "progress 100", "done a",       "finished 0"};
    QTest::newRow("the other kind of progress keeps its place")
        << "s p10 p20 P5 p30 P6 P7 d"
        << QStringList{"started a", "progress 20", "pieces 5",  "progress 30",
                       "pieces 7",  "done a",      "finished 0"};
}

// The GUI thread is held while the job runs, so the window takes the whole queue at once.
void JobWorkerTest::eventsKeepTheirOrderAndTheLatestProgressWins() {
    QFETCH(QString, calls);
    QFETCH(QStringList, expected);
    QWidget owner;
    CancelToken cancel;
    JobWorker worker(&owner, cancel);
    SignalLog log(worker);
    MemberRecord member;
    member.displayName = "a";
    std::latch queued(1);
    worker.Start([&](JobObserver& observer) {
        for (const QString& call : calls.split(' ')) {
            const int percent = call.mid(1).toInt();
            switch (call.at(0).toLatin1()) {
                case 's':
                    observer.MemberStarted(member);
                    break;
                case 'p':
                    observer.Progress(percent);
                    break;
                case 'P':
                    observer.PiecesProgress(percent);
                    break;
                case 'd':
                    observer.MemberDone(member);
                    break;
            }
        }
        queued.count_down();
        return JobResult::Done;
    });
    queued.wait();
    QSignalSpy finished(&worker, &JobWorker::finished);
    QVERIFY(finished.wait(10000));
    QCOMPARE(log.lines, expected);
    QVERIFY(log.allOnGuiThread);
    QVERIFY(!worker.Running());
}

// A job that reports progress without pause: the window takes it about 30 times a second, not
// once for each call, and never waits for the worker nor the worker for it.
void JobWorkerTest::progressComesAtAScreensPace() {
    QWidget owner;
    CancelToken cancel;
    JobWorker worker(&owner, cancel);
    std::atomic<long> calls{0};
    worker.Start([&](JobObserver& observer) {
        for (int percent = 0; !cancel.Cancelled(); percent = (percent + 1) % 101) {
            observer.Progress(percent);
            calls.fetch_add(1, std::memory_order_relaxed);
        }
        return JobResult::Cancelled;
    });
    int shown = 0;
    QElapsedTimer clock;
    clock.start();
    connect(&worker, &JobWorker::progress, this, [&](int) {
        if (++shown == 10) cancel.Cancel();
    });
    QSignalSpy finished(&worker, &JobWorker::finished);
    QVERIFY(finished.wait(20000));
    // One take at once, then at most one for every 33 ms gone by.
    QVERIFY2(shown <= 2 + clock.elapsed() / 33, qPrintable(QString::number(shown)));
    QVERIFY(calls.load() > shown);
}

// The report's box is shown before the job's end; a question's answer and the key reach the
// worker; the boxes belong to the worker's window.
void JobWorkerTest::questionsAndReportsWaitForTheUser() {
    ScopedScriptedHost scripted;
    scripted.host.AnswerNext(Answer::No);
    scripted.host.KeyNext("secret1");
    QWidget owner;
    CancelToken cancel;
    JobWorker worker(&owner, cancel);
    Answer answer = Answer::Ok;
    std::string key;
    bool given = false;
    size_t boxesAtTheEnd = 0;
    connect(&worker, &JobWorker::finished, this,
            [&] { boxesAtTheEnd = scripted.host.boxes.size(); });
    worker.Start([&](JobObserver& observer) {
        answer = observer.Ask({Question::Overwrite, "The file a.wav already exists.", "Overwrite?",
                               Buttons::YesNoCancel});
        given = observer.AskKey("locked.qpf", key);
        observer.Beep();
        observer.Failed({"Error while writing the file a.wav.", "Fatal Error!", 0, {}, {}, {}});
        return JobResult::Failed;
    });
    QSignalSpy finished(&worker, &JobWorker::finished);
    QVERIFY(finished.wait(10000));
    QCOMPARE(answer, Answer::No);
    QVERIFY(given);
    QCOMPARE(key, std::string("secret1"));
    QCOMPARE(boxesAtTheEnd, size_t{2});
    QCOMPARE(scripted.host.boxes[0].caption, std::string("Overwrite?"));
    QVERIFY(scripted.host.boxes[0].icon == Icon::Question);
    QCOMPARE(scripted.host.boxes[1].caption, std::string("Fatal Error!"));
    QVERIFY(scripted.host.boxes[1].icon == Icon::Error);
    for (const auto& box : scripted.host.boxes) QCOMPARE(box.owner, &owner);
    QCOMPARE(scripted.host.keyQuestions, std::vector<std::string>{"locked.qpf"});
    QCOMPARE(scripted.host.beeps, 1);
    QCOMPARE(finished.front().front().value<JobResult>(), JobResult::Failed);
}

// With the program's own host: a real box over the window while the worker waits.
void JobWorkerTest::aBoxFromTheWorkerIsOwnedAndAnswered() {
    QtHost host(nullptr);
    InstallHost(&host);
    QWidget owner;
    owner.show();
    CancelToken cancel;
    JobWorker worker(&owner, cancel);
    QWidget* boxOwner = nullptr;
    QTimer answerer;
    connect(&answerer, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || boxOwner) return;
        boxOwner = box->parentWidget();
        QMetaObject::invokeMethod(box->button(QMessageBox::Cancel), "click", Qt::QueuedConnection);
    });
    answerer.start(5);
    Answer answer = Answer::Ok;
    worker.Start([&](JobObserver& observer) {
        answer = observer.Ask(
            {Question::InsertDisk, "Insert disk 2.", "Insert disk", Buttons::OkCancel});
        return JobResult::Cancelled;
    });
    QSignalSpy finished(&worker, &JobWorker::finished);
    QVERIFY(finished.wait(10000));
    InstallHost(nullptr);
    QCOMPARE(boxOwner, &owner);
    QCOMPARE(answer, Answer::Cancel);
}

// The window goes away while its question is on screen: the worker gets the decline, is
// cancelled and joined, and the box's late answer touches nothing.
void JobWorkerTest::stopDeclinesTheQuestionOnScreenAndJoins() {
    QtHost host(nullptr);
    InstallHost(&host);
    QWidget owner;
    CancelToken cancel;
    auto worker = std::make_unique<JobWorker>(&owner, cancel);
    Answer answer = Answer::Ok;
    bool cancelledAfter = false;
    bool finishedSeen = false;
    connect(worker.get(), &JobWorker::finished, this, [&] { finishedSeen = true; });
    worker->Start([&](JobObserver& observer) {
        answer = observer.Ask({Question::Overwrite, "The file a.wav already exists.", "Overwrite?",
                               Buttons::YesNoCancel});
        cancelledAfter = cancel.Cancelled();
        return JobResult::Cancelled;
    });
    bool stopped = false;
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || stopped) return;
        stopped = true;
        worker->Stop();
        QMetaObject::invokeMethod(box->button(QMessageBox::Yes), "click", Qt::QueuedConnection);
    });
    closer.start(5);
    QTRY_VERIFY_WITH_TIMEOUT(stopped && !QApplication::activeModalWidget(), 10000);
    InstallHost(nullptr);
    QVERIFY(!worker->Running());
    QCOMPARE(answer, Answer::Cancel);
    QVERIFY(cancelledAfter);
    QVERIFY(!finishedSeen);
}

// Stopped before the window took the question: declined without a box.
void JobWorkerTest::stopDeclinesAQuestionNotYetShown() {
    ScopedScriptedHost scripted;
    QWidget owner;
    CancelToken cancel;
    JobWorker worker(&owner, cancel);
    Answer answer = Answer::Ok;
    std::string key = "kept";
    bool given = true;
    worker.Start([&](JobObserver& observer) {
        answer = observer.Ask({Question::EraseMedium, "Erase?", "Erase", Buttons::OkCancel});
        given = observer.AskKey("locked.qpf", key);
        return JobResult::Cancelled;
    });
    worker.Stop();
    QCOMPARE(answer, Answer::Cancel);
    QVERIFY(!given);
    QCOMPARE(key, std::string("kept"));
    QVERIFY(scripted.host.boxes.empty());
    QVERIFY(cancel.Cancelled());
}

QTEST_MAIN(JobWorkerTest)
#include "JobWorkerTest.moc"
