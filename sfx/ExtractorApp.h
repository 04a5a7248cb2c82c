// The self-extractor's start-up: the program-wide values, the host, then the main dialog, whose
// end is the program's end.
#pragma once

#include <QApplication>
#include <string>

#include "platform/qt/QtHost.h"

extern std::string ownPath;            // the program's own file, which holds the archive
extern std::string destinationFolder;  // where members go; starts as the current folder

// Fixes the program-wide values: own path, destination, temporary folder (TMP, else the current
// folder) and the options extraction reads.
void InitExtractorState();

class ExtractorApp {
public:
    ExtractorApp(int& argc, char** argv);
    ~ExtractorApp();

    // Runs the main dialog; the exit status of the program.
    int Run();

private:
    QApplication application;
    QtHost host;
};
