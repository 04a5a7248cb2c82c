// The archiver's program-wide values.
#include "app/AppState.h"

#include "platform/core/Drives.h"
#include "platform/core/ProcessFolders.h"

namespace quillpak {

ProgramOptions theOptions;
std::string programFolder;
std::string startFolder;
std::string tempFolder;
std::string startupFile;

namespace {

// Stays null until a test calls UseDrives, and AppDrives falls back to the system's drives while
// it is null.
Drives* drivesInUse = nullptr;

}  // namespace

Drives& AppDrives() {
    return drivesInUse ? *drivesInUse : SystemDrives();
}

// The pointer is only stored and is never deleted here; passing null brings back the system's
// drives.
void UseDrives(Drives* drives) {
    drivesInUse = drives;
}

void InitProcessFolders() {
    const ProcessFolders folders = ProcessFolders::Current();
    programFolder = folders.program;
    startFolder = folders.start;
    tempFolder = folders.temp;
}

JobOptions CurrentJobOptions() {
    JobOptions options = JobOptionsFrom(theOptions, {programFolder, startFolder, tempFolder});
    // Set after JobOptionsFrom, so the job gets whichever drives service is in use at the moment
    // it is made.
    options.drives = &AppDrives();
    return options;
}

}  // namespace quillpak
