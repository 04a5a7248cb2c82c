// qpak: the command-line front end to the archive engine. Same engine, same bytes as the
// archiver window's single-output job.
#include <cstdio>
#include <string>
#include <vector>

#include "QuillpakVersion.h"
#include "cli/CommandLine.h"
#include "cli/Jobs.h"
#include "console/ConsoleHost.h"
#include "console/ConsoleJob.h"

using namespace quillpak;

// Arguments exclude the program name. Help and version go to stdout with kExitOk; a usage error
// goes to stderr with kExitUsage.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    CommandLine command;
    std::string error;
    switch (ParseCommandLine(args, command, error)) {
        case ParseOutcome::Help:
            std::fputs(kUsage, stdout);
            return kExitOk;
        case ParseOutcome::Version:
            std::puts("qpak " QUILLPAK_VERSION);
            return kExitOk;
        case ParseOutcome::UsageError:
            std::fprintf(stderr, "qpak: %s (qpak --help tells the rest)\n", error.c_str());
            return kExitUsage;
        case ParseOutcome::Run:
            break;
    }
    ConsoleHost host("qpak", command.assumeYes, command.keyGiven, command.keyText);
    host.SetKeyOptions("-k KEY or --key-file FILE");
    // The interrupt is tied to the host's cancel before any job runs, so an interrupt mid-job
    // cancels it.
    CancelOnInterrupt(host.Cancel());
    // Verb 't' and any other verb the parser accepts go to TestArchive.
    switch (command.verb) {
        case 'a':
            return CreateArchive(command, host);
        case 'x':
            return ExtractArchive(command, host);
        case 'l':
            return ListArchive(command, host);
        case 'u':
            return UpdateArchive(command, host);
        case 'd':
            return DeleteMembers(command, host);
        default:
            return TestArchive(command, host);
    }
}
