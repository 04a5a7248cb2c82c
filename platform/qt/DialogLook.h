// Touches that make a dialog built from a control table look and behave as the desktop expects.
#pragma once

class QDialog;

// Puts the affirmative and the reject button in the desktop's order (affirmative first under
// Windows and KDE conventions, last under GNOME's and macOS's). The two keep the table's two
// places between them; the tab order follows what the user sees.
void OrderButtons(QDialog& dialog, int affirmativeId, int rejectId);

// Draws every group box's caption on its frame line, as the tables were drawn for, rather than
// above the frame.
void PutCaptionsOnFrames(QDialog& dialog);
