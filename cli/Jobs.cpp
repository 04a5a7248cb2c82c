// The jobs: plan the members, set the options as the archiver's window would, run the engine's
// worker through the console job runner, and turn the outcome into an exit status.
#include "cli/Jobs.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "archive/MediaArchive.h"
#include "archive/Options.h"
#include "archive/SelfExtracting.h"
#include "cli/Gathering.h"
#include "console/ConsoleHost.h"
#include "console/ConsoleJob.h"

namespace quillpak {

namespace fs = std::filesystem;

namespace {

void SetCreateOptions(const CommandLine& command) {
    ResetOptions(theOptions);
    theOptions.singleOutputFile = true;
    theOptions.overwriteFiles = command.assumeYes;
    theOptions.maximumCompression = command.maximumCompression;
    theOptions.extendedFormat = command.extendedFormat;
    theOptions.useEncryption = command.keyGiven;
    theOptions.encryptionKey = command.keyText;
    theOptions.selfExtracting = command.selfExtracting;
    if (command.splitKilobytes > 0) {
        theOptions.splitMode = SplitFiles;
        theOptions.splitFileSize = command.splitKilobytes * 1024;
    } else if (!command.volumeFolder.empty()) {
        theOptions.splitMode = SplitVolumes;
        theOptions.outputDrive = command.volumeFolder;
    }
}

// Loads the catalog of a plain archive, a self-extracting program or a first volume.
bool LoadArchive(MediaArchive& archive, Entries& entries, ConsoleHost& host) {
    if (LooksLikeProgram(archive.ArchivePath())) {
        int32_t start = FindArchive(archive.ArchivePath());
        if (start > 0) archive.SetArchiveStart(start);
    }
    fatalError.store(false, std::memory_order_relaxed);
    entries = archive.LoadCatalog();
    if (!entries.empty() || (!FatalError() && !CancelRequested())) return true;
    if (!FatalError() && !host.Declined()) host.Say("cancelled");
    return false;
}

// The folder -o names is made first; when that fails nothing else is tried.
bool MakeOutputFolder(const std::string& folder, ConsoleHost& host) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (!error) return true;
    host.Say("cannot make the folder " + folder + ": " + error.message());
    return false;
}

double Ratio(const FileEntry& entry) {
    if (entry.packedSize <= 0 || entry.fileSize == 0) return 100.0;
    return 100.0 * entry.packedSize / entry.fileSize;
}

int64_t PackedBytes(const FileEntry& entry) {
    return entry.packedSize <= 0 ? entry.fileSize : entry.packedSize;
}

}  // namespace

int CreateArchive(const CommandLine& command, ConsoleHost& host) {
    Entries entries;
    if (!GatherMembers({command.paths, command.archive, command.quiet}, entries)) {
        return kExitFailure;
    }
    SetCreateOptions(command);
    MediaArchive archive(command.archive);
    PieceStage stage =
        theOptions.splitMode == SplitNone ? PieceStage::None : PieceStage::SplitAfterMembers;
    JobOutcome outcome =
        RunConsoleJob(MediaArchive::CompressWorker, archive, entries, !command.quiet, stage, host);
    if (outcome.status == kExitOk && !command.quiet) {
        PrintSummary("archived", entries, outcome.seconds);
    }
    return outcome.status;
}

int ExtractArchive(const CommandLine& command, ConsoleHost& host) {
    ResetOptions(theOptions);
    theOptions.overwriteFiles = command.assumeYes;
    if (!command.outputFolder.empty()) {
        if (!MakeOutputFolder(command.outputFolder, host)) return kExitFailure;
        theOptions.decompressedFolder = command.outputFolder + "/";
    }
    MediaArchive archive(command.archive);
    Entries entries;
    if (!LoadArchive(archive, entries, host)) return JobExitStatus(&host);
    if (entries.empty()) return kExitOk;
    JobOutcome outcome = RunConsoleJob(MediaArchive::ExtractWorker, archive, entries,
                                       !command.quiet, ReadingStage(archive), host);
    if (outcome.status == kExitOk && !command.quiet) {
        PrintSummary("extracted", entries, outcome.seconds);
    }
    return outcome.status;
}

int TestArchive(const CommandLine& command, ConsoleHost& host) {
    ResetOptions(theOptions);
    MediaArchive archive(command.archive);
    archive.SetVerifyOnly(true);
    Entries entries;
    if (!LoadArchive(archive, entries, host)) return JobExitStatus(&host);
    JobOutcome outcome;
    outcome.status = kExitOk;
    if (!entries.empty()) {
        outcome = RunConsoleJob(MediaArchive::ExtractWorker, archive, entries, !command.quiet,
                                ReadingStage(archive), host);
    }
    if (outcome.status == kExitOk) PrintSummary("OK", entries, outcome.seconds);
    return outcome.status;
}

int ListArchive(const CommandLine& command, ConsoleHost& host) {
    ResetOptions(theOptions);
    MediaArchive archive(command.archive);
    Entries entries;
    if (!LoadArchive(archive, entries, host)) return JobExitStatus(&host);
    std::printf("%12s %12s %7s %-8s  %s\n", "Size", "Packed", "Ratio", "CRC-32", "Name");
    int64_t size = 0;
    int64_t packed = 0;
    for (const auto& entry : entries) {
        std::string packedText =
            entry->packedSize <= 0 ? "stored" : std::to_string(entry->packedSize);
        std::printf("%12" PRId32 " %12s %6.1f%% %08" PRIx32 "  %s\n", entry->fileSize,
                    packedText.c_str(), Ratio(*entry), entry->crc, entry->path.c_str());
        size += entry->fileSize;
        packed += PackedBytes(*entry);
    }
    double ratio =
        size > 0 ? 100.0 * static_cast<double>(packed) / static_cast<double>(size) : 100.0;
    std::printf("%12" PRId64 " %12" PRId64 " %6.1f%% %-8s  %zu members\n", size, packed, ratio, "",
                entries.size());
    return kExitOk;
}

}  // namespace quillpak
