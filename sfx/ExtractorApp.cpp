// Start-up of the self-extractor.
#include "sfx/ExtractorApp.h"

#include <filesystem>

#include "archive/Options.h"
#include "sfx/ExtractorDialog.h"
#include "sfx/KeyDialog.h"
#include "sfx/ProgramIcon.h"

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

ExtractorApp::ExtractorApp(int& argc, char** argv)
    : application(argc, argv), host(AskExtractorKey) {
    InstallHost(&host);
}

ExtractorApp::~ExtractorApp() {
    InstallHost(nullptr);
}

int ExtractorApp::Run() {
    InitExtractorState();
    QApplication::setWindowIcon(ProgramIcon());
    ExtractorDialog dialog(ownPath);
    dialog.exec();
    return 0;
}
