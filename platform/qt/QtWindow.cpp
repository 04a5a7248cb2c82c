// The window adapter: every message is handled on the GUI thread, and only while the object
// lives.
#include "platform/qt/QtWindow.h"

#include <QWidget>

#include "platform/qt/GuiThread.h"

namespace quillpak {

QtWindow::QtWindow(QObject* object, Handler handler)
    : object(object), handler(std::move(handler)) {}

intptr_t QtWindow::Receive(int message, intptr_t wParam, intptr_t lParam) {
    intptr_t result = 0;
    // The object is looked at on the GUI thread, where it can be deleted, so the check and the
    // call cannot be torn apart.
    RunOnGuiThread([&] {
        if (object && handler) result = handler(message, wParam, lParam);
    });
    return result;
}

QWidget* WidgetOf(Window* window) {
    auto* qtWindow = dynamic_cast<QtWindow*>(window);
    return qtWindow ? qobject_cast<QWidget*>(qtWindow->Object()) : nullptr;
}

}  // namespace quillpak
