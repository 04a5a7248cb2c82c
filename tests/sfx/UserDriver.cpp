// The scripted user.
#include "UserDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "platform/qt/ControlById.h"
#include "sfx/ExtractorIds.h"

namespace quillpak {

namespace {

QString Describe(QWidget* window) {
    auto* box = qobject_cast<QMessageBox*>(window);
    return box ? window->windowTitle() + ": " + box->text() : window->windowTitle();
}

// Select-all followed by Delete clears any text already in the edit, so an empty `text` leaves the
// edit empty.
void Retype(QWidget* dialog, int id, const QString& text) {
    auto* edit = ControlById<QLineEdit>(*dialog, id);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

}  // namespace

void ClickButton(QWidget* dialog, int id) {
    QTest::mouseClick(ControlById<QPushButton>(*dialog, id), Qt::LeftButton);
}

UserDriver::UserDriver(std::vector<Step> steps) : steps(std::move(steps)) {
    // A 5 ms timer polls for the active modal window instead of waiting for signals from the
    // extractor.
    QObject::connect(&timer, &QTimer::timeout, [this] { Look(); });
    timer.start(5);
}

void UserDriver::Look() {
    QWidget* window = QApplication::activeModalWidget();
    // A window that stays active across ticks is handled only once.
    if (window == current) return;
    current = window;
    // `current` is updated before this check, so the extractor's own dialog is not scripted, yet a
    // window opened after it still counts as new.
    if (!window || window->objectName() == QString::number(IdExtractorDialog)) return;
    seen << Describe(window);
    // Once the script is used up, any further window is dismissed with Escape.
    Step step = nextStep < steps.size() ? steps[nextStep++] : [](QWidget* unexpected) {
        QTest::keyClick(unexpected, Qt::Key_Escape);
    };
    // Queued, so that a step which opens a further modal window does not run inside this tick.
    QPointer<QWidget> target = window;
    // The queued call runs on a later pass of the event loop; the QPointer skips the step if the
    // window was deleted before then.
    QMetaObject::invokeMethod(
        &timer,
        [step, target] {
            if (target) step(target);
        },
        Qt::QueuedConnection);
}

UserDriver::Step TypeKey(const QString& key) {
    return [key](QWidget* dialog) {
        Retype(dialog, IdKey, key);
        ClickButton(dialog, IdOk);
    };
}

UserDriver::Step ChooseFolder(const QString& folder) {
    return [folder](QWidget* dialog) {
        Retype(dialog, IdDestinationFolder, folder);
        ClickButton(dialog, IdOk);
    };
}

UserDriver::Step ChooseNoFolder() {
    return ChooseFolder(QString());
}

UserDriver::Step Press(QMessageBox::StandardButton button) {
    return [button](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        // When the window is not a message box or lacks that button, Escape closes it instead, so
        // a mis-scripted step still ends the window.
        if (box && box->button(button)) {
            QTest::mouseClick(box->button(button), Qt::LeftButton);
        } else {
            QTest::keyClick(window, Qt::Key_Escape);
        }
    };
}

}  // namespace quillpak
