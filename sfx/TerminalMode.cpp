// The terminal mode over the console host shared with qpak.
#include "sfx/TerminalMode.h"

#include "archive/ArchiveReader.h"
#include "console/Arguments.h"
#include "console/ConsoleHost.h"
#include "console/ConsoleJob.h"
#include "platform/core/Files.h"
#include "sfx/ExtractorState.h"
#include "sfx/ProgramArchive.h"

namespace quillpak {

namespace {

// Each rule gives an option's spelling and whether it takes the next argument as its value: --to
// and -k do, while -y, -h and --help are bare flags.
const OptionRule kRules[] = {
    {"--to", true}, {"-y", false}, {"-k", true}, {"-h", false}, {"--help", false},
};

// Options are applied in the order given. A repeated --to leaves the last folder, and a second -k
// is refused instead of replacing the first key. -h and --help reach here untouched, because
// ParseExtractorArguments returns Help before any option is applied.
bool ApplyOption(const ScannedOption& option, TerminalRequest& request, std::string& error) {
    if (option.name == "-y") request.assumeYes = true;
    if (option.name == "--to") request.folder = option.value;
    if (option.name == "-k") {
        if (request.keyGiven) return error = "give the key only once", false;
        request.keyGiven = true;
        request.keyText = option.value;
    }
    return true;
}

// Only the first problem is reported, checked in a fixed order: an unknown option, the scanner's
// own error, a stray operand, a refused option, and last a missing --to. So `-y -k KEY` alone
// fails with the --to message.
bool ApplyArguments(const ScannedArguments& scanned, TerminalRequest& request, std::string& error) {
    if (!scanned.unknownOption.empty()) {
        return error = "unknown argument " + scanned.unknownOption, false;
    }
    if (scanned.Failed()) return error = scanned.error, false;
    if (!scanned.operands.empty()) return error = "unknown argument " + scanned.operands[0], false;
    for (const ScannedOption& option : scanned.options) {
        if (!ApplyOption(option, request, error)) return false;
    }
    if (request.folder.empty()) return error = "--to FOLDER says where to extract", false;
    return true;
}

}  // namespace

ExtractorStart ParseExtractorArguments(const std::vector<std::string>& args,
                                       TerminalRequest& request, std::string& error) {
    // An empty list means the program was run with no arguments, which opens the window; any
    // argument at all leads to the terminal mode, help or an error.
    if (args.empty()) return ExtractorStart::Window;
    const ScannedArguments scanned = ScanArguments(args, kRules);
    // Help is checked before the request is filled, so `-h` needs no --to and no other check runs.
    if (scanned.Has("-h") || scanned.Has("--help")) return ExtractorStart::Help;
    return ApplyArguments(scanned, request, error) ? ExtractorStart::Terminal
                                                   : ExtractorStart::UsageError;
}

std::string TerminalUsage(const std::string& program) {
    return "Usage: " + program +
           "                          extract in a window\n"
           "       " +
           program +
           " --to FOLDER [-y] [-k KEY]  extract every member into FOLDER in this terminal\n"
           "  -y      overwrite existing files\n"
           "  -k KEY  the key of an encrypted archive (asked for when missing); a sealed\n"
           "          archive's key counts exactly as typed, case and blanks included\n"
           "Exit status: 0 every member extracted, 1 failure, 2 usage error, 3 cancelled,\n"
           "130 interrupted.\n";
}

// The line starts with the base name, as a tool's own messages do, while the suggested command
// repeats the program as typed so it can be run again. An empty detail adds no parentheses.
std::string NeedsDisplayText(const std::string& program, const std::string& detail) {
    std::string why = detail.empty() ? "" : " (" + detail + ")";
    return files::BaseName(program) + ": this program needs a display to show its window" + why +
           ".\nTo extract in this terminal instead: " + program + " --to FOLDER [-y] [-k KEY]\n";
}

int RunTerminalMode(const TerminalRequest& request) {
    InitExtractorState();
    ConsoleHost host(files::BaseName(ownPath), request.assumeYes, request.keyGiven,
                     request.keyText);
    // Interrupts are routed to the host's cancel token, which is the same token the catalog load
    // and the extraction are given.
    CancelOnInterrupt(host.Cancel());
    ArchiveReader archive(ownPath);
    Entries entries = LoadProgramCatalog(archive, {ExtractionOptions(), host, host.Cancel()});
    // No entries means the load ended early. The archive's last result separates a cancel,
    // reported by its exit status alone, from any other failure, which also gets a warning.
    if (entries.empty()) {
        const JobResult result = archive.LastResult();
        if (result != JobResult::Cancelled) {
            host.Warn("Couldn't load the catalog for the archive.", "File error");
        }
        int status = JobExitStatus(result, host);
        // A catalog that loads empty still exits as a failure, so 0 is never returned when nothing
        // was extracted.
        return status == kExitOk ? kExitFailure : status;
    }
    // A missing destination is made by the engine, as for the window and qpak's -o.
    ChooseDestination(request.folder);
    JobOutcome outcome =
        RunConsoleJob(archive, entries, ExtractionOptions(), true, ReadingStage(archive), host);
    if (outcome.status == kExitOk) PrintSummary("extracted", entries, outcome.seconds);
    return outcome.status;
}

}  // namespace quillpak
