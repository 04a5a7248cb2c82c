// The jobs: plan the members, set the options as the archiver's window would, run the engine's
// worker on its own thread, and turn the outcome into an exit status.
#include "cli/Jobs.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "archive/MediaArchive.h"
#include "archive/Options.h"
#include "archive/SelfExtracting.h"
#include "cli/ConsoleHost.h"
#include "platform/core/Files.h"

namespace fs = std::filesystem;

namespace {

volatile sig_atomic_t interrupted = 0;

void OnInterrupt(int) {
    interrupted = 1;
    cancelRequested.store(true, std::memory_order_relaxed);
}

using Entries = std::vector<std::unique_ptr<FileEntry>>;

bool AddFile(const std::string& path, size_t nameStart, Entries& entries) {
    auto entry = std::make_unique<FileEntry>();
    std::string error;
    if (!MakeFileEntry(path, static_cast<int32_t>(nameStart), *entry, error)) {
        std::fprintf(stderr, "qpak: %s\n", error.c_str());
        return false;
    }
    entries.push_back(std::move(entry));
    return true;
}

bool IsSameFile(const fs::path& a, const fs::path& b) {
    std::error_code error;
    return fs::exists(b, error) && fs::equivalent(a, b, error);
}

// Every regular file below `folder`, in name order, skipping names that begin with ".".
bool AddFolder(const fs::path& folder, size_t nameStart, const fs::path& archive,
               Entries& entries) {
    std::vector<fs::directory_entry> items;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(folder, error)) items.push_back(item);
    if (error) {
        std::fprintf(stderr, "qpak: cannot read the folder %s\n", folder.c_str());
        return false;
    }
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });
    for (const auto& item : items) {
        if (item.path().filename().string().starts_with(".")) continue;
        if (item.is_directory(error) && !item.is_symlink(error)) {
            if (!AddFolder(item.path(), nameStart, archive, entries)) return false;
        } else if (item.is_regular_file(error) && !IsSameFile(item.path(), archive)) {
            if (!AddFile(item.path().string(), nameStart, entries)) return false;
        }
    }
    return true;
}

// A file is stored under its base name, a folder relative to its parent.
bool GatherMembers(const CommandLine& command, Entries& entries) {
    for (std::string path : command.paths) {
        while (path.size() > 1 && path.ends_with('/')) path.pop_back();
        size_t slash = path.rfind('/');
        size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
        bool added = files::IsFolder(path) ? AddFolder(path, nameStart, command.archive, entries)
                                           : AddFile(path, nameStart, entries);
        if (!added) return false;
    }
    if (entries.empty()) std::fprintf(stderr, "qpak: nothing to archive\n");
    return !entries.empty();
}

std::vector<const FileEntry*> JobOrder(const Entries& entries) {
    std::vector<const FileEntry*> order;
    for (const auto& entry : entries) order.push_back(entry.get());
    return order;
}

// Runs a worker on its own thread, as the archiver does, and waits for it.
int RunJob(int (*worker)(MediaArchive*), MediaArchive& archive, const Entries& entries,
           const CommandLine& command, ConsoleHost& host) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) archive.AddMember(it->get());
    {
        ConsoleProgress progress(!command.quiet && ::isatty(STDERR_FILENO), JobOrder(entries));
        dialogWindow = &progress;
        std::thread(worker, &archive).join();
        dialogWindow = nullptr;
    }
    archive.ClearMembers();
    if (Interrupted()) {
        std::fprintf(stderr, "qpak: interrupted\n");
        return kExitInterrupted;
    }
    if (FatalError()) return kExitFailure;
    if (CancelRequested() || host.Declined()) {
        std::fprintf(stderr, "qpak: cancelled\n");
        return kExitFailure;
    }
    return kExitOk;
}

void SetCreateOptions(const CommandLine& command) {
    ResetOptions(theOptions);
    theOptions.singleOutputFile = true;
    theOptions.overwriteFiles = command.assumeYes;
    theOptions.maximumCompression = command.maximumCompression;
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
    if (LooksLikeProgram(archive.archivePath)) {
        int32_t start = FindArchive(archive.archivePath);
        if (start > 0) archive.archiveStart = start;
    }
    fatalError.store(false, std::memory_order_relaxed);
    entries = archive.LoadCatalog();
    if (!entries.empty() || (!FatalError() && !CancelRequested())) return true;
    if (!FatalError() && !host.Declined()) std::fprintf(stderr, "qpak: cancelled\n");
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

bool Interrupted() {
    return interrupted != 0;
}

void InstallInterruptHandlers() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

int CreateArchive(const CommandLine& command, ConsoleHost& host) {
    Entries entries;
    if (!GatherMembers(command, entries)) return kExitFailure;
    SetCreateOptions(command);
    MediaArchive archive(command.archive);
    return RunJob(MediaArchive::CompressWorker, archive, entries, command, host);
}

int ExtractArchive(const CommandLine& command, ConsoleHost& host) {
    ResetOptions(theOptions);
    theOptions.overwriteFiles = command.assumeYes;
    if (!command.outputFolder.empty()) {
        std::error_code error;
        fs::create_directories(command.outputFolder, error);
        theOptions.decompressedFolder = command.outputFolder + "/";
    }
    MediaArchive archive(command.archive);
    Entries entries;
    if (!LoadArchive(archive, entries, host)) return kExitFailure;
    if (entries.empty()) return kExitOk;
    return RunJob(MediaArchive::ExtractWorker, archive, entries, command, host);
}

int TestArchive(const CommandLine& command, ConsoleHost& host) {
    ResetOptions(theOptions);
    MediaArchive archive(command.archive);
    archive.verifyOnly = true;
    Entries entries;
    if (!LoadArchive(archive, entries, host)) return kExitFailure;
    int status = entries.empty()
                     ? kExitOk
                     : RunJob(MediaArchive::ExtractWorker, archive, entries, command, host);
    if (status == kExitOk) std::printf("%zu members OK\n", entries.size());
    return status;
}

int ListArchive(const CommandLine& command, ConsoleHost& host) {
    ResetOptions(theOptions);
    MediaArchive archive(command.archive);
    Entries entries;
    if (!LoadArchive(archive, entries, host)) return kExitFailure;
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
