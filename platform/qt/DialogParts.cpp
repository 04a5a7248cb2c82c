// The shared dialog parts.
#include "platform/qt/DialogParts.h"

#include <QDialog>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "platform/qt/ControlById.h"

namespace quillpak {

// With CustomizeWindowHint, the listed hints are the frame's only buttons, so there is no maximise
// button.
void SetFixedLayout(QDialog& dialog, QLayout* layout, bool minimisable) {
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (minimisable) flags |= Qt::WindowMinimizeButtonHint;
    dialog.setWindowFlags(flags);
    // SetFixedSize makes the layout hold the dialog at its size hint, so a font or scale change
    // refits it and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    dialog.setLayout(layout);
}

QLineEdit* MakeReadOnlyField(int id) {
    auto* field = WithId(new QLineEdit, id);
    field->setReadOnly(true);
    field->setFocusPolicy(Qt::NoFocus);
    QPalette palette = field->palette();
    // The Window colour behind the text shows the field cannot be edited, and NoFocus keeps it out
    // of the tab chain.
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    field->setPalette(palette);
    return field;
}

QProgressBar* MakePercentBar(int id) {
    auto* bar = WithId(new QProgressBar, id);
    bar->setRange(0, 100);
    bar->setValue(0);
    // "%p%" prints the value as a percentage of the 0 to 100 range, so 42 reads "42%".
    bar->setFormat(QStringLiteral("%p%"));
    bar->setAlignment(Qt::AlignCenter);
    bar->setTextVisible(true);
    return bar;
}

QPushButton* AddButton(QDialogButtonBox& box, const char* text, QDialogButtonBox::ButtonRole role,
                       int id, bool isDefault) {
    QPushButton* button = box.addButton(QString::fromLatin1(text), role);
    WithId(button, id);
    // With auto-default off, a focused button does not take Enter; only the one made default does.
    button->setAutoDefault(false);
    button->setDefault(isDefault);
    return button;
}

}  // namespace quillpak
