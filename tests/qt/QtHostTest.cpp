// The Qt host: whatever thread asks, windows handle their messages and boxes are shown on the GUI
// thread, owned by their window, and the asker gets the answer; a window that is gone answers
// with the default instead of hanging or crashing.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "platform/qt/QtHost.h"
#include "platform/qt/QtWindow.h"

using namespace quillpak;

Q_DECLARE_METATYPE(Buttons)
Q_DECLARE_METATYPE(Icon)
Q_DECLARE_METATYPE(Answer)

namespace {

// Runs `work` on a worker thread and keeps the GUI thread serving events until it is done, as
// the window programs do while a job runs.
template <typename Work>
void OnWorker(Work work) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    worker.join();
}

// What a box showed when it came up.
struct ShownBox {
    QWidget* owner = nullptr;
    QString text;
    QString caption;
    Qt::TextFormat format = Qt::AutoText;
    int buttons = 0;
    int icon = 0;
};

// Waits, inside whatever modal loop runs, for the first message box; records it and lets
// `answer` press something on it.
class BoxAnswerer {
public:
    explicit BoxAnswerer(std::function<void(QMessageBox*)> answer) {
        QObject::connect(&timer, &QTimer::timeout, [this, answer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || shown) return;
            shown = ShownBox{box->parentWidget(),         box->text(),
                             box->windowTitle(),          box->textFormat(),
                             int(box->standardButtons()), int(box->icon())};
            QMetaObject::invokeMethod(
                box, [box, answer] { answer(box); }, Qt::QueuedConnection);
        });
        timer.start(5);
    }
    std::optional<ShownBox> shown;

private:
    QTimer timer;
};

}  // namespace

class QtHostTest : public QObject {
    Q_OBJECT

private slots:
    void messageRunsOnTheGuiThread_data();
    void messageRunsOnTheGuiThread();
    void goneWindowAnswersTheDefault();
    void boxFromWorkerIsOwnedAndAnswered_data();
    void boxFromWorkerIsOwnedAndAnswered();
    void keyQuestionRunsOnTheGuiThread();

private:
    QtHost host{nullptr};
};

void QtHostTest::messageRunsOnTheGuiThread_data() {
    QTest::addColumn<bool>("fromWorker");
    QTest::newRow("from a worker") << true;
    // A blocking queued call from the GUI thread to itself would hang here.
    QTest::newRow("from the GUI thread") << false;
}

// The host carries whatever number a program gives its messages.
constexpr int kAnyMessage = 1234;

void QtHostTest::messageRunsOnTheGuiThread() {
    QFETCH(bool, fromWorker);
    QObject receiver;
    QThread* handledOn = nullptr;
    QtWindow window(&receiver, [&](int message, intptr_t wParam, intptr_t lParam) {
        handledOn = QThread::currentThread();
        return static_cast<intptr_t>(message + wParam + lParam);
    });
    intptr_t result = 0;
    auto send = [&] { result = host.Send(&window, kAnyMessage, 1, 2); };
    if (fromWorker) {
        OnWorker(send);
    } else {
        send();
    }
    QCOMPARE(result, intptr_t{kAnyMessage + 3});
    QCOMPARE(handledOn, QCoreApplication::instance()->thread());
}

// The worker may ask before or after the window is deleted; either way nothing of the window is
// touched and the answers are the defaults.
void QtHostTest::goneWindowAnswersTheDefault() {
    auto* receiver = new QWidget;
    bool handled = false;
    QtWindow window(receiver, [&](int, intptr_t, intptr_t) {
        handled = true;
        return intptr_t{7};
    });
    intptr_t result = -1;
    Answer answer = Answer::Ok;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        result = host.Send(&window, kAnyMessage, 0, 0);
        answer = host.MessageBox(&window, "text", "caption", Buttons::YesNoCancel, Icon::Question);
        done = true;
    });
    QThread::msleep(50);  // usually lets the first call wait in the queue
    delete receiver;
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    worker.join();
    QCOMPARE(result, intptr_t{0});
    QVERIFY(!handled);
    QCOMPARE(answer, Answer::Cancel);
    QVERIFY(!WidgetOf(&window));
}

