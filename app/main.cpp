// quillpak: the archiver window.
#include <QApplication>

#include "app/ArchiverApp.h"
#include "app/ArchiverForms.h"
#include "platform/qt/QtHost.h"

using namespace quillpak;

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QtHost host(AskArchiverKey);
    InstallHost(&host);
    ArchiverApp archiver;
    if (!archiver.Start(argc, argv)) return 1;
    int status = QApplication::exec();
    InstallHost(nullptr);
    return status;
}
