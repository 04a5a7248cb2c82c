// The options dialog: the user edits `theOptions`; Save writes the settings file.
#pragma once

class QWidget;

// Runs the dialog modally over `owner`; true when the options were changed.
bool ShowOptionsDialog(QWidget* owner);
