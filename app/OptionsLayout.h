// The options dialog's controls: five groups from top to bottom and the answer buttons, each
// control with its id as objectName. The tab order follows the groups, then the buttons in the
// order the desktop shows them, and ends with the maximum-compression box.
#pragma once

#include <QString>

class QDialog;
class QDialogButtonBox;

namespace quillpak {

// Builds the controls into `dialog`, which keeps the size they ask for; returns the box of
// Save, Defaults, Cancel and OK for the dialog to connect.
QDialogButtonBox* LayOutOptionsDialog(QDialog& dialog);

// The note beside the encryption box: what a key does to archives of the extended or the plain
// format, and the longer explanation its tooltip gives.
QString KeyNote(bool extendedFormat);
QString KeyNoteDetail(bool extendedFormat);

}  // namespace quillpak
