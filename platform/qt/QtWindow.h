// Lets a Qt object be one of the engine's windows. The engine may send from a worker thread; the
// handler always runs on the GUI thread, so it may touch widgets.
#pragma once

#include <QPointer>
#include <functional>

#include "platform/qt/Host.h"

class QObject;
class QWidget;

namespace quillpak {

class QtWindow final : public Window {
public:
    using Handler = std::function<intptr_t(int message, intptr_t wParam, intptr_t lParam)>;

    // `object` is watched, not owned: once it is deleted every message answers 0 unhandled. A
    // window that only owns message boxes needs no handler.
    explicit QtWindow(QObject* object, Handler handler = {});

    // Waits until the handler has run on the GUI thread (directly when called there).
    intptr_t Receive(int message, intptr_t wParam, intptr_t lParam) override;

    // GUI thread only. Null once the object is gone.
    QObject* Object() const { return object.data(); }

private:
    QPointer<QObject> object;
    Handler handler;
};

// The widget behind an engine window, to own boxes and dialogs; null for a window that is not a
// QtWindow over a live widget. GUI thread only.
QWidget* WidgetOf(Window* window);

}  // namespace quillpak
