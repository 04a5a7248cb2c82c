// Message boxes, beep and key question for the window programs.
#include "platform/qt/QtHost.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>

namespace quillpak {

namespace {

// A value outside the four listed kinds falls through the switch to a box with no icon.
QMessageBox::Icon BoxIcon(Icon icon) {
    switch (icon) {
        case Icon::Error:
            return QMessageBox::Critical;
        case Icon::Warning:
            return QMessageBox::Warning;
        case Icon::Question:
            return QMessageBox::Question;
        case Icon::Information:
            return QMessageBox::Information;
    }
    return QMessageBox::NoIcon;
}

// A value outside the enum gets OK alone, so the box always has a button that can close it.
QMessageBox::StandardButtons BoxButtons(Buttons buttons) {
    switch (buttons) {
        case Buttons::Ok:
            return QMessageBox::Ok;
        case Buttons::OkCancel:
            return QMessageBox::Ok | QMessageBox::Cancel;
        case Buttons::YesNoCancel:
            return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        case Buttons::YesNoAllCancel:
            return QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No |
                   QMessageBox::NoToAll | QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

// The first button is the default one, as in the boxes the engine's texts were written for.
QMessageBox::StandardButton FirstButton(Buttons buttons) {
    // Yes leads in both Yes/No sets, and OK is the first button of every other set, including
    // OK/Cancel.
    return buttons == Buttons::YesNoCancel || buttons == Buttons::YesNoAllCancel ? QMessageBox::Yes
                                                                                 : QMessageBox::Ok;
}

// Cancel, and any other result of exec that is not one of the five named buttons, reads as Cancel.
Answer AnswerOf(int button) {
    switch (button) {
        case QMessageBox::Ok:
            return Answer::Ok;
        case QMessageBox::Yes:
            return Answer::Yes;
        case QMessageBox::No:
            return Answer::No;
        case QMessageBox::YesToAll:
            return Answer::YesToAll;
        case QMessageBox::NoToAll:
            return Answer::NoToAll;
        default:
            return Answer::Cancel;
    }
}

}  // namespace

Answer ShowMessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                      Buttons buttons, Icon icon, const std::string& detail) {
    // Held through a QPointer because deleting `owner` during exec also deletes the box; the
    // pointer then turns null instead of dangling.
    QPointer<QMessageBox> box =
        new QMessageBox(BoxIcon(icon), QString::fromLocal8Bit(caption),
                        QString::fromLocal8Bit(text), BoxButtons(buttons), owner);
    // Plain text, so a name or path holding "<" is never read as markup.
    box->setTextFormat(Qt::PlainText);
    // The informative text is shown whole, where a detailed text would hide behind a button.
    // Paths may hold "<" too, so it is plain text as well.
    if (!detail.empty()) {
        box->setInformativeText(QString::fromLocal8Bit(detail));
        // The informative text's label is found by its object name; when no such child exists, the
        // text keeps the box's default format.
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
            label->setTextFormat(Qt::PlainText);
        }
    }
    // The button that Enter presses.
    box->setDefaultButton(FirstButton(buttons));
    int button = box->exec();
    // The box went with its owner while open, so it is not touched again and the answer is Cancel.
    if (!box) return Answer::Cancel;
    // The box is deleted here once exec has returned, and `button` was read before that.
    delete box.data();
    return AnswerOf(button);
}

QtHost::QtHost(KeyQuestion keyQuestion) : keyQuestion(std::move(keyQuestion)) {}

Answer QtHost::MessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                          Buttons buttons, Icon icon, const std::string& detail) {
    return ShowMessageBox(owner, text, caption, buttons, icon, detail);
}

void QtHost::Beep() {
    QApplication::beep();
}

// A host built with an empty function answers false, as a cancelled question would; otherwise the
// program's own dialog decides.
bool QtHost::AskKey(QWidget* owner, const std::string& archiveName, std::string& keyText) {
    return keyQuestion && keyQuestion(owner, archiveName, keyText);
}

}  // namespace quillpak
