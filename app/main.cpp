// quillpak: the archiver window, or one file manager's action behind its progress dialog.
#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "app/ArchiverApp.h"
#include "app/ArchiverForms.h"
#include "app/FileManagerActions.h"
#include "platform/core/Files.h"
#include "platform/qt/QtHost.h"
#include "platform/qt/TerminationSignals.h"

using namespace quillpak;

namespace {

// Read before Qt takes its own options out of argv: the help needs no display.
ActionRequest ReadRequest(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return ParseActionArguments(arguments, files::CurrentFolder());
}

}  // namespace

int main(int argc, char** argv) {
    const ActionRequest request = ReadRequest(argc, argv);
    if (request.kind == ActionKind::Help) {
        std::fputs(ActionUsage(), stdout);
        return kActionDone;
    }
    if (request.kind == ActionKind::UsageError) {
        std::fprintf(stderr, "quillpak: %s\n%s", request.error.c_str(), ActionUsage());
        return kActionUsage;
    }
    QApplication application(argc, argv);
    QtHost host(AskArchiverKey);
    InstallHost(&host);
    // A signal ends every event loop: a run's dialog goes, cancelling and joining its job, which
    // removes what it had begun to write.
    int endedBy = 0;
    TerminationSignals terminations([&endedBy](int signal) {
        endedBy = signal;
        EndEventLoops(signal);
    });
    int status = 0;
    if (request.kind == ActionKind::Window) {
        ArchiverApp archiver;
        if (!archiver.Start(argc, argv)) return 1;
        status = QApplication::exec();
    } else {
        ArchiverApp::SetUpApplication();
        status = RunAction(request, [&endedBy] { return endedBy != 0; });
        if (endedBy != 0) status = 128 + endedBy;
    }
    InstallHost(nullptr);
    return status;
}
