// The extraction job: re-creates each queued member below the destination folder, decoding it
// block by block (or copying a stored member), and checks its CRC-32. Each member is written
// under a temporary name beside its output and renamed over it once its CRC matched; a failure or
// cancel deletes the temporary file and puts the entry back in its stored form.
#include <algorithm>
#include <memory>

#include "archive/ArchiveReader.h"
#include "archive/CatalogLayout.h"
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

ArchiveReader::ArchiveReader(const std::string& path) : header(path) {}

// A job that never reached its end leaves no temporary file behind its reader.
ArchiveReader::~ArchiveReader() {
    ClearMembers();
    files::Close(archiveFile);
    files::Close(memberFile);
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
    memberOpener.reset();
    files::Close(archiveFile);
    files::Close(memberFile);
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
    // Helper threads for audio frames, for this job only; older archives have no audio members.
    const int threads =
        Options().codingThreads > 0 ? Options().codingThreads : WorkTeam::ProcessorCount();
    std::unique_ptr<WorkTeam> team;
    if (threads > 1 && header.HasCodingBytes()) team = std::make_unique<WorkTeam>(threads);
    decodeTeam = team.get();
    bool going = BeginExtract();
    while (going && !Cancelled()) going = ExtractStep();
    // A stop at any moment, even before the first step, ends here: nothing partial stays.
    if (Stopped()) {
        AbortExtract();
    } else {
        EndExtract();
    }
    decodeTeam = nullptr;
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
    const std::string& wholePath = pieces.WholeArchivePath();
    archiveFile = files::OpenForReading(wholePath.empty() ? header.path : wholePath);
    if (archiveFile < 0) {
        return FailExtract(Failure::ReadingArchive, "Could not open the archive for reading");
    }
    guarded.Add(archiveFile);
    // A split set's end is known once it is joined: it must be where the catalog's data ends.
    if (!wholePath.empty() && dataEnd >= 0 &&
        files::Length(archiveFile) - header.archiveStart != dataEnd) {
        return FailExtract(Failure::ReadingArchive, "This is an invalid or corrupted archive");
    }
    currentMember = members.Head();
    return !currentMember || StartMember();
}

