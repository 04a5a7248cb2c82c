// The Qt host: boxes are owned by their window, show the engine's text as typed and give back the
// button pressed; the key question goes to the program's key dialog over its window.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

#include "platform/qt/QtHost.h"

using namespace quillpak;

Q_DECLARE_METATYPE(Buttons)
Q_DECLARE_METATYPE(Icon)
Q_DECLARE_METATYPE(Answer)

namespace {

// What a box showed when it came up.
struct ShownBox {
    QWidget* owner = nullptr;
    QString text;
    QString informative;
    Qt::TextFormat informativeFormat = Qt::AutoText;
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
            auto* informative = box->findChild<QLabel*>("qt_msgbox_informativelabel");
            shown = ShownBox{
                box->parentWidget(),         box->text(),
                box->informativeText(),      informative ? informative->textFormat() : Qt::AutoText,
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
    void boxIsOwnedAndAnswered_data();
    void boxIsOwnedAndAnswered();
    void keyQuestionIsOwnedByItsWindow();

private:
    QtHost host{nullptr};
};

void QtHostTest::boxIsOwnedAndAnswered_data() {
    QTest::addColumn<Buttons>("buttons");
    QTest::addColumn<Icon>("icon");
    QTest::addColumn<int>("key");  // 0: click `click`
    QTest::addColumn<int>("click");
    QTest::addColumn<Answer>("expected");
    QTest::addColumn<int>("shownButtons");
    QTest::addColumn<int>("shownIcon");
    QTest::addColumn<QString>("detail");

    const int ok = QMessageBox::Ok;
    const int okCancel = QMessageBox::Ok | QMessageBox::Cancel;
    const int yesNoCancel = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    QTest::newRow("error, OK, with the reason under the text")
        << Buttons::Ok << Icon::Error << 0 << ok << Answer::Ok << ok << int(QMessageBox::Critical)
        << "Member: sub/<a>.wav\n/home/u/out: No space left on device";
    QTest::newRow("information, OK") << Buttons::Ok << Icon::Information << 0 << ok << Answer::Ok
                                     << ok << int(QMessageBox::Information) << QString();
    QTest::newRow("error, Esc") << Buttons::Ok << Icon::Error << int(Qt::Key_Escape) << 0
                                << Answer::Ok << ok << int(QMessageBox::Critical) << QString();
    QTest::newRow("warning, Cancel")
        << Buttons::OkCancel << Icon::Warning << 0 << int(QMessageBox::Cancel) << Answer::Cancel
        << okCancel << int(QMessageBox::Warning) << QString();
    QTest::newRow("question, No") << Buttons::YesNoCancel << Icon::Question << 0
                                  << int(QMessageBox::No) << Answer::No << yesNoCancel
                                  << int(QMessageBox::Question) << QString();
    QTest::newRow("question, Esc")
        << Buttons::YesNoCancel << Icon::Question << int(Qt::Key_Escape) << 0 << Answer::Cancel
        << yesNoCancel << int(QMessageBox::Question) << QString();
    QTest::newRow("question, Enter takes the first")
        << Buttons::YesNoCancel << Icon::Question << int(Qt::Key_Return) << 0 << Answer::Yes
        << yesNoCancel << int(QMessageBox::Question) << QString();
}

void QtHostTest::boxIsOwnedAndAnswered() {
    QFETCH(Buttons, buttons);
    QFETCH(Icon, icon);
    QFETCH(int, key);
    QFETCH(int, click);
    QFETCH(Answer, expected);
    QFETCH(int, shownButtons);
    QFETCH(int, shownIcon);
    QFETCH(QString, detail);

    QWidget owner;
    owner.show();
    // Markup must show as typed: engine texts are plain, and names may hold "<".
    const std::string text = "Error while reading the archive <b>a.qpf</b>.\nCRC error";
    BoxAnswerer user([&](QMessageBox* box) {
        if (key) {
            QTest::keyClick(box, Qt::Key(key));
        } else {
            QTest::mouseClick(box->button(QMessageBox::StandardButton(click)), Qt::LeftButton);
        }
    });
    const Answer answer =
        host.MessageBox(&owner, text, "Fatal Error!", buttons, icon, detail.toStdString());

    QVERIFY(user.shown);
    QCOMPARE(user.shown->owner, &owner);
    QCOMPARE(user.shown->text, QString::fromStdString(text));
    QCOMPARE(user.shown->format, Qt::PlainText);
    // The detail is shown whole under the text, never behind a button, and as typed.
    QCOMPARE(user.shown->informative, detail);
    QCOMPARE(user.shown->informativeFormat, detail.isEmpty() ? Qt::AutoText : Qt::PlainText);
    QCOMPARE(user.shown->caption, QStringLiteral("Fatal Error!"));
    QCOMPARE(user.shown->buttons, shownButtons);
    QCOMPARE(user.shown->icon, shownIcon);
    QCOMPARE(answer, expected);
}

// The key dialog is owned by the asking window; a question without a window has none.
void QtHostTest::keyQuestionIsOwnedByItsWindow() {
    QWidget* askedOver = nullptr;
    QtHost keyHost([&](QWidget* owner, const std::string& archiveName, std::string& keyText) {
        askedOver = owner;
        keyText = "key for " + archiveName;
        return true;
    });
    QWidget list;
    std::string keyText;
    QVERIFY(keyHost.AskKey(&list, "songs.qpf", keyText));
    QCOMPARE(QString::fromStdString(keyText), QStringLiteral("key for songs.qpf"));
    QCOMPARE(askedOver, &list);
    QVERIFY(keyHost.AskKey(nullptr, "songs.qpf", keyText));
    QCOMPARE(askedOver, nullptr);
    QVERIFY(!host.AskKey(&list, "songs.qpf", keyText));  // no key dialog: cancelled
}

QTEST_MAIN(QtHostTest)
#include "QtHostTest.moc"
