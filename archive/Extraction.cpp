// The extraction job: re-creates each queued member below the destination folder from the bytes
// a MemberRestorer gives (on helper threads, ahead of the job's, when it has several), and checks
// its CRC-32. Each member is written under a temporary name beside its output and renamed over it
// once its CRC matched; a failure or cancel deletes the temporary file and puts the entry back in
// its stored form.
#include <algorithm>
#include <memory>
#include <optional>

#include "archive/ArchiveReader.h"
#include "archive/CatalogLayout.h"
#include "archive/RestoringTeam.h"
#include "archive/StoredNames.h"
#include "platform/core/Files.h"
#include "platform/core/WorkTeam.h"

namespace quillpak {

namespace {

// A stored name as it can be shown in a message: control bytes (NUL among them) as "?".
std::string Printable(const std::string& name) {
    std::string shown = name;
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    }
    return shown;
}

std::string WithoutFinalSlash(std::string folder) {
    if (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
    return folder;
}

}  // namespace

// Writes a member's restored bytes to its output on the job's thread and shows its progress
// whenever the percent done changes.
class OutputWriter final : public RestoredBytes {
public:
    OutputWriter(int file, int64_t size, JobReporter& reporter)
        : file(file), size(size), reporter(reporter) {}

    bool Take(const uint8_t* bytes, int64_t count) override {
        if (reporter.Cancelled()) return false;
        if (files::Write(file, bytes, count) != count) {
            refusal = files::LastSystemFailure();
            return false;
        }
        written += count;
        ShowProgress();
        return true;
    }
    // The last bytes are out: a member without bytes is complete too.
    void Complete() {
        written = size;
        ShowProgress();
    }
    // Why a write failed, if one did.
    const std::optional<files::SystemFailure>& Refusal() const { return refusal; }
    void SetCrc(uint32_t value) { crc = value; }
    uint32_t Crc() const { return crc; }

private:
    void ShowProgress() {
        const int percent = size > 0 ? static_cast<int>(written * 100 / size) : 100;
        if (percent == shownPercent) return;
        shownPercent = percent;
        reporter.SendProgress(written, size);
    }

