// The progress both window programs show: the run's share moves by bytes within a member, the
// pieces' stage shows its own share, both bars say their percentage, and the time line gives an
// estimate only once there is something to go by.
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <string>
#include <vector>

#include "archive/MemberRecord.h"
#include "platform/qt/ControlById.h"
#include "platform/qt/JobWorker.h"
#include "platform/qt/ProgressPanel.h"
#include "platform/qt/RunProgress.h"

using namespace quillpak;

namespace {

constexpr ProgressPanelIds kIds{1002, 1003, 1004};

// Plays `script` on `run`: "m300" a member of 300 bytes begun, "p50" its percent, "d300" a
// member of 300 bytes finished, "c" a piece begun, "P40" the pieces' share.
void Play(RunProgress& run, const QString& script) {
    for (const QString& step : script.split(' ', Qt::SkipEmptyParts)) {
        const int value = step.mid(1).toInt();
        switch (step.at(0).toLatin1()) {
            case 'm':
                run.MemberStarted(value);
                break;
            case 'p':
                run.Progress(value);
                break;
            case 'd':
                run.MemberFinished(value);
                break;
            case 'c':
                run.PieceStarted();
                break;
            case 'P':
                run.PiecesProgress(value);
                break;
        }
    }
}

// Counts the paints a widget gets.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

}  // namespace

class ProgressPanelTest : public QObject {
    Q_OBJECT

private slots:
    void sharesOfTheFileAndTheRun_data();
    void sharesOfTheFileAndTheRun();
    void estimateOnlyWhenThereIsSomethingToGoBy_data();
    void estimateOnlyWhenThereIsSomethingToGoBy();
    void thePanelShowsWhatTheWorkerReports();
    void thousandsOfSmallMembersPaintTheBarsByTheTake();
};

void ProgressPanelTest::sharesOfTheFileAndTheRun_data() {
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("file");
    QTest::addColumn<int>("run");
    QTest::newRow("nothing begun") << qint64{600} << "" << 0 << 0;
    QTest::newRow("half of the first of two equal members")
        << qint64{600} << "m300 p50" << 50 << 25;
    QTest::newRow("a large member moves the run by its size")
        << qint64{1000} << "m100 p100 d100 m900 p50" << 50 << 55;
    QTest::newRow("a finished member counts whole, not twice")
        << qint64{600} << "m300 p50 p100 d300" << 100 << 50;
    QTest::newRow("a skipped member's bytes count as handled")
        << qint64{600} << "m300 d300 m300 p10" << 10 << 55;
    QTest::newRow("joining pieces moves only the file bar") << qint64{600} << "c p70" << 70 << 0;
    QTest::newRow("cutting pieces shows its own share")
        << qint64{600} << "m600 p100 d600 P40" << 100 << 40;
    QTest::newRow("the next member leaves the pieces' share")
        << qint64{1000} << "m500 d500 P90 m500 p20" << 20 << 60;
    QTest::newRow("only empty members: nothing, then all")
        << qint64{0} << "m0 p100 d0" << 100 << 100;
    QTest::newRow("a member larger than it claimed stops at the whole run")
        << qint64{100} << "m400 p50" << 50 << 100;
    QTest::newRow("sizes of 2 GiB members do not overflow")
        << qint64{4294967294} << "m2147483647 p100 d2147483647 m2147483647 p50" << 50 << 75;
}

void ProgressPanelTest::sharesOfTheFileAndTheRun() {
    QFETCH(qint64, total);
    QFETCH(QString, script);
    QFETCH(int, file);
    QFETCH(int, run);
    RunProgress progress;
    progress.Begin(total);
    Play(progress, script);
    QCOMPARE(progress.FilePercent(), file);
    QCOMPARE(progress.TotalPercent(), run);
}

void ProgressPanelTest::estimateOnlyWhenThereIsSomethingToGoBy_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<QString>("text");
    // A run of 10000 bytes in one member.
    QTest::newRow("at the start") << "m10000" << qint64{0} << "Elapsed 0:00";
    QTest::newRow("too early to tell") << "m10000 p50" << qint64{2999} << "Elapsed 0:02";
    QTest::newRow("too little done to tell") << "m10000 p0" << qint64{60000} << "Elapsed 1:00";
    QTest::newRow("a quarter in 42 s: about 2:06 left")
        << "m10000 p25" << qint64{42000} << "Elapsed 0:42, about 2:06 left";
    QTest::newRow("the last part of a second reads as a second")
        << "m10000 p99" << qint64{9900} << "Elapsed 0:09, about 0:01 left";
    QTest::newRow("all done") << "m10000 p100 d10000" << qint64{5000}
                              << "Elapsed 0:05, about 0:00 left";
    QTest::newRow("hours") << "m10000 p10" << qint64{3723000}
                           << "Elapsed 1:02:03, about 9:18:27 left";
    QTest::newRow("no estimate while pieces are cut")
        << "m10000 p100 d10000 P50" << qint64{60000} << "Elapsed 1:00";
}

