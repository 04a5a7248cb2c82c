// Start-up of the archiver, in its fixed order.
#include "app/ArchiverApp.h"

#include <QApplication>

#include "app/AppState.h"
#include "app/Icons.h"
#include "app/MainWindow.h"

namespace quillpak {

ArchiverApp::ArchiverApp() = default;

ArchiverApp::~ArchiverApp() = default;

bool ArchiverApp::Start(int argc, char** argv) {
    QApplication::setApplicationName(QStringLiteral("Quillpak"));
    // Only the first argument counts; the rest are ignored.
    startupFile = argc > 1 ? argv[1] : "";
    InitProcessFolders();
    QApplication::setWindowIcon(ProgramIcon());
    frame = std::make_unique<MainWindow>();
    frame->Initialize();
    frame->show();
    return true;
}

}  // namespace quillpak
