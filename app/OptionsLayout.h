// The options dialog's controls: five groups from top to bottom and the answer buttons, each
// control with its id as objectName. The tab order follows the groups, then the buttons in the
// order the desktop shows them, and ends with the maximum-compression box.
#pragma once

class QDialog;
class QDialogButtonBox;

namespace quillpak {

// Builds the controls into `dialog`, which keeps the size they ask for; returns the box of
// Save, Defaults, Cancel and OK for the dialog to connect.
QDialogButtonBox* LayOutOptionsDialog(QDialog& dialog);

}  // namespace quillpak
