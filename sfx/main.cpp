// decanter: the stub at the front of every self-extracting archive. Without arguments it shows
// its window; with --to it extracts in the terminal.
#include <cstdio>
#include <string>
#include <vector>

#include "console/ConsoleJob.h"
#include "sfx/ExtractorApp.h"
#include "sfx/TerminalMode.h"

using namespace quillpak;

int main(int argc, char** argv) {
    const std::string program = argc > 0 ? argv[0] : "decanter";
    TerminalRequest request;
    std::string error;
    switch (ParseExtractorArguments({argv + 1, argv + argc}, request, error)) {
        case ExtractorStart::Terminal:
            return RunTerminalMode(request);
        case ExtractorStart::Help:
            std::fputs(TerminalUsage(program).c_str(), stdout);
            return kExitOk;
        case ExtractorStart::UsageError:
            std::fprintf(stderr, "%s: %s (%s --help tells the rest)\n", program.c_str(),
                         error.c_str(), program.c_str());
            return kExitUsage;
        case ExtractorStart::Window:
            break;
    }
    if (!DisplayNamed()) {
        std::fputs(NeedsDisplayText(program, "").c_str(), stderr);
        return kExitFailure;
    }
    ExtractorApp app(argc, argv);
    return app.Run();
}
