// The settings file: the user's options kept between runs. Read once at start-up and written back
// at once, so the file always holds every key in its normal form; written again only by Save in
// the options dialog.
#pragma once

#include <string>

namespace quillpak {

// Where the settings file lives: beside the program when that folder is writable, else in the
// user's configuration folder ($XDG_CONFIG_HOME, by default ~/.config, then Quillpak/).
std::string SettingsFilePath();

// Reads the settings file into `theOptions` (defaults for what is missing), then saves it back.
void LoadSettings();

// Writes every key from `theOptions`, keeping the file's other lines. The file is private to the
// user (mode 0600): it may hold the encryption key. Failures are silent; the options in memory
// stay as they are.
void SaveSettings();

// A folder as the options keep it: "" stays "", anything else ends with "/" so a file name can be
// appended directly. A "\" is an ordinary file-name character here and is kept as it is.
std::string FolderWithFinalSlash(std::string folder);

}  // namespace quillpak
