// The parts the dialogs of both programs are made of: the fixed frame that takes the size its
// layout asks for, the read-only field, the percent bar and the answer buttons.
#pragma once

#include <QDialogButtonBox>

class QDialog;
class QLayout;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace quillpak {

// Puts `layout` on the dialog and keeps the dialog at the size the layout asks for, whatever the
// font or scale; the frame offers no maximise button, and a minimise button only when asked.
void SetFixedLayout(QDialog& dialog, QLayout* layout, bool minimisable = false);

// A field that shows a text the user cannot change: the window's colour behind it, no focus.
QLineEdit* MakeReadOnlyField(int id);
// A bar from 0 to 100 that shows its percentage.
QProgressBar* MakePercentBar(int id);

// Adds a push button to `box`. Only the default button answers Enter, wherever the focus is.
QPushButton* AddButton(QDialogButtonBox& box, const char* text, QDialogButtonBox::ButtonRole role,
                       int id, bool isDefault = false);

}  // namespace quillpak