void ProgressPanelTest::estimateOnlyWhenThereIsSomethingToGoBy() {
    QFETCH(QString, script);
    QFETCH(qint64, elapsed);
    QFETCH(QString, text);
    RunProgress progress;
    progress.Begin(10000);
    Play(progress, script);
    QCOMPARE(QString::fromStdString(RunTimeText(elapsed, progress.RemainingMs(elapsed))), text);
}

// Through the real worker: the member's size comes with its start, a piece's start is told
// apart, and each bar says its percentage.
void ProgressPanelTest::thePanelShowsWhatTheWorkerReports() {
    QWidget owner;
    CancelToken cancel;
    JobWorker worker(&owner, cancel);
    ProgressPanel panel(kIds, &owner);
    panel.Follow(worker);
    std::vector<std::unique_ptr<MemberRecord>> members;
    for (int size : {100, 300}) {
        members.push_back(std::make_unique<MemberRecord>());
        members.back()->displayName = size == 100 ? "small.wav" : "large.wav";
        members.back()->fileSize = size;
    }
    panel.BeginRun(400);
    worker.Start([&](JobObserver& observer) {
        observer.MemberStarted(*members[0]);
        observer.Progress(100);
        observer.MemberDone(*members[0]);
        observer.MemberStarted(*members[1]);
        observer.Progress(40);
        observer.PieceStarted("/media/stick/set.qpf");
        observer.Progress(10);
        return JobResult::Done;
    });
    QSignalSpy finished(&worker, &JobWorker::finished);
    QVERIFY(finished.wait(10000));
    auto* fileBar = ControlById<QProgressBar>(panel, kIds.fileBar);
    auto* runBar = ControlById<QProgressBar>(panel, kIds.totalBar);
    // 100 bytes done and 40 % of 300 in the large member: 220 of 400. The piece that followed
    // moved only the file bar.
    QCOMPARE(runBar->value(), 55);
    QCOMPARE(runBar->text(), QStringLiteral("55%"));
    QCOMPARE(fileBar->text(), QStringLiteral("10%"));
    QCOMPARE(ControlById<QLineEdit>(panel, kIds.currentName)->text(),
             QStringLiteral("/media/stick/set.qpf"));
    auto* times = panel.findChild<QLabel*>(QString::fromLatin1(kRunTimeLine));
    QVERIFY(times->text().startsWith(QStringLiteral("Elapsed 0:0")));
}

// A folder of small files reports thousands of members in a take of the worker's events: the
// bars show where the take ends, painted a few times, not once for each member (which made the
// window take thirty times as long as the job).
void ProgressPanelTest::thousandsOfSmallMembersPaintTheBarsByTheTake() {
    constexpr int kMembers = 2000;
    QWidget owner;
    CancelToken cancel;
    JobWorker worker(&owner, cancel);
    auto* panel = new ProgressPanel(kIds);
    (new QVBoxLayout(&owner))->addWidget(panel);
    panel->Follow(worker);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    auto* fileBar = ControlById<QProgressBar>(*panel, kIds.fileBar);
    auto* runBar = ControlById<QProgressBar>(*panel, kIds.totalBar);
    PaintCounter filePaints(fileBar);
    PaintCounter runPaints(runBar);
    std::vector<MemberRecord> members(kMembers);
    for (int i = 0; i < kMembers; ++i) {
        members[static_cast<size_t>(i)].displayName = "text" + std::to_string(i) + ".txt";
        members[static_cast<size_t>(i)].fileSize = 100;
    }
    panel->BeginRun(int64_t{100} * kMembers);
    worker.Start([&](JobObserver& observer) {
        for (size_t i = 0; i + 1 < members.size(); ++i) {
            observer.MemberStarted(members[i]);
            observer.Progress(100);
            observer.MemberDone(members[i]);
        }
        observer.MemberStarted(members.back());
        observer.Progress(50);
        return JobResult::Done;
    });
    QSignalSpy finished(&worker, &JobWorker::finished);
    QVERIFY(finished.wait(10000));
    QCOMPARE(fileBar->text(), QStringLiteral("50%"));
    QCOMPARE(runBar->value(), 99);
    QCOMPARE(ControlById<QLineEdit>(*panel, kIds.currentName)->text(),
             QStringLiteral("text1999.txt"));
    QVERIFY2(filePaints.paints < 100, qPrintable(QString::number(filePaints.paints)));
    QVERIFY2(runPaints.paints < 100, qPrintable(QString::number(runPaints.paints)));
}

QTEST_MAIN(ProgressPanelTest)
#include "ProgressPanelTest.moc"
