// The self-extractor's program-wide values.
#include "sfx/ExtractorState.h"

#include <filesystem>

#include "platform/core/ProcessFolders.h"

namespace quillpak {

std::string ownPath;
std::string destinationFolder;

namespace {

std::string tempFolder;

// argv[0] may be a bare name found on PATH; the kernel's link names the file itself.
std::string ProgramFile() {
    std::error_code error;
    std::filesystem::path file = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("/proc/self/exe") : file.string();
}

}  // namespace

void InitExtractorState() {
    const ProcessFolders folders = ProcessFolders::Current();
    ownPath = ProgramFile();
    destinationFolder = folders.start;
    tempFolder = folders.temp;
}

void ChooseDestination(const std::string& folder) {
    destinationFolder = folder;
}

JobOptions ExtractionOptions() {
    JobOptions options;
    options.destinationFolder = destinationFolder;
    options.tempFolder = tempFolder;
    options.overwriteFiles = false;
    return options;
}

}  // namespace quillpak
