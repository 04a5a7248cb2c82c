// The settings file: the user's options kept between runs. Read once at start-up and written back
// at once, so the file always holds every key in its normal form; written again only by Save in
// the options dialog.
#pragma once

#include <string>

// Where the settings file lives: beside the program when that folder is writable, else in the
// user's configuration folder.
std::string SettingsFilePath();

// Reads the settings file into `theOptions` (defaults for what is missing), then saves it back.
void LoadSettings();

// Writes every key from `theOptions`.
void SaveSettings();
