// quillpak: the archiver window.
#include <QApplication>

#include "app/ArchiverApp.h"
#include "app/ArchiverForms.h"
#include "platform/qt/QtHost.h"
#include "platform/qt/TerminationSignals.h"

using namespace quillpak;

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QtHost host(AskArchiverKey);
    InstallHost(&host);
    // A signal ends every event loop: a run's dialog goes, cancelling and joining its job, which
    // removes what it had begun to write.
    TerminationSignals terminations(EndEventLoops);
    ArchiverApp archiver;
    if (!archiver.Start(argc, argv)) return 1;
    int status = QApplication::exec();
    InstallHost(nullptr);
    return status;
}
