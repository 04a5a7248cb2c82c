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
bool LocateArchive(ArchiveReader& archive, JobObserver& observer, JobReport& failure) {
    auto fail = [&](const std::string& text) {
        failure = CatalogErrorReport(archive.DisplayName(), text);
        observer.Failed(failure);
        return false;
    };
    int file = files::OpenForReading(archive.ArchivePath());
    if (file < 0) return fail("Could not open archive file");
    const int64_t length = std::clamp<int64_t>(files::Length(file), 0, kStubSearchLimit);
    std::vector<char> head(static_cast<size_t>(length));
    const bool readWhole = files::Read(file, head.data(), length) == length;
    files::Close(file);
    if (!readWhole) return fail("Error while reading catalog");
    const int32_t start = FindArchive(archive.ArchivePath());
    if (start < 0) return fail("This is an invalid or corrupted archive");
    archive.SetArchiveStart(start);
    return true;
}

}  // namespace

std::vector<std::unique_ptr<MemberRecord>> LoadProgramCatalog(ArchiveReader& archive,
                                                              const JobContext& job,
                                                              JobReport* failure) {
    JobReport located;
    if (!LocateArchive(archive, job.observer, located)) {
        if (failure) *failure = std::move(located);
        return {};
    }
    auto entries = archive.LoadCatalog(job);
    if (failure) *failure = archive.LastReport();
    return entries;
}

}  // namespace quillpak
