// Message boxes, beep and key question for the window programs, moved onto the GUI thread.
#include "platform/qt/QtHost.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

#include "platform/qt/GuiThread.h"
#include "platform/qt/QtWindow.h"

namespace quillpak {

namespace {

QMessageBox::Icon BoxIcon(Icon icon) {
    switch (icon) {
        case Icon::Error:
            return QMessageBox::Critical;
        case Icon::Warning:
            return QMessageBox::Warning;
        case Icon::Question:
            return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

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
    return buttons == Buttons::YesNoCancel || buttons == Buttons::YesNoAllCancel ? QMessageBox::Yes
                                                                                 : QMessageBox::Ok;
}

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
                      Buttons buttons, Icon icon) {
    QPointer<QMessageBox> box =
        new QMessageBox(BoxIcon(icon), QString::fromLocal8Bit(caption),
                        QString::fromLocal8Bit(text), BoxButtons(buttons), owner);
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(FirstButton(buttons));
    int button = box->exec();
    if (!box) return Answer::Cancel;
    delete box.data();
    return AnswerOf(button);
}

QtHost::QtHost(KeyQuestion keyQuestion) : keyQuestion(std::move(keyQuestion)) {}

intptr_t QtHost::Send(Window* window, int message, intptr_t wParam, intptr_t lParam) {
    return window ? window->Receive(message, wParam, lParam) : 0;
}

Answer QtHost::MessageBox(Window* owner, const std::string& text, const std::string& caption,
                          Buttons buttons, Icon icon) {
    Answer answer = Answer::Cancel;
    RunOnGuiThread([&] {
        auto* qtOwner = dynamic_cast<QtWindow*>(owner);
        if (qtOwner && !qtOwner->Object()) return;
        answer = ShowMessageBox(WidgetOf(owner), text, caption, buttons, icon);
    });
    return answer;
}

void QtHost::Beep() {
    RunOnGuiThread([] { QApplication::beep(); });
}

bool QtHost::AskKey(Window* owner, const std::string& archiveName, std::string& keyText) {
    bool given = false;
    RunOnGuiThread(
        [&] { given = keyQuestion && keyQuestion(WidgetOf(owner), archiveName, keyText); });
    return given;
}

}  // namespace quillpak
