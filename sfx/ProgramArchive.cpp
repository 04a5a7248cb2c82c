// Locating the archive behind the stub, then the engine's catalog reader from there.
#include "sfx/ProgramArchive.h"

#include <algorithm>

#include "archive/SelfExtracting.h"
#include "platform/core/Files.h"

namespace quillpak {

namespace {

// The program file must open and its head read whole before the marker is looked for; each
// failure has its own text. FindArchive reads the head once more, by path: at most 1 MiB, once
// per run.
bool LocateArchive(MediaArchive& archive) {
    int file = files::OpenForReading(archive.ArchivePath());
    if (file < 0) {
        archive.ReportCatalogError("Could not open archive file");
        return false;
    }
    const int64_t length = std::clamp<int64_t>(files::Length(file), 0, kStubSearchLimit);
    std::vector<char> head(static_cast<size_t>(length));
    const bool readWhole = files::Read(file, head.data(), length) == length;
    files::Close(file);
    if (!readWhole) {
        archive.ReportCatalogError("Error while reading catalog");
        return false;
    }
    const int32_t start = FindArchive(archive.ArchivePath());
    if (start < 0) {
        archive.ReportCatalogError("This is an invalid or corrupted archive");
        return false;
    }
    archive.SetArchiveStart(start);
    return true;
}

}  // namespace

std::vector<std::unique_ptr<FileEntry>> LoadProgramCatalog(MediaArchive& archive) {
    if (!LocateArchive(archive)) return {};
    return archive.LoadCatalog();
}

}  // namespace quillpak
