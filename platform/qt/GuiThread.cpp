// The blocking queued call onto the GUI thread.
#include "platform/qt/GuiThread.h"

#include <QCoreApplication>
#include <QThread>

namespace quillpak {

bool OnGuiThread() {
    return QCoreApplication::instance() &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

// The call is queued to the application object, which outlives every window, so a window deleted
// meanwhile can be detected by the call itself on the GUI thread, where deletion happens.
bool RunOnGuiThread(const std::function<void()>& call) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return false;
    if (OnGuiThread()) {
        call();
        return true;
    }
    // Qt releases a waiting caller without running the call when the event is dropped; `ran`
    // tells the two cases apart, and the release orders its write before our read.
    bool ran = false;
    QMetaObject::invokeMethod(
        application,
        [&] {
            call();
            ran = true;
        },
        Qt::BlockingQueuedConnection);
    return ran;
}

}  // namespace quillpak
