// The self-extractor's window start-up: the program-wide values, the host, then the main dialog,
// whose end is the program's end.
#pragma once

#include <QApplication>
#include <string>

#include "platform/qt/QtHost.h"
#include "sfx/ExtractorState.h"

namespace quillpak {

// Until the toolkit is up, its fatal "no display" ends the program with the self-extractor's own
// message instead of an abort.
class DisplayGuard {
public:
    // `program` as the user typed it, for the message.
    explicit DisplayGuard(const char* program);
    // The toolkit is up: its messages go their usual way again.
    void Release();
    DisplayGuard(const DisplayGuard&) = delete;
    DisplayGuard& operator=(const DisplayGuard&) = delete;
};

// False when nothing names a display for the toolkit to use.
bool DisplayNamed();

class ExtractorApp {
public:
    ExtractorApp(int& argc, char** argv);
    ~ExtractorApp();

    // Runs the main dialog; the exit status of the program.
    int Run();

private:
    DisplayGuard guard;  // first: it covers the construction of `application`
    QApplication application;
    QtHost host;
};

}  // namespace quillpak