void QtHostTest::boxFromWorkerIsOwnedAndAnswered_data() {
    QTest::addColumn<Buttons>("buttons");
    QTest::addColumn<Icon>("icon");
    QTest::addColumn<int>("key");  // 0: click `click`
    QTest::addColumn<int>("click");
    QTest::addColumn<Answer>("expected");
    QTest::addColumn<int>("shownButtons");
    QTest::addColumn<int>("shownIcon");

    const int ok = QMessageBox::Ok;
    const int okCancel = QMessageBox::Ok | QMessageBox::Cancel;
    const int yesNoCancel = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    QTest::newRow("error, OK") << Buttons::Ok << Icon::Error << 0 << ok << Answer::Ok << ok
                               << int(QMessageBox::Critical);
    QTest::newRow("error, Esc") << Buttons::Ok << Icon::Error << int(Qt::Key_Escape) << 0
                                << Answer::Ok << ok << int(QMessageBox::Critical);
    QTest::newRow("warning, Cancel")
        << Buttons::OkCancel << Icon::Warning << 0 << int(QMessageBox::Cancel) << Answer::Cancel
        << okCancel << int(QMessageBox::Warning);
    QTest::newRow("question, No") << Buttons::YesNoCancel << Icon::Question << 0
                                  << int(QMessageBox::No) << Answer::No << yesNoCancel
                                  << int(QMessageBox::Question);
    QTest::newRow("question, Esc")
        << Buttons::YesNoCancel << Icon::Question << int(Qt::Key_Escape) << 0 << Answer::Cancel
        << yesNoCancel << int(QMessageBox::Question);
    QTest::newRow("question, Enter takes the first")
        << Buttons::YesNoCancel << Icon::Question << int(Qt::Key_Return) << 0 << Answer::Yes
        << yesNoCancel << int(QMessageBox::Question);
}

void QtHostTest::boxFromWorkerIsOwnedAndAnswered() {
    QFETCH(Buttons, buttons);
    QFETCH(Icon, icon);
    QFETCH(int, key);
    QFETCH(int, click);
    QFETCH(Answer, expected);
    QFETCH(int, shownButtons);
    QFETCH(int, shownIcon);

    QWidget owner;
    owner.show();
    QtWindow window(&owner, [](int, intptr_t, intptr_t) { return intptr_t{0}; });
    // Markup must show as typed: engine texts are plain, and names may hold "<".
    const std::string text = "Error while reading the archive <b>a.qpf</b>.\nCRC error";
    BoxAnswerer user([&](QMessageBox* box) {
        if (key) {
            QTest::keyClick(box, Qt::Key(key));
        } else {
            QTest::mouseClick(box->button(QMessageBox::StandardButton(click)), Qt::LeftButton);
        }
    });
    Answer answer = Answer::Ok;
    OnWorker([&] { answer = host.MessageBox(&window, text, "Fatal Error!", buttons, icon); });

    QVERIFY(user.shown);
    QCOMPARE(user.shown->owner, &owner);
    QCOMPARE(user.shown->text, QString::fromStdString(text));
    QCOMPARE(user.shown->format, Qt::PlainText);
    QCOMPARE(user.shown->caption, QStringLiteral("Fatal Error!"));
    QCOMPARE(user.shown->buttons, shownButtons);
    QCOMPARE(user.shown->icon, shownIcon);
    QCOMPARE(answer, expected);
}

// The key dialog is owned by the asking window's widget; a question without a window has none.
void QtHostTest::keyQuestionRunsOnTheGuiThread() {
    QThread* askedOn = nullptr;
    QWidget* askedOver = nullptr;
    QtHost keyHost([&](QWidget* owner, const std::string& archiveName, std::string& keyText) {
        askedOn = QThread::currentThread();
        askedOver = owner;
        keyText = "key for " + archiveName;
        return true;
    });
    QWidget list;
    QtWindow window(&list);
    std::string keyText;
    bool given = false;
    OnWorker([&] { given = keyHost.AskKey(&window, "songs.qpf", keyText); });
    QVERIFY(given);
    QCOMPARE(QString::fromStdString(keyText), QStringLiteral("key for songs.qpf"));
    QCOMPARE(askedOn, QCoreApplication::instance()->thread());
    QCOMPARE(askedOver, &list);
    askedOver = &list;
    QVERIFY(keyHost.AskKey(nullptr, "songs.qpf", keyText));
    QCOMPARE(askedOver, nullptr);
    QVERIFY(!host.AskKey(&window, "songs.qpf", keyText));  // no key dialog: cancelled
}

QTEST_MAIN(QtHostTest)
#include "QtHostTest.moc"