// Members whose files the user keeps are passed over; each is read from its own offset, so
// nothing of theirs needs reading.
bool ArchiveReader::StartMember() {
    Output outcome;
    while ((outcome = CreateOutputFile()) == Output::Skipped) {
        Observer().MemberSkipped(*currentMember->entry);
        currentMember = currentMember->next;
        if (!currentMember) return true;
    }
    if (outcome == Output::Failed) {
        AbortExtract();
        return false;
    }
    MemberRecord& entry = *currentMember->entry;
    Observer().MemberStarted(entry);
    memberCrc.Reset();
    consumed = 0;
    cipher.StartAt(entry.dataOffset);
    // A crafted offset near INT64_MAX would wrap once the stub's length is added.
    int64_t position = 0;
    if (__builtin_add_overflow(int64_t{header.archiveStart}, entry.dataOffset, &position) ||
        !files::Seek(archiveFile, position)) {
        return FailExtract(Failure::ReadingArchive, "Error while reading archive");
    }
    OpenMemberSeal(entry);
    decoder.StartMember(entry.fileSize);
    written = 0;
    input.Clear();
    return true;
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

ArchiveReader::Output ArchiveReader::CreateOutputFile() {
    MemberRecord& entry = *currentMember->entry;
    if (!CheckStoredName(entry)) return Output::Failed;
    if (Options().verifyOnly) {
        memberFile = files::OpenDiscard();
        return memberFile >= 0 ? Output::Created : FailOutput("Could not create file");
    }
    const std::string relative = NativeRelativePath(entry.path);
    const std::string outputPath = DestinationFolder() + relative;
    if (!OpenOutputFolder(relative)) return Output::Failed;
    if (Output may = MayWriteOutput(entry); may != Output::Created) return may;
    if (files::KindIn(output->Folder(), outputName) != files::EntryKind::Folder) {
        memberFile = files::CreateTemporaryIn(output->Folder(), 0666, outputPath, outputTempName);
        reporter.ShowTemporaryAs(outputTempName, outputPath);
    }
    if (memberFile < 0) return FailOutput("Could not create file");
    entry.path = outputPath;
    entry.nameStart = static_cast<int32_t>(DestinationFolder().size());
    return Output::Created;
}

// Walks to the member's folder below the destination, making what is missing; a symbolic link
// on the way (or at the name itself) is never followed, so nothing lands outside.
bool ArchiveReader::OpenOutputFolder(const std::string& relative) {
    using Outcome = files::OutputFolder::Outcome;
    const Outcome outcome = output->OpenFolderOf(relative, outputName);
    if (outcome == Outcome::ThroughLink ||
        (outcome == Outcome::Opened &&
         files::KindIn(output->Folder(), outputName) == files::EntryKind::Link)) {
        return FailExtract(Failure::WritingFile, "Could not create file: the path " + relative +
                                                     " goes through a symbolic link");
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
ArchiveReader::Output ArchiveReader::MayWriteOutput(const MemberRecord& entry) {
    files::FileIdentity identity;
    const bool exists = files::IdentityIn(output->Folder(), outputName, identity);
    if (exists && guarded.Guards(identity)) {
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
    if (files::FreeBytesIn(output->Folder(), free) && entry.fileSize > free) {
        return FailOutput("Not enough free space: " + std::to_string(entry.fileSize - free) +
                          " more bytes are needed");
    }
    return Output::Created;
}

bool ArchiveReader::ExtractStep() {
    if (!currentMember) return false;  // a job without members has nothing to extract
    MemberRecord& entry = *currentMember->entry;
    bool finished = true;
    bool restored = true;
    if (entry.packedSize <= 0) {
        restored = CopyStored();
        written = entry.fileSize;
        consumed = entry.packedSize;
    } else if (header.HasCodingBytes()) {
        restored = DecodeCodedMember(finished);
    } else {
        restored = DecodeBlocks(finished);
    }
    SendProgress(written, entry.fileSize);
    if (!restored || (finished && !FinishExtractedMember(entry))) return false;
    if (Cancelled()) {
        AbortExtract();
        return false;
    }
    return currentMember != nullptr;
}

// A step's blocks restore at most kBlockBytes and 3 raw bytes each; the last may be a damaged one
// that writes a whole decoding area before it is refused.
constexpr int32_t kDecodedStepBytes = (kBlocksPerStep - 1) * (kBlockBytes + 3) + kDecodeAreaBytes;

// Decodes up to one step of blocks back to back into stepBytes, then writes and checksums them
// at once; `finished` when the member's bytes are all restored.
bool ArchiveReader::DecodeBlocks(bool& finished) {
    stepBytes.resize(kDecodedStepBytes);
    const DecodeStep step =
        decoder.DecodeBlocks(*this, kBlocksPerStep, stepBytes.data(), &reporter.Cancel().Flag());
    written += step.outputBytes;
    if (step.outcome == DecodeOutcome::SourceFailed) return false;
    if (step.outcome == DecodeOutcome::Damaged) {
        return FailExtract(Failure::ReadingArchive, "Unexpected end of file",
                           DamagedMemberExplanation());
    }
    finished = step.outcome == DecodeOutcome::MemberDone;
    return WriteDecoded(step.outputBytes);
}

// Refills below the threshold while the member's records last, so a whole record is buffered.
bool ArchiveReader::FillRecords() {
    const int32_t buffered = input.AvailableBytes();
    if (buffered < kRefillThreshold && consumed + buffered < currentMember->entry->packedSize) {
        return RefillFromArchive();
    }
    return true;
}

void ArchiveReader::TakeRecords(int32_t count) {
    input.Take(count);
    consumed += count;
}

bool ArchiveReader::WriteDecoded(int32_t length) {
    if (length == 0) return true;
    if (files::Write(memberFile, stepBytes.data(), length) != length) {
        return FailExtract(Failure::WritingFile, "Error while writing file");
    }
    memberCrc.Update(stepBytes.data(), static_cast<size_t>(length));
    return true;
}

// Checks a member whose bytes are all out and moves on to the next one, if any.
bool ArchiveReader::FinishExtractedMember(MemberRecord& entry) {
    if (consumed != entry.packedSize) {
        return FailExtract(Failure::ReadingArchive, "Unexpected end of file",
                           DamagedMemberExplanation());
    }
    if (!MemberSealEnded()) return false;
    files::Close(memberFile);
    if (entry.crc != memberCrc.Final()) {
        return FailExtract(Failure::WritingFile, "CRC error", DamagedMemberExplanation());
    }
    if (!Options().verifyOnly &&
        !files::ReplaceIn(output->Folder(), outputTempName, outputName, entry.path)) {
        return FailExtract(Failure::WritingFile, "Could not create file");
    }
    outputTempName.clear();
    Observer().MemberDone(entry);
    currentMember = currentMember->next;
    return !currentMember || StartMember();
}

bool ArchiveReader::RefillFromArchive() {
    const int64_t unread = currentMember->entry->packedSize - consumed - input.AvailableBytes();
    const std::span<uint8_t> room = input.PrepareRefill(unread);
    const auto count = static_cast<int32_t>(room.size());
    if (!ReadMemberData(room.data(), room.size())) return false;
    input.Commit(count);
    return true;
}

// In a sealed archive the member's data is a stream of its own, opened from its first byte.
void ArchiveReader::OpenMemberSeal(const MemberRecord& entry) {
    memberOpener.reset();
    if (!header.sealed || !header.seal) return;
    memberSource = std::make_unique<FileSource>(archiveFile);
    memberOpener = std::make_unique<OpeningSource>(*memberSource,
                                                   StoredDataBytes(MemberDataBytes(entry), true),
                                                   header.seal->memberData, entry.streamHeader);
}

// Reads the member's plain data bytes; false after a failure (reported).
bool ArchiveReader::ReadMemberData(uint8_t* bytes, size_t count) {
    if (!memberOpener) {
        if (cipher.Read(archiveFile, bytes, count)) return true;
        return FailExtract(Failure::ReadingArchive, "Error while reading archive");
    }
    if (ReadExactly(*memberOpener, bytes, static_cast<int64_t>(count))) return true;
    return FailSealedMember();
}

bool ArchiveReader::FailSealedMember() {
    if (memberOpener->Status() == CoderStatus::SourceFailed) {
        return FailExtract(Failure::ReadingArchive, "Error while reading archive");
    }
    return FailExtract(Failure::ReadingArchive, "This is an invalid or corrupted archive",
                       DamagedMemberExplanation());
}

// A sealed member's stream must end right after its data: a stream cut at a chunk's end, or
// one that goes on, is damage even when every byte read so far opened.
bool ArchiveReader::MemberSealEnded() {
    if (!memberOpener) return true;
    uint8_t extra = 0;
    if (memberOpener->Read(&extra, 1) == 0 && memberOpener->Status() == CoderStatus::Ok) {
        return true;
    }
    if (memberOpener->Status() == CoderStatus::Ok) {
        return FailExtract(Failure::ReadingArchive, "This is an invalid or corrupted archive",
                           DamagedMemberExplanation());
    }
    return FailSealedMember();
}

bool ArchiveReader::CopyStored() {
    const MemberRecord& entry = *currentMember->entry;
    uint8_t* buffer = input.Storage().data();
    while (consumed < entry.fileSize) {
        int32_t count =
            static_cast<int32_t>(std::min<int64_t>(kBufferSize, entry.fileSize - consumed));
        if (!ReadMemberData(buffer, static_cast<size_t>(count))) return false;
        memberCrc.Update(buffer, static_cast<size_t>(count));
        if (files::Write(memberFile, buffer, count) != count) {
            return FailExtract(Failure::WritingFile, "Error while writing file");
        }
        consumed += count;
    }
    return true;
}

void ArchiveReader::EndExtract() {
    files::Close(archiveFile);
    pieces.RemoveWholeArchive();
}

}  // namespace quillpak