    int file;
    int64_t size;
    JobReporter& reporter;
    int64_t written = 0;
    int shownPercent = -1;
    uint32_t crc = 0;
    std::optional<files::SystemFailure> refusal;
};

ArchiveReader::ArchiveReader(const std::string& path) : header(path) {}

// A job that never reached its end leaves no temporary file behind its reader.
ArchiveReader::~ArchiveReader() {
    ClearMembers();
    files::Close(archiveFile);
    files::Close(memberFile);
    files::Close(madeFileToCopy);
    RemoveOutputTemporary();
}

void ArchiveReader::RemoveOutputTemporary() {
    if (output && !outputTempName.empty()) files::RemoveFileIn(output->Folder(), outputTempName);
    outputTempName.clear();
}

void ArchiveReader::ClearMembers() {
    members.Clear();
    currentMember = nullptr;
}

bool ArchiveReader::HasOpenFiles() const {
    return archiveFile >= 0 || memberFile >= 0 || pieces.HasOpenFiles();
}

bool ArchiveReader::FailExtract(Failure what, const std::string& text,
                                const std::string& explanation) {
    reporter.Report(what, header.displayName, currentMember ? currentMember->entry : nullptr, text,
                    explanation);
    AbortExtract();
    return false;
}

ArchiveReader::Output ArchiveReader::FailOutput(const std::string& text) {
    static_cast<void>(FailExtract(Failure::WritingFile, text));
    return Output::Failed;
}

void ArchiveReader::AbortExtract() {
    files::Close(archiveFile);
    files::Close(memberFile);
    files::Close(madeFileToCopy);
    RemoveOutputTemporary();
    // A failed job leaves no empty folders of its own making.
    if (output) output->RemoveMadeFolders();
    pieces.Discard();
    // Only an entry whose output was created has its relative part past nameStart. A stored
    // name is no proof: a crafted one may lack the ".\" (and even be absolute), and an output
    // below a destination such as "./out/" begins with "." too.
    MemberRecord* entry = currentMember ? currentMember->entry : nullptr;
    if (entry && entry->nameStart > 0) {
        entry->path = StoredNameFrom(std::string_view(entry->path).substr(entry->nameStart));
        entry->nameStart = 0;
    }
}

JobResult ArchiveReader::Extract(const JobContext& context) {
    reporter.Start(context);
    const int threads =
        Options().codingThreads > 0 ? Options().codingThreads : WorkTeam::ProcessorCount();
    if (BeginExtract()) RestoreMembers(threads);
    // A stop at any moment, even before the first member, ends here: nothing partial stays.
    if (Stopped()) {
        AbortExtract();
    } else {
        EndExtract();
    }
    output.reset();
    return reporter.Finish();
}

bool ArchiveReader::BeginExtract() {
    // No output may replace the archive being read (the self-extracting program included) or,
    // once joined, one of its pieces or the joined copy.
    guarded.Clear();
    guarded.Add(header.path);
    // Made first: a split set is joined beside its output when no temporary folder is set.
    if (!Options().verifyOnly) output = std::make_unique<files::OutputFolder>(DestinationFolder());
    if ((header.flags & FlagSplit) && !pieces.Join()) return false;
    archiveFile = files::OpenForReading(ArchiveFilePath());
    if (archiveFile < 0) {
        return FailExtract(Failure::ReadingArchive, "Could not open the archive for reading");
    }
    guarded.Add(archiveFile);
    // A split set's end is known once it is joined: it must be where the catalog's data ends.
    if (!pieces.WholeArchivePath().empty() && dataEnd >= 0 &&
        files::Length(archiveFile) - header.archiveStart != dataEnd) {
        return FailExtract(Failure::ReadingArchive, "This is an invalid or corrupted archive");
    }
    return true;
}

// The archive itself, or the whole copy a split set was joined into.
std::string ArchiveReader::ArchiveFilePath() const {
    const std::string& wholePath = pieces.WholeArchivePath();
    return wholePath.empty() ? header.path : wholePath;
}

// Every step a user can see happens here, member after member in list order: the output file,
// the question about one that is there, the events, the checks and the reports. With several
// threads, helpers restore the members after the current one meanwhile; on one, each member is
// restored here as it is written. Ends when the members are done or the job stopped.
void ArchiveReader::RestoreMembers(int threads) {
    std::vector<const MemberRecord*> entries;
    for (ArchiveMember* node = members.Head(); node; node = node->next) {
        entries.push_back(node->entry);
    }
    std::unique_ptr<RestoringTeam> team;
    std::unique_ptr<MemberRestorer> restorer;
    if (threads > 1 && !entries.empty()) {
        team = std::make_unique<RestoringTeam>(header, ArchiveFilePath(), entries, threads);
    } else {
        restorer = std::make_unique<MemberRestorer>(header, archiveFile, nullptr,
                                                    reporter.Cancel().Flag());
    }
    size_t index = 0;
    for (currentMember = members.Head(); currentMember && !Stopped();
         currentMember = currentMember->next, ++index) {
        const Output outcome = CreateOutputFile(team.get(), index);
        if (outcome == Output::Failed) return;
        MemberRecord& entry = *currentMember->entry;
        if (outcome == Output::Skipped) {
            Observer().MemberSkipped(entry);
            if (team) team->Drop(index);
            continue;
        }
        // Once unnamed files are known to work here, the team makes the small members' files.
        if (team && output && output->UnnamedFilesWork()) team->MakeFilesIn(output->RootHandle());
        Observer().MemberStarted(entry);
        OutputWriter writer(memberFile, entry.fileSize, reporter);
        const bool written = WriteMember(team.get(), restorer.get(), index, writer);
        files::Close(madeFileToCopy);
        if (!written || !FinishExtractedMember(entry, writer.Crc())) return;
    }
}

bool ArchiveReader::WriteMember(RestoringTeam* team, MemberRestorer* restorer, size_t index,
                                OutputWriter& writer) {
    if (!team) return WriteFromRestorer(*restorer, writer);
    const RestoredMember& result = team->Result(index);
    if (madeByTeam) {
        writer.SetCrc(result.crc);
        return MemberWritten(true, std::nullopt, writer);
    }
    if (madeFileToCopy >= 0) return CopyMadeFile(result, writer);
    return WriteFromTeam(*team, index, writer);
}

// The file the team made for the member, if it made one: named in the member's folder as it is
// when nothing is there and the folder is on the destination's file system, copied otherwise.
bool ArchiveReader::TakeMadeFile(RestoringTeam& team, size_t index,
                                 const files::FolderEntry& existing) {
    if (currentMember->entry->fileSize >= RestoringTeam::kMadeAheadBelow) return false;
    const int file = team.TakeMadeFile(index, reporter.Cancel());
    if (file < 0) return false;
    if (existing.kind == files::EntryKind::Missing && output->FolderOnRootSystem()) {
        memberFile = file;
        outputUnnamed = true;
        madeByTeam = true;
        return true;
    }
    madeFileToCopy = file;
    return false;
}

bool ArchiveReader::CopyMadeFile(const RestoredMember& result, OutputWriter& writer) {
    const int64_t size = currentMember->entry->fileSize;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!files::Seek(madeFileToCopy, 0) ||
        files::Read(madeFileToCopy, bytes.data(), size) != size) {
        return FailExtract(Failure::WritingFile, "Error while writing file");
    }
    const bool copied = writer.Take(bytes.data(), size);
    if (copied) writer.SetCrc(result.crc);
    return MemberWritten(copied, std::nullopt, writer);
}

