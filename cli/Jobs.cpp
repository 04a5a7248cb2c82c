// The jobs: plan the members, set the options as the archiver's window would, run the engine's
// worker through the console job runner, and turn the outcome into an exit status.
#include "cli/Jobs.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

#include "archive/ArchiveReader.h"
#include "archive/ArchiveUpdate.h"
#include "archive/ArchiveWriter.h"
#include "archive/JobPlan.h"
#include "archive/SelfExtracting.h"
#include "archive/StoredNames.h"
#include "cli/Gathering.h"
#include "console/ConsoleHost.h"
#include "console/ConsoleJob.h"
#include "platform/core/Files.h"
#include "platform/core/ProcessFolders.h"

namespace quillpak {

namespace {

// What every qpak job shares: temporary files in TMPDIR or TMP (else beside the output), an
// existing file replaced only with -y.
JobOptions CommonOptions(const CommandLine& command) {
    const ProcessFolders folders = ProcessFolders::Current();
    JobOptions options;
    options.tempFolder = folders.temp;
    options.destinationFolder = folders.start;
    options.stubPath = ProgramFilePath(folders.program, kStubFileName);
    options.overwriteFiles = command.assumeYes;
    options.memberSelection = command.members;
    return options;
}

JobOptions CreateOptions(const CommandLine& command) {
    JobOptions options = CommonOptions(command);
    options.maximumCompression = command.maximumCompression;
    options.fastCompression = command.fastCompression;
    options.extendedFormat = command.extendedFormat;
    options.useEncryption = command.keyGiven;
    options.encryptionKey = command.keyText;
    options.selfExtracting = command.selfExtracting;
    if (command.splitKilobytes > 0) {
        options.splitMode = SplitFiles;
        options.splitFileSize = command.splitKilobytes * 1024;
    } else if (!command.volumeFolder.empty()) {
        options.splitMode = SplitVolumes;
        options.outputDrive = command.volumeFolder;
    }
    return options;
}

// Loads the catalog of a plain archive, a self-extracting program or a first volume; false with
// the exit status in `status` when there is none to work on.
bool LoadArchive(ArchiveReader& archive, const JobOptions& options, Entries& entries,
                 ConsoleHost& host, int& status) {
    if (LooksLikeProgram(archive.ArchivePath())) {
        int32_t start = FindArchive(archive.ArchivePath());
        if (start > 0) archive.SetArchiveStart(start);
    }
    entries = archive.LoadCatalog({options, host, host.Cancel()});
    const JobResult result = archive.LastResult();
    if (result == JobResult::Done) return true;
    status = JobExitStatus(result, host);
    if (status == kExitInterrupted) {
        host.Say("interrupted");
    } else if (result == JobResult::Cancelled && !host.Declined()) {
        host.Say("cancelled");
    }
    return false;
}

// Says each name or pattern that selected no member; true when there is none.
bool NoneUnmatched(const ArchiveReader& archive, const std::vector<std::string>& unmatched,
                   const ConsoleHost& host) {
    for (const std::string& pattern : unmatched) {
        host.Say("no member of " + archive.DisplayName() + " matches \"" + pattern + "\"");
    }
    return unmatched.empty();
}

// Narrows `entries` to the members named on the command line; false when a name or pattern
// selects nothing, each such one said.
bool SelectNamedMembers(const ArchiveReader& archive, const JobOptions& options, Entries& entries,
                        const ConsoleHost& host) {
    return NoneUnmatched(archive, SelectMembers(entries, options), host);
}

// Loads the archive that u or d writes again, its members kept as copies of their stored data;
// false with the exit status in `status` when it cannot be updated (said).
bool LoadForUpdate(ArchiveReader& archive, const JobOptions& options, Entries& entries,
                   ConsoleHost& host, int& status) {
    if (!LoadArchive(archive, options, entries, host, status)) return false;
    const std::string refusal = UpdateRefusal(archive.Header());
    if (refusal.empty()) {
        KeepAsCopies(archive.Header(), entries);
        return true;
    }
    host.Say(refusal);
    status = kExitFailure;
    return false;
}

int RewriteArchive(const ArchiveReader& archive, const Entries& entries, const JobOptions& options,
                   const CommandLine& command, ConsoleHost& host) {
    ArchiveWriter writer(command.archive);
    writer.KeepFormatOf(archive.Header());
    const JobOutcome outcome =
        RunConsoleJob(writer, entries, options, !command.quiet, PieceStage::None, host);
    if (outcome.status == kExitOk && !command.quiet) {
        PrintSummary("in the archive", entries, outcome.seconds);
    }
    return outcome.status;
}

// A group's first member holds the data of the whole group: its ratio is the group's.
double Ratio(const MemberRecord& entry) {
    const int64_t covered = entry.group ? entry.group->groupBytes : entry.fileSize;
    if (entry.packedSize <= 0 || covered == 0) return 100.0;
    return 100.0 * static_cast<double>(entry.packedSize) / static_cast<double>(covered);
}

int64_t PackedBytes(const MemberRecord& entry) {
    if (entry.HoldsNoData()) return 0;
    return entry.packedSize <= 0 ? entry.fileSize : entry.packedSize;
}

// One member's line of qpak l; with a `coding` (l -v) its column follows the ratio, and the
// packed size of a stored member is its size. A member whose bytes its group's first member
// holds shows "-" for both.
void PrintListRow(const MemberRecord& entry, const char* coding) {
    const std::string packedText = entry.HoldsNoData() ? std::string("-")
                                   : entry.packedSize <= 0 && !coding
                                       ? std::string("stored")
                                       : std::to_string(PackedBytes(entry));
    char ratioText[16];
    if (entry.HoldsNoData()) {
        std::snprintf(ratioText, sizeof ratioText, "%7s", "-");
    } else {
        std::snprintf(ratioText, sizeof ratioText, "%6.1f%%", Ratio(entry));
    }
    std::printf("%12" PRId64 " %12s %s ", int64_t{entry.fileSize}, packedText.c_str(), ratioText);
    if (coding) std::printf("%-8s ", coding);
    std::printf("%08" PRIx32 "  %s\n", entry.crc, ListedName(entry.path).c_str());
}

}  // namespace

int CreateArchive(const CommandLine& command, ConsoleHost& host) {
    Entries entries;
    if (!GatherMembers({command.paths, command.archive, command.quiet, command.extendedFormat},
                       entries)) {
        return kExitFailure;
    }
    JobOptions options = CreateOptions(command);
    if (command.askKey) {
        if (!host.AskNewKey(files::BaseName(command.archive), options.encryptionKey)) {
            return Interrupted() ? kExitInterrupted : kExitFailure;
        }
        options.useEncryption = true;
    }
    ArchiveWriter archive(command.archive);
    PieceStage stage =
        options.splitMode == SplitNone ? PieceStage::None : PieceStage::SplitAfterMembers;
    JobOutcome outcome = RunConsoleJob(archive, entries, options, !command.quiet, stage, host);
    if (outcome.status == kExitOk && !command.quiet) {
        PrintSummary("archived", entries, outcome.seconds);
    }
    return outcome.status;
}

int ExtractArchive(const CommandLine& command, ConsoleHost& host) {
    JobOptions options = CommonOptions(command);
    // The engine makes the folder when missing, as it does for the windows.
    if (!command.outputFolder.empty()) options.destinationFolder = command.outputFolder;
    ArchiveReader archive(command.archive);
    Entries entries;
    int status = kExitOk;
    if (!LoadArchive(archive, options, entries, host, status)) return status;
    if (!SelectNamedMembers(archive, options, entries, host)) return kExitFailure;
    if (entries.empty()) return kExitOk;
    JobOutcome outcome =
        RunConsoleJob(archive, entries, options, !command.quiet, ReadingStage(archive), host);
    if (outcome.status == kExitOk && !command.quiet) {
        PrintSummary("extracted", entries, outcome.seconds);
    }
    return outcome.status;
}

int TestArchive(const CommandLine& command, ConsoleHost& host) {
    JobOptions options = CommonOptions(command);
    options.verifyOnly = true;
    ArchiveReader archive(command.archive);
    Entries entries;
    int status = kExitOk;
    if (!LoadArchive(archive, options, entries, host, status)) return status;
    if (!SelectNamedMembers(archive, options, entries, host)) return kExitFailure;
    JobOutcome outcome;
    outcome.status = kExitOk;
    if (!entries.empty()) {
        outcome =
            RunConsoleJob(archive, entries, options, !command.quiet, ReadingStage(archive), host);
    }
    if (outcome.status == kExitOk && !command.quiet) PrintSummary("OK", entries, outcome.seconds);
    return outcome.status;
}

int UpdateArchive(const CommandLine& command, ConsoleHost& host) {
    const JobOptions options = CreateOptions(command);
    ArchiveReader archive(command.archive);
    Entries entries;
    int status = kExitOk;
    if (!LoadForUpdate(archive, options, entries, host, status)) return status;
    Entries added;
    // New members are planned as qpak a plans them, for the format the archive is written in.
    const bool extended = archive.Header().HasCodingBytes();
    if (!GatherMembers({command.paths, command.archive, command.quiet, extended}, added)) {
        return kExitFailure;
    }
    MergeMembers(entries, std::move(added));
    return RewriteArchive(archive, entries, options, command, host);
}

int DeleteMembers(const CommandLine& command, ConsoleHost& host) {
    const JobOptions options = CommonOptions(command);
    ArchiveReader archive(command.archive);
    Entries entries;
    int status = kExitOk;
    if (!LoadForUpdate(archive, options, entries, host, status)) return status;
    // A name that selects nothing changes nothing.
    if (!NoneUnmatched(archive, DropMembers(entries, options), host)) return kExitFailure;
    return RewriteArchive(archive, entries, options, command, host);
}

int ListArchive(const CommandLine& command, ConsoleHost& host) {
    const JobOptions options = CommonOptions(command);
    ArchiveReader archive(command.archive);
    Entries entries;
    int status = kExitOk;
    if (!LoadArchive(archive, options, entries, host, status)) return status;
    std::vector<ListedCoding> codings;
    if (command.verbose) codings = archive.MemberCodings(entries);
    std::printf("%12s %12s %7s %s%-8s  %s\n", "Size", "Packed", "Ratio",
                command.verbose ? "Coding   " : "", "CRC-32", "Name");
    int64_t size = 0;
    int64_t packed = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        PrintListRow(*entries[i], command.verbose ? ListedCodingName(codings[i]) : nullptr);
        size += entries[i]->fileSize;
        packed += PackedBytes(*entries[i]);
    }
    double ratio =
        size > 0 ? 100.0 * static_cast<double>(packed) / static_cast<double>(size) : 100.0;
    std::printf("%12" PRId64 " %12" PRId64 " %6.1f%% %s%-8s  %zu %s\n", size, packed, ratio,
                command.verbose ? "        " : "", "", entries.size(),
                entries.size() == 1 ? "member" : "members");
    return kExitOk;
}

}  // namespace quillpak
