// The answer buttons of a dialog built from a control table, in the order the desktop expects.
#pragma once

class QDialog;

namespace quillpak {

// Puts the affirmative and the reject button in the desktop's order (affirmative first under
// Windows and KDE conventions, last under GNOME's and macOS's). The two keep the table's two
// places between them; the tab order follows what the user sees.
void OrderButtons(QDialog& dialog, int affirmativeId, int rejectId);

}  // namespace quillpak
