// The archiver's start-up: the command-line file, the process-wide folders, the main frame, the
// list's first update (which loads the settings and adds the command-line file), then the frame
// shown. The Qt application and the host are the caller's, so tests start it inside their own.
#pragma once

#include <memory>

namespace quillpak {

class MainWindow;

class ArchiverApp {
public:
    ArchiverApp();
    ~ArchiverApp();

    // The application's name and icon, which every window of the program shows.
    static void SetUpApplication();

    // False when the main window could not be made.
    bool Start(int argc, char** argv);

    MainWindow* Frame() const { return frame.get(); }

private:
    std::unique_ptr<MainWindow> frame;
};

}  // namespace quillpak
