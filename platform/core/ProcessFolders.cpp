// The process's folders and the files shipped beside the programs.
#include "platform/core/ProcessFolders.h"

#include <cstdlib>

#include "platform/core/Files.h"

namespace quillpak {

ProcessFolders ProcessFolders::Current() {
    ProcessFolders folders;
    folders.program = files::FolderOf(files::ProgramPath());
    const std::string current = files::CurrentFolder();
    folders.start = current.empty() ? std::string(".") : current;
    for (const char* variable : {"TMPDIR", "TMP"}) {
        const char* value = std::getenv(variable);
        if (value && *value) {
            folders.temp = value;
            break;
        }
    }
    return folders;
}

std::string ProgramFilePath(const std::string& programFolder, const std::string& name) {
    const std::string beside = programFolder + "/" + name;
    if (programFolder.empty() || files::Exists(beside)) return beside;
    const std::string installed =
        files::FolderOf(programFolder) + "/" + kInstalledFilesFolder + "/" + name;
    return files::Exists(installed) ? installed : beside;
}

// The stub is shipped with every copy, so where it is found tells the layout.
bool RunsInstalled(const std::string& programFolder) {
    return ProgramFilePath(programFolder, kStubFileName) != programFolder + "/" + kStubFileName;
}

}  // namespace quillpak
