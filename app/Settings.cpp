#include "app/Settings.h"

#include "archive/Options.h"

// Placeholder until the settings file reader lands: the defaults, nothing stored.
std::string SettingsFilePath() {
    return programFolder + "/Quillpak.ini";
}

void LoadSettings() {
    ResetOptions(theOptions);
}

void SaveSettings() {}
