// Start-up of the archiver, in its fixed order.
#include "app/ArchiverApp.h"

#include <QApplication>

#include "app/AppState.h"
#include "app/Icons.h"
#include "app/MainWindow.h"

namespace quillpak {

ArchiverApp::ArchiverApp() = default;

ArchiverApp::~ArchiverApp() = default;

void ArchiverApp::SetUpApplication() {
    QApplication::setApplicationName(QStringLiteral("Quillpak"));
    QApplication::setWindowIcon(ProgramIcon());
}

bool ArchiverApp::Start(int argc, char** argv) {
    SetUpApplication();
    // Only the first argument counts; the rest are ignored.
    startupFile = argc > 1 ? argv[1] : "";
    InitProcessFolders();
    frame = std::make_unique<MainWindow>();
    frame->Initialize();
    frame->show();
    return true;
}

}  // namespace quillpak
