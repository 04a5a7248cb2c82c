// The self-extractor's program-wide values.
#include "sfx/ExtractorState.h"

#include <filesystem>

#include "archive/Options.h"

namespace quillpak {

std::string ownPath;
std::string destinationFolder;

namespace {

// argv[0] may be a bare name found on PATH; the kernel's link names the file itself.
std::string ProgramFile() {
    std::error_code error;
    std::filesystem::path file = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("/proc/self/exe") : file.string();
}

}  // namespace

void InitExtractorState() {
    InitProcessFolders();
    ownPath = ProgramFile();
    destinationFolder = startFolder;
    ResetOptions(theOptions);
    // There is no overwrite setting: an existing file is always asked about.
    theOptions.overwriteFiles = false;
}

void ChooseDestination(const std::string& folder) {
    if (tempFolder == destinationFolder) tempFolder = folder;
    destinationFolder = folder;
}

void ExtractIntoDestination() {
    theOptions.decompressedFolder =
        destinationFolder.ends_with('/') ? destinationFolder : destinationFolder + "/";
}

}  // namespace quillpak
