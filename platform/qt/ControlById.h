// Finding a dialog's controls by their id. Every control that code or tests look up carries its
// id as its objectName; controls sit inside group boxes and panels, so the search goes down the
// whole tree of the dialog but never into another window (a dialog or message box it owns).
#pragma once

#include <QString>
#include <QWidget>

namespace quillpak {

namespace detail {

inline QWidget* FindControl(const QWidget& parent, const QString& name, bool (*matches)(QWidget*)) {
    const QList<QWidget*> children = parent.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        if (!child->isWindow() && child->objectName() == name && matches(child)) return child;
    }
    for (QWidget* child : children) {
        if (child->isWindow()) continue;
        if (QWidget* found = FindControl(*child, name, matches)) return found;
    }
    return nullptr;
}

}  // namespace detail

// The control of type `Control` with this id in `dialog`; null when there is none.
template <typename Control>
Control* ControlById(const QWidget& dialog, int id) {
    QWidget* found = detail::FindControl(dialog, QString::number(id), [](QWidget* widget) {
        return qobject_cast<Control*>(widget) != nullptr;
    });
    return static_cast<Control*>(found);
}

// Gives `control` its id, so that ControlById finds it; returns it for chaining.
template <typename Control>
Control* WithId(Control* control, int id) {
    control->setObjectName(QString::number(id));
    return control;
}

}  // namespace quillpak
