// Shows the real options dialog on a display so it can be looked at and driven with real input.
// Prints each control's id and its rectangle on the screen, then runs the dialog; the settings
// file goes to the folder given as the only argument.
#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "app/AppState.h"
#include "app/OptionsDialog.h"
#include "app/Settings.h"
#include "platform/qt/QtHost.h"

using namespace quillpak;

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: options_dialog_preview SETTINGS-FOLDER\n");
        return 2;
    }
    programFolder = argv[1];
    QtHost host([](QWidget*, const std::string&, std::string&) { return false; });
    InstallHost(&host);
    LoadSettings();
    OptionsDialog dialog(nullptr);
    QTimer::singleShot(500, [&dialog] {
        std::printf("dialog %d %d %d %d\n", dialog.x(), dialog.y(), dialog.width(),
                    dialog.height());
        for (QWidget* control : dialog.findChildren<QWidget*>()) {
            if (control->objectName().isEmpty()) continue;
            QPoint at = control->mapToGlobal(QPoint(0, 0));
            std::printf("%s %d %d %d %d\n", qPrintable(control->objectName()), at.x(), at.y(),
                        control->width(), control->height());
        }
        std::fflush(stdout);
    });
    int result = dialog.exec();
    InstallHost(nullptr);
    return result == QDialog::Accepted ? 0 : 1;
}
