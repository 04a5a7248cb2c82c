// Start-up of the self-extractor's window.
#include "sfx/ExtractorApp.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "console/ConsoleJob.h"
#include "platform/qt/TerminationSignals.h"
#include "sfx/ExtractorForms.h"
#include "sfx/ExtractorWindow.h"
#include "sfx/ProgramIcon.h"
#include "sfx/TerminalMode.h"

namespace quillpak {

namespace {

std::string startupWarning;  // the toolkit's first word on why it could not start
std::string programAsTyped;

// Runs while QApplication is being built. A fatal message prints the program's own display text,
// naming the program and the first warning, and std::_Exit ends the process at once without
// running exit handlers.
void StartupMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtFatalMsg) {
        std::fputs(NeedsDisplayText(programAsTyped, startupWarning).c_str(), stderr);
        std::_Exit(kExitFailure);
    }
    // Only the first message is kept, so later ones never replace the earliest cause.
    if (startupWarning.empty()) startupWarning = text.toLocal8Bit().toStdString();
}

}  // namespace

// A variable that is set but empty counts as unset; any one non-empty value is enough.
bool DisplayNamed() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

DisplayGuard::DisplayGuard(const char* program) {
    programAsTyped = program;
    qInstallMessageHandler(StartupMessages);
}

void DisplayGuard::Release() {
    qInstallMessageHandler(nullptr);
}

// `guard` is declared before `application`, so the handler is already installed while
// QApplication's constructor runs. Release then restores the default handling once the toolkit is
// up.
ExtractorApp::ExtractorApp(int& argc, char** argv)
    : guard(argv[0]), application(argc, argv), host(AskExtractorKey) {
    guard.Release();
    InstallHost(&host);
}

// The installed host is cleared before `host` itself is destroyed.
ExtractorApp::~ExtractorApp() {
    InstallHost(nullptr);
}

int ExtractorApp::Run() {
    InitExtractorState();
    QApplication::setWindowIcon(ProgramIcon());
    // A signal ends the dialog's loop; the window's worker is cancelled and joined as it goes.
    int signalled = 0;
    TerminationSignals terminations([&signalled](int signal) {
        signalled = signal;
        EndEventLoops(signal);
    });
    int status = 0;
    {
        ExtractorWindow dialog(ownPath);
        dialog.exec();
        status = dialog.ExitStatus();
    }
    // A signal outranks the dialog's status: SIGTERM (15) gives 128 + 15 = 143.
    return signalled ? 128 + signalled : status;
}

}  // namespace quillpak
