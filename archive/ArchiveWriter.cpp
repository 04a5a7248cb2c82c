// The compression job: opens the output, writes a provisional header and catalog, codes the
// members in batches of at most 100 blocks, stores a member uncoded when coding did not pay, and
// rewrites header and catalog with the final sizes and CRCs. The archive is written under a
// temporary name beside its final one and renamed over it only when complete, so a failed,
// cancelled or killed job leaves whatever was at that path before.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "archive/MediaArchive.h"
#include "archive/ParallelBlockCoder.h"
#include "archive/StoredNames.h"
#include "platform/core/Files.h"
#include "platform/core/WorkTeam.h"

namespace quillpak {

JobResult MediaArchive::Compress(const JobContext& context) {
    Start(context);
    // The helper threads live for this job only.
    const int threads =
        Options().codingThreads > 0 ? Options().codingThreads : WorkTeam::ProcessorCount();
    std::unique_ptr<ParallelBlockCoder> coder;
    if (threads > 1) {
        coder =
            std::make_unique<ParallelBlockCoder>(threads, kBlocksPerStep, &context.cancel.Flag());
    }
    blockCoder = coder.get();
    bool going = BeginCompress();
    while (going && !Cancelled()) going = CompressStep();
    const bool complete = !Stopped() && FinishCompress();
    // A stop at any moment, even before the first step, ends here: nothing partial stays.
    if (!complete) AbortWrite();
    blockCoder = nullptr;
    coder.reset();
    return Finish();
}

bool MediaArchive::BeginCompress() {
    flags = 0;
    if (Options().useEncryption) {
        flags = FlagEncrypted;
        key = MakeKey(Options().encryptionKey);
    }
    if (Options().splitMode != SplitNone) flags |= FlagSplit;
    std::memcpy(magic, kArchiveMagic, sizeof magic);
    memberCount = 0;
    version = kFormatVersion;
    versionNeeded = kFormatVersion;
    int count = 0;
    for (ArchiveMember* node = members; node; node = node->next) ++count;
    if (count > kMaxMembers) {
        return FailWrite(Failed::CreatingArchive,
                         "An archive can hold at most " + std::to_string(kMaxMembers) +
                             " files; this one would hold " + std::to_string(count));
    }
    if (!GuardSources() || !OpenForWriting()) return false;
    if (Options().extendedFormat && !PlanMemberCodings()) return false;
    if (Options().selfExtracting && !WriteStub()) return false;
    if (!WriteHeader()) return false;
    for (ArchiveMember* node = members; node; node = node->next) {
        ++memberCount;
        if (!WriteDescriptor(*node->entry)) return false;
    }
    currentMember = members;
    return !currentMember || OpenMember();
}

// Notes every source, so that no output of the job replaces one; refuses a job whose archive
// would replace one of its own sources.
bool MediaArchive::GuardSources() {
    guardedFiles.clear();
    for (ArchiveMember* node = members; node; node = node->next) {
        files::FileIdentity identity;
        if (files::IdentityOf(node->entry->path, identity)) guardedFiles.push_back(identity);
    }
    if (!GuardsFile(archivePath)) return true;
    return FailWrite(Failed::CreatingArchive,
                     "The archive would replace one of the files to compress");
}

bool MediaArchive::OpenForWriting() {
    if (Options().splitMode != SplitNone) {
        tempPath = files::MakeTempFile(Options().tempFolder);
        archiveFile = tempPath.empty() ? -1 : files::CreateForWriting(tempPath);
    } else {
        if (!Options().overwriteFiles && files::Exists(archivePath) &&
            !Confirm(
                Question::Overwrite,
                "The archive " + displayName + " already exists.\nDo you want to overwrite it?",
                "Overwrite?", Buttons::YesNoCancel, Answer::Yes)) {
            return false;
        }
        // A folder of that name could not be replaced at the end: refused now, as before.
        unsigned mode = Options().selfExtracting ? 0777 : 0666;
        if (!files::IsFolder(archivePath)) {
            archiveFile =
                files::CreateTemporary(files::FolderOf(archivePath), mode, outputTempPath);
        }
        outputFinalPath = archivePath;
    }
    if (archiveFile >= 0) return true;
    return FailWrite(Failed::CreatingArchive, "Could not open the archive for writing");
}

// Puts the finished archive under its final name.
bool MediaArchive::CommitOutput() {
    if (files::Replace(outputTempPath, outputFinalPath)) {
        outputTempPath.clear();
        outputFinalPath.clear();
        return true;
    }
    return FailWrite(Failed::CreatingArchive, "Could not open the archive for writing");
}

bool MediaArchive::WriteStub() {
    int stub = files::OpenForReading(Options().stubPath);
    bool copied = false;
    if (stub >= 0) {
        int64_t size = files::Length(stub);
        if (size > 0 && size <= INT32_MAX) {
            std::vector<uint8_t> image(static_cast<size_t>(size));
            copied = files::Read(stub, image.data(), size) == size &&
                     files::Write(archiveFile, image.data(), size) == size;
            archiveStart = static_cast<int32_t>(size);
        }
        files::Close(stub);
    }
    if (copied) return true;
    return FailWrite(Failed::CreatingArchive, "Error while writing the executable");
}

bool MediaArchive::WriteHeader() {
    keyIndex = 0;
    uint8_t header[kHeaderSize];
    header[0] = static_cast<uint8_t>(flags);
    std::memcpy(header + 1, magic, 4);
    PutLE(header + 5, static_cast<uint16_t>(memberCount), 2);
    header[7] = static_cast<uint8_t>(version);
    header[8] = static_cast<uint8_t>(versionNeeded);
    if (Encrypted()) {
        ApplyKeystream(key, keyIndex, header + 1, 4);
        ApplyKeyFold(key, header + 1);
        ApplyKeystream(key, keyIndex, header + 5, 4);
    }
    if (files::Write(archiveFile, header, kHeaderSize) == kHeaderSize) return true;
    return FailWrite(Failed::CreatingArchive, "Error while writing the archive header");
}

bool MediaArchive::WriteDescriptor(const FileEntry& entry) {
    std::string name = StoredNameFrom(std::string_view(entry.path).substr(entry.nameStart));
    std::vector<uint8_t> bytes(kDescriptorFixedSize + name.size());
    PutLE(&bytes[0], static_cast<uint32_t>(entry.fileSize), 4);
    PutLE(&bytes[4], static_cast<uint32_t>(entry.packedSize), 4);
    PutLE(&bytes[8], static_cast<uint64_t>(entry.dataOffset), 8);
    PutLE(&bytes[16], entry.crc, 4);
    PutLE(&bytes[20], static_cast<uint16_t>(name.size()), 2);
    std::memcpy(&bytes[22], name.data(), name.size());
    if (WriteCrypted(bytes.data(), bytes.size())) return true;
    return FailWrite(Failed::CreatingArchive, "Error while writing a file descriptor");
}

bool MediaArchive::OpenMember() {
    FileEntry& entry = *currentMember->entry;
    memberCrc.Reset();
    consumed = 0;
    memberFile = files::OpenForReading(entry.path);
    if (memberFile < 0) return FailWrite(Failed::ReadingFile, "Could not open file");
    // A source that is the output itself (a file that appeared under the temporary name).
    files::FileIdentity source, output;
    if (files::IdentityOf(memberFile, source) && files::IdentityOf(archiveFile, output) &&
        source == output) {
        return FailWrite(Failed::ReadingFile, "The file is the archive being written");
    }
    Observer().MemberStarted(entry);
    entry.packedSize = 0;
    packedBytes = 0;
    entry.dataOffset = files::Position(archiveFile) - archiveStart;
    written = 0;
    input.Clear();
    search.StartMember();
    return true;
}

bool MediaArchive::RefillBuffer() {
    const int64_t unread = currentMember->entry->fileSize - consumed - input.AvailableBytes();
    const std::span<uint8_t> room = input.PrepareRefill(unread);
    const auto count = static_cast<int32_t>(room.size());
    if (files::Read(memberFile, room.data(), count) != count) {
        return FailWrite(Failed::ReadingFile, "Error while reading file");
    }
    memberCrc.Update(room.data(), room.size());
    input.Commit(count);
    return true;
}

// Codes one batch of blocks and writes their records with one call; false after a failure
// (already reported). The buffer is refilled first so that it holds what the batch needs.
bool MediaArchive::WriteBlocks(FileEntry& entry) {
    const int64_t unread = entry.fileSize - consumed - input.AvailableBytes();
    if (unread > 0 && input.AvailableBytes() < kBatchInputBytes && !RefillBuffer()) return false;
    if (stepBytes.size() < static_cast<size_t>(kBatchRecordBytes)) {
        stepBytes.resize(kBatchRecordBytes);
    }
    const BatchStep batch = search.CodeBatch(input.Available(), Options().maximumCompression,
                                             stepBytes.data(), blockCoder, &job->cancel.Flag());
    input.Take(batch.inputBytes);
    consumed += batch.inputBytes;
    packedBytes += batch.recordBytes;
    entry.packedSize = static_cast<int32_t>(std::min<int64_t>(packedBytes, INT32_MAX));
    return WriteStepRecords(static_cast<size_t>(batch.recordBytes));
}

// False after a failure (reported).
bool MediaArchive::WriteStepRecords(size_t length) {
    if (length == 0 || WriteCrypted(stepBytes.data(), length)) return true;
    return FailWrite(Failed::CreatingArchive, "Error while writing the archive");
}

// False after a failure (reported).
bool MediaArchive::CodeMemberStep(FileEntry& entry) {
    // A member whose sample no coding made smaller is stored without being coded first.
    if (currentMember->plan.stored) {
        consumed = entry.fileSize;
        packedBytes = entry.fileSize;
        return true;
    }
    return HasCodingBytes() ? WritePlannedMember(entry) : WriteBlocks(entry);
}

bool MediaArchive::CompressStep() {
    if (!currentMember) return false;  // a job without members has nothing to code
    FileEntry& entry = *currentMember->entry;
    const bool wrote = CodeMemberStep(entry);
    SendProgress(consumed, entry.fileSize);
    if (!wrote) return false;
    if (consumed >= entry.fileSize) {
        // Compared in 64 bits: a member near 2 GiB could code past the 32-bit range.
        if (packedBytes >= entry.fileSize && !StoreMember()) return false;
        entry.crc = memberCrc.Final();
        files::Close(memberFile);
        Observer().MemberDone(entry);
        currentMember = currentMember->next;
        if (currentMember && !OpenMember()) return false;
    }
    if (Cancelled()) {
        AbortWrite();
        return false;
    }
    return currentMember != nullptr;
}

bool MediaArchive::StoreMember() {
    FileEntry& entry = *currentMember->entry;
    keyIndex = KeyIndexAt(entry.dataOffset);
    if (!files::Seek(archiveFile, archiveStart + entry.dataOffset) ||
        !files::Truncate(archiveFile, archiveStart + entry.dataOffset) ||
        !files::Seek(memberFile, 0)) {
        return FailWrite(Failed::CreatingArchive, "Error while writing archive");
    }
    entry.packedSize = -1;
    memberCrc.Reset();
    consumed = 0;
    uint8_t* buffer = input.Storage().data();
    while (consumed < entry.fileSize) {
        int32_t count =
            static_cast<int32_t>(std::min<int64_t>(kBufferSize, entry.fileSize - consumed));
        if (files::Read(memberFile, buffer, count) != count) {
            return FailWrite(Failed::ReadingFile, "Error while reading file");
        }
        memberCrc.Update(buffer, static_cast<size_t>(count));
        if (!WriteCrypted(buffer, static_cast<size_t>(count))) {
            return FailWrite(Failed::CreatingArchive, "Error while writing archive");
        }
        consumed += count;
    }
    return true;
}

// A caller that reaches this after a stop gets the cleanup instead.
bool MediaArchive::FinishCompress() {
    if (Stopped()) {
        AbortWrite();
        return false;
    }
    keyIndex = 0;
    if (!files::Seek(archiveFile, archiveStart)) {
        return FailWrite(Failed::CreatingArchive, "Error while writing the archive header");
    }
    SettleVersion();
    if (!WriteHeader()) return false;
    for (ArchiveMember* node = members; node; node = node->next) {
        if (!WriteDescriptor(*node->entry)) return false;
    }
    files::Close(archiveFile);
    if (Options().splitMode == SplitNone) return CommitOutput();
    if (!SplitArchive() || Cancelled()) {
        AbortWrite();
        return false;
    }
    if (!CommitPieces()) return false;
    files::RemoveFile(tempPath);
    tempPath.clear();
    return true;
}

}  // namespace quillpak
