// The archiver's program-wide values: the user's options as the settings file and the options
// dialog keep them, and the folders fixed at start-up. Only the GUI thread touches them; a job
// gets its own copy of what it needs as its options.
#pragma once

#include <string>

#include "archive/ProgramOptions.h"

namespace quillpak {

class Drives;

// All zero until the settings are loaded.
extern ProgramOptions theOptions;

extern std::string programFolder;  // folder of the running program, no final "/"
extern std::string startFolder;    // current folder at start-up
extern std::string tempFolder;     // TMPDIR, else TMP, else empty: beside each job's output
extern std::string startupFile;    // first command-line argument, or ""

// The drives service the options dialog and the jobs ask; the system's own unless a test set
// another.
Drives& AppDrives();
void UseDrives(Drives* drives);

// Fixes the three folders from /proc/self/exe, the current folder, TMPDIR and TMP.
void InitProcessFolders();

// The options of a job the archiver runs now.
JobOptions CurrentJobOptions();

}  // namespace quillpak