std::string ArchiveReader::DestinationFolder() const {
    std::string folder =
        Options().destinationFolder.empty() ? std::string(".") : Options().destinationFolder;
    if (!folder.ends_with('/')) folder += '/';
    return folder;
}

// Refuses a stored name that could reach outside the destination before anything is created.
// The name is judged as a test judges it, before anything is created: one that could reach
// outside the destination, or that no file system here can hold, is refused.
bool ArchiveReader::CheckStoredName(const MemberRecord& entry) {
    if (!IsSafeStoredName(entry.path)) {
        return FailExtract(Failure::ReadingArchive, "The member name " + Printable(entry.path) +
                                                        " is not a safe relative path");
    }
    const std::string misfit = StoredNameMisfit(entry.path);
    if (!misfit.empty()) {
        return FailExtract(
            Failure::ReadingArchive,
            "The member name " + Printable(StoredDisplayName(entry.path)) + " " + misfit);
    }
    return true;
}

namespace {

std::string ThroughLink(const std::string& relative) {
    return "Could not create file: the path " + relative + " goes through a symbolic link";
}

}  // namespace

ArchiveReader::Output ArchiveReader::CreateOutputFile(RestoringTeam* team, size_t index) {
    MemberRecord& entry = *currentMember->entry;
    madeByTeam = false;  // whatever the member before had
    if (!CheckStoredName(entry)) return Output::Failed;
    if (Options().verifyOnly) {
        memberFile = files::OpenDiscard();
        return memberFile >= 0 ? Output::Created : FailOutput("Could not create file");
    }
    const std::string relative = NativeRelativePath(entry.path);
    const std::string outputPath = DestinationFolder() + relative;
    if (!OpenOutputFolder(relative)) return Output::Failed;
    const files::FolderEntry existing = files::EntryIn(output->Folder(), outputName);
    if (existing.kind == files::EntryKind::Link) return FailOutput(ThroughLink(relative));
    if (Output may = MayWriteOutput(entry, existing); may != Output::Created) return may;
    outputUnnamed = false;
    if (team && TakeMadeFile(*team, index, existing)) {
        entry.path = outputPath;
        entry.nameStart = static_cast<int32_t>(DestinationFolder().size());
        return Output::Created;
    }
    // A file without a name until it is complete, where nothing is to be replaced: one step
    // less in the folder than a temporary name renamed, and nothing left if the process dies.
    if (existing.kind == files::EntryKind::Missing) {
        memberFile = output->CreateUnnamed(0666);
        outputUnnamed = memberFile >= 0;
    }
    if (!outputUnnamed && existing.kind != files::EntryKind::Folder) {
        memberFile = files::CreateTemporaryIn(output->Folder(), 0666, outputPath, outputTempName);
        reporter.ShowTemporaryAs(outputTempName, outputPath);
    }
    if (memberFile < 0) return FailOutput("Could not create file");
    entry.path = outputPath;
    entry.nameStart = static_cast<int32_t>(DestinationFolder().size());
    return Output::Created;
}

// Walks to the member's folder below the destination, making what is missing; a symbolic link
// on the way (or at the name itself, see CreateOutputFile) is never followed, so nothing lands
// outside.
bool ArchiveReader::OpenOutputFolder(const std::string& relative) {
    using Outcome = files::OutputFolder::Outcome;
    const Outcome outcome = output->OpenFolderOf(relative, outputName);
    if (outcome == Outcome::ThroughLink) {
        return FailExtract(Failure::WritingFile, ThroughLink(relative));
    }
    if (outcome == Outcome::Opened) return true;
    const std::string explanation =
        output->IsOpen()
            ? std::string()
            : "The destination folder " + WithoutFinalSlash(output->Root()) + " could not be made.";
    return FailExtract(Failure::WritingFile, "Could not create file", explanation);
}

