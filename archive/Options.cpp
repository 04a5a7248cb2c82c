// Defaults of the options record and the process-wide state.
#include "archive/Options.h"

#include <cstdlib>

#include "platform/core/Files.h"

namespace quillpak {

ProgramOptions theOptions;
std::string programFolder;
std::string startFolder;
std::string tempFolder;
std::string startupFile;
std::atomic<bool> cancelRequested{false};
std::atomic<bool> fatalError{false};
Window* dialogWindow = nullptr;
Window* listWindow = nullptr;

void ResetOptions(ProgramOptions& options) {
    std::string drive = std::move(options.outputDrive);
    options = ProgramOptions{};
    options.outputDrive = std::move(drive);
    // A reset record differs from a fresh ProgramOptions{}: split size, overwrite and recurse get
    // their working defaults here, not zero or false.
    options.splitFileSize = kDefaultSplitFileSize;
    options.overwriteFiles = true;
    options.recurseSubfolders = true;
}

void InitProcessFolders() {
    programFolder = files::FolderOf(files::ProgramPath());
    const std::string current = files::CurrentFolder();
    // An empty CurrentFolder result becomes ".", so startFolder is never empty, and neither is
    // tempFolder when it falls back to it.
    startFolder = current.empty() ? std::string(".") : current;
    const char* tmp = std::getenv("TMP");
    // A TMP that is set but empty counts as unset.
    tempFolder = tmp && *tmp ? std::string(tmp) : startFolder;
}

std::string ProgramFilePath(const std::string& name) {
    const std::string beside = programFolder + "/" + name;
    // With no program folder, the beside path is returned at once, without checking that it
    // exists.
    if (programFolder.empty() || files::Exists(beside)) return beside;
    const std::string installed =
        files::FolderOf(programFolder) + "/" + kInstalledFilesFolder + "/" + name;
    return files::Exists(installed) ? installed : beside;
}

// The stub is shipped with every copy, so where it is found tells the layout.
bool RunsInstalled() {
    // ProgramFilePath returns exactly this beside string unless it picked the installed copy, so
    // only that case compares unequal.
    return ProgramFilePath(kStubFileName) != programFolder + "/" + kStubFileName;
}

}  // namespace quillpak
