// The terminal mode over the console host shared with qpak.
#include "sfx/TerminalMode.h"

#include "archive/MediaArchive.h"
#include "console/ConsoleHost.h"
#include "console/ConsoleJob.h"
#include "platform/core/Files.h"
#include "sfx/ExtractorState.h"
#include "sfx/ProgramArchive.h"

namespace quillpak {

namespace {

bool TakeValue(const std::vector<std::string>& args, size_t& i, std::string& value,
               std::string& error) {
    if (i + 1 == args.size()) return error = args[i] + " needs a value", false;
    value = args[++i];
    return true;
}

bool ApplyArgument(const std::vector<std::string>& args, size_t& i, TerminalRequest& request,
                   bool& folderGiven, std::string& error) {
    const std::string& arg = args[i];
    if (arg == "-y") return request.assumeYes = true;
    if (arg == "--to") return folderGiven = TakeValue(args, i, request.folder, error);
    if (arg == "-k") {
        if (request.keyGiven) return error = "give the key only once", false;
        return request.keyGiven = TakeValue(args, i, request.keyText, error);
    }
    return error = "unknown argument " + arg, false;
}

}  // namespace

ExtractorStart ParseExtractorArguments(const std::vector<std::string>& args,
                                       TerminalRequest& request, std::string& error) {
    if (args.empty()) return ExtractorStart::Window;
    bool folderGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-h" || args[i] == "--help") return ExtractorStart::Help;
        if (!ApplyArgument(args, i, request, folderGiven, error)) return ExtractorStart::UsageError;
    }
    if (!folderGiven || request.folder.empty()) {
        error = "--to FOLDER says where to extract";
        return ExtractorStart::UsageError;
    }
    return ExtractorStart::Terminal;
}

std::string TerminalUsage(const std::string& program) {
    return "Usage: " + program +
           "                          extract in a window\n"
           "       " +
           program +
           " --to FOLDER [-y] [-k KEY]  extract every member into FOLDER in this terminal\n"
           "  -y      overwrite existing files\n"
           "  -k KEY  the key of an encrypted archive (asked for when missing)\n"
           "Exit status: 0 every member extracted, 1 failure, 2 usage error, 3 cancelled,\n"
           "130 interrupted.\n";
}

std::string NeedsDisplayText(const std::string& program, const std::string& detail) {
    std::string why = detail.empty() ? "" : " (" + detail + ")";
    return files::BaseName(program) + ": this program needs a display to show its window" + why +
           ".\nTo extract in this terminal instead: " + program + " --to FOLDER [-y] [-k KEY]\n";
}

int RunTerminalMode(const TerminalRequest& request) {
    InitExtractorState();
    ConsoleHost host(files::BaseName(ownPath), request.assumeYes, request.keyGiven,
                     request.keyText);
    InstallInterruptHandlers(host.Cancel());
    MediaArchive archive(ownPath);
    Entries entries = LoadProgramCatalog(archive, {ExtractionOptions(), host, host.Cancel()});
    if (entries.empty()) {
        const JobResult result = archive.LastResult();
        if (result != JobResult::Cancelled) {
            host.Warn("Couldn't load the catalog for the archive.", "File error");
        }
        int status = JobExitStatus(result, host);
        return status == kExitOk ? kExitFailure : status;
    }
    // The window's way, where the first member fails to be created, names the member, not the
    // folder that is missing.
    if (!files::IsFolder(request.folder)) {
        host.Say("the destination folder " + request.folder + " does not exist");
        return kExitFailure;
    }
    ChooseDestination(request.folder);
    JobOutcome outcome = RunConsoleJob(JobKind::Extract, archive, entries, ExtractionOptions(),
                                       true, ReadingStage(archive), host);
    if (outcome.status == kExitOk) PrintSummary("extracted", entries, outcome.seconds);
    return outcome.status;
}

}  // namespace quillpak