// The output may replace neither the archive being read nor, unasked, a file that is there; and
// the member must fit in the space left.
ArchiveReader::Output ArchiveReader::MayWriteOutput(const MemberRecord& entry,
                                                    const files::FolderEntry& existing) {
    const bool exists = existing.identity.has_value();
    if (exists && guarded.Guards(*existing.identity)) {
        return FailOutput("Could not create file: it would replace the archive being read");
    }
    if (exists && !Options().overwriteFiles) {
        switch (reporter.AskOverwriteMember(entry.displayName)) {
            case ExistingFile::Keep:
                return Output::Skipped;
            case ExistingFile::Stop:
                return Output::Failed;
            case ExistingFile::Replace:
                break;
        }
    }
    int64_t free = 0;
    if (output->FreeBytesFor(entry.fileSize, free) && entry.fileSize > free) {
        return FailOutput("Not enough free space: " + std::to_string(entry.fileSize - free) +
                          " more bytes are needed");
    }
    return Output::Created;
}

bool ArchiveReader::WriteFromRestorer(MemberRestorer& restorer, OutputWriter& writer) {
    const bool restored = restorer.Restore(*currentMember->entry, writer);
    if (restored) writer.SetCrc(restorer.Crc());
    return MemberWritten(restored, restorer.LastFailure(), writer);
}

// Writes the member's bytes as the helper restoring it queues them.
bool ArchiveReader::WriteFromTeam(RestoringTeam& team, size_t index, OutputWriter& writer) {
    std::vector<uint8_t> bytes;
    int64_t count = 0;
    while (true) {
        const RestoringTeam::Taken taken = team.Take(index, bytes, count, reporter.Cancel());
        if (taken == RestoringTeam::Taken::Cancelled) return false;
        if (taken == RestoringTeam::Taken::Ended) break;
        const bool took = writer.Take(bytes.data(), count);
        team.GiveBack(std::move(bytes));
        if (!took) return MemberWritten(false, std::nullopt, writer);
    }
    const RestoredMember& result = team.Result(index);
    if (result.restored) writer.SetCrc(result.crc);
    return MemberWritten(result.restored, result.failure, writer);
}

// Reports why a member's bytes did not all go out, if they did not: the output refused them,
// or its data could not be read or restored. A stop is no failure.
bool ArchiveReader::MemberWritten(bool restored, const std::optional<RestoreFailure>& failure,
                                  OutputWriter& writer) {
    if (writer.Refusal()) {
        files::SystemFailure refusal = *writer.Refusal();
        // An unnamed file's handle names no path of its own: the member's output is meant.
        if (outputUnnamed) refusal.path = currentMember->entry->path;
        files::RestoreSystemFailure(refusal);
        return FailExtract(Failure::WritingFile, "Error while writing file");
    }
    if (failure) {
        files::RestoreSystemFailure(failure->system);
        return FailExtract(failure->what, failure->text, failure->explanation);
    }
    if (Cancelled()) return false;
    if (!restored) return FailExtract(Failure::ReadingArchive, "Error while reading archive");
    writer.Complete();
    return true;
}

// Checks a member whose bytes are all out and gives it its own name.
bool ArchiveReader::FinishExtractedMember(MemberRecord& entry, uint32_t crc) {
    if (entry.crc != crc) {
        files::Close(memberFile);
        return FailExtract(Failure::WritingFile, "CRC error", DamagedMemberExplanation());
    }
    // An unnamed file is named while its handle is open; a file that took the name meanwhile
    // is never replaced unasked.
    const bool named =
        Options().verifyOnly ||
        (outputUnnamed
             ? files::LinkIn(output->Folder(), memberFile, outputName, entry.path)
             : files::ReplaceIn(output->Folder(), outputTempName, outputName, entry.path));
    files::Close(memberFile);
    if (!named) return FailExtract(Failure::WritingFile, "Could not create file");
    outputTempName.clear();
    Observer().MemberDone(entry);
    return true;
}

void ArchiveReader::EndExtract() {
    files::Close(archiveFile);
    pieces.RemoveWholeArchive();
}

}  // namespace quillpak
