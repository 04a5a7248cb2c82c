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
#include "archive/Options.h"
#include "archive/ParallelBlockCoder.h"
#include "archive/StoredNames.h"
#include "platform/core/Files.h"
#include "platform/core/Host.h"

int MediaArchive::CompressWorker(MediaArchive* archive) {
    fatalError.store(false, std::memory_order_relaxed);
    // The helper threads live for this job only.
    const int threads =
        archive->codingThreads > 0 ? archive->codingThreads : WorkTeam::ProcessorCount();
    std::unique_ptr<ParallelBlockCoder> coder;
    if (threads > 1) coder = std::make_unique<ParallelBlockCoder>(threads, kBlocksPerStep);
    archive->blockCoder = coder.get();
    archive->BeginCompress();
    if (!FatalError() && !CancelRequested()) {
        while (archive->CompressStep()) {
            if (FatalError() || CancelRequested()) break;
        }
    }
    if (!FatalError() && !CancelRequested()) archive->FinishCompress();
    // A stop at any moment, even before the first step, ends here: nothing partial stays.
    if (FatalError() || CancelRequested()) archive->AbortWrite();
    archive->blockCoder = nullptr;
    coder.reset();
    TheHost().Send(dialogWindow, MSG_WORKER_DONE, 0, 0);
    return 0;
}

void MediaArchive::BeginCompress() {
    flags = 0;
    if (theOptions.useEncryption) {
        flags = FlagEncrypted;
        key = MakeKey(theOptions.encryptionKey);
    }
    if (theOptions.splitMode != SplitNone) flags |= FlagSplit;
    std::memcpy(magic, kArchiveMagic, sizeof magic);
    memberCount = 0;
    version = kFormatVersion;
    versionNeeded = kFormatVersion;
    int count = 0;
    for (ArchiveMember* node = members; node; node = node->next) ++count;
    if (count > kMaxMembers) {
        ReportArchiveCreateError("An archive can hold at most " + std::to_string(kMaxMembers) +
                                 " files; this one would hold " + std::to_string(count));
        return;
    }
    if (!GuardSources() || !OpenForWriting()) return;
    if (theOptions.selfExtracting) WriteStub();
    if (FatalError() || !WriteHeader()) return;
    for (ArchiveMember* node = members; node; node = node->next) {
        ++memberCount;
        if (!WriteDescriptor(*node->entry)) return;
    }
    currentMember = members;
    if (currentMember) OpenMember();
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
    ReportArchiveCreateError("The archive would replace one of the files to compress");
    return false;
}

bool MediaArchive::OpenForWriting() {
    if (theOptions.splitMode != SplitNone) {
        tempPath = files::MakeTempFile(tempFolder);
        archiveFile = tempPath.empty() ? -1 : files::CreateForWriting(tempPath);
    } else {
        if (!theOptions.overwriteFiles && files::Exists(archivePath)) {
            Answer answer = TheHost().MessageBox(
                dialogWindow,
                "The archive " + displayName + " already exists.\nDo you want to overwrite it?",
                "Overwrite?", Buttons::YesNoCancel, Icon::Question);
            if (answer != Answer::Yes) {
                cancelRequested.store(true, std::memory_order_relaxed);
                return false;
            }
        }
        // A folder of that name could not be replaced at the end: refused now, as before.
        unsigned mode = theOptions.selfExtracting ? 0777 : 0666;
        if (!files::IsFolder(archivePath)) {
            archiveFile =
                files::CreateTemporary(files::FolderOf(archivePath), mode, outputTempPath);
        }
        outputFinalPath = archivePath;
    }
    if (archiveFile >= 0) return true;
    ReportArchiveCreateError("Could not open the archive for writing");
    if (!tempPath.empty()) files::RemoveFile(tempPath);
    tempPath.clear();
    return false;
}

// Puts the finished archive under its final name.
bool MediaArchive::CommitOutput() {
    if (files::Replace(outputTempPath, outputFinalPath)) {
        outputTempPath.clear();
        outputFinalPath.clear();
        return true;
    }
    ReportArchiveCreateError("Could not open the archive for writing");
    AbortWrite();
    return false;
}

bool MediaArchive::WriteStub() {
    const std::string stubPath = ProgramFilePath(kStubFileName);
    int stub = files::OpenForReading(stubPath);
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
    ReportArchiveCreateError("Error while writing the executable");
    AbortWrite();
    return false;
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
    ReportArchiveCreateError("Error while writing the archive header");
    AbortWrite();
    return false;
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
    ReportArchiveCreateError("Error while writing a file descriptor");
    AbortWrite();
    return false;
}

void MediaArchive::OpenMember() {
    FileEntry& entry = *currentMember->entry;
    memberCrc.Reset();
    consumed = 0;
    memberFile = files::OpenForReading(entry.path);
    if (memberFile < 0) {
        ReportFileReadError("Could not open file");
        AbortWrite();
        return;
    }
    // A source that is the output itself (a file that appeared under the temporary name).
    files::FileIdentity source, output;
    if (files::IdentityOf(memberFile, source) && files::IdentityOf(archiveFile, output) &&
        source == output) {
        ReportFileReadError("The file is the archive being written");
        AbortWrite();
        return;
    }
    TheHost().Send(dialogWindow, MSG_FILE_STARTED, 0,
                   reinterpret_cast<intptr_t>(entry.displayName.c_str()));
    entry.packedSize = 0;
    packedBytes = 0;
    entry.dataOffset = files::Position(archiveFile) - archiveStart;
    written = 0;
    search.StartMember();
}

void MediaArchive::RefillBuffer() {
    const int64_t size = currentMember->entry->fileSize;
    int32_t count = 0;
    uint8_t* at = search.PrepareRefill(consumed, size, count);
    if (files::Read(memberFile, at, count) != count) {
        ReportFileReadError("Error while reading file");
        AbortWrite();
        return;
    }
    memberCrc.Update(at, static_cast<size_t>(count));
    search.CommitRefill(count);
}

// Codes up to one batch of blocks and writes their records with one call; false after a failure
// (already reported). With a block coder, runs of searched or fast-mode blocks go to it, the
// buffer first refilled so that it holds the rest of the batch; other blocks are coded one at a
// time.
bool MediaArchive::WriteBlocks(FileEntry& entry) {
    CodedBlock block;
    std::vector<uint8_t> payload(kPayloadCapacity);
    std::vector<uint8_t> record(kMaxRecordBytes);
    block.payload = payload.data();
    stepBytes.clear();
    bool fastPicked = false;
    const bool maximum = theOptions.maximumCompression;
    for (int batch = 0; !CancelRequested();) {
        const int32_t left = kBlocksPerStep - batch;
        const bool unread = consumed + search.Available() < entry.fileSize;
        if (search.NeedsRefill(consumed, entry.fileSize) ||
            (blockCoder && unread && search.Available() < (left + 1) * kSearchedRunWindow)) {
            RefillBuffer();
        }
        if (FatalError()) return false;
        const int32_t fast = blockCoder ? search.FastBlocksAhead(maximum, left) : 0;
        const int32_t searched = blockCoder ? search.SearchedBlocksAhead(maximum, left) : 0;
        if (fast > 1) {
            if (!CodeFastRun(entry, fast, fastPicked)) break;  // cancelled
            batch += fast;
        } else if (blockCoder && searched >= 2 * blockCoder->Threads()) {
            const int32_t coded = CodeSearchedRun(entry, searched);
            if (coded == 0) break;  // cancelled
            batch += coded;
        } else {
            int32_t inputBytes = search.CodeNextBlock(block, maximum, fastPicked);
            int32_t length = search.BuildRecord(block, record.data());
            AddRecords(entry, record.data(), static_cast<size_t>(length));
            search.bufferPos += inputBytes;
            consumed += inputBytes;
            ++batch;
        }
        if (consumed >= entry.fileSize || batch == kBlocksPerStep) break;
    }
    return WriteStepRecords();
}

// Codes `blocks` fast-mode blocks on the block coder and adds their records in order. False,
// with nothing added or consumed, when a cancel stopped the run.
bool MediaArchive::CodeFastRun(FileEntry& entry, int32_t blocks, bool& fastPicked) {
    if (!fastPicked) {
        search.PickFastFormat();
        fastPicked = true;
    }
    const auto format = static_cast<uint8_t>(search.fastFormat);
    const uint8_t* bytes = search.buffer.data() + search.bufferPos;
    if (!blockCoder->CodeFast(format, bytes, blocks, codec.SaveHistory())) return false;
    const int32_t inputBytes = blocks * kBlockBytes;
    codec.RestoreHistory(HistoryBefore(format, bytes + inputBytes));
    search.blockCount += blocks;
    search.bufferPos += inputBytes;
    consumed += inputBytes;
    for (int piece = 0; piece < blockCoder->Threads(); ++piece) {
        std::span<uint8_t> records = blockCoder->Piece(piece);
        AddRecords(entry, records.data(), records.size());
    }
    return true;
}

// Codes up to `blocks` blocks by the maximum search on the block coder and adds the records of
// the pieces whose start held; returns the blocks coded, 0 when a cancel stopped the run.
int32_t MediaArchive::CodeSearchedRun(FileEntry& entry, int32_t blocks) {
    const uint8_t* bytes = search.buffer.data() + search.bufferPos;
    const int held = blockCoder->CodeSearched(bytes, blocks, codec.SaveHistory(),
                                              search.LikelyCode(), search.likelyCandidate);
    int32_t coded = 0;
    for (int piece = 0; piece < held; ++piece) {
        const SearchedRun& run = blockCoder->Searched(piece);
        const int32_t pieceBlocks = blockCoder->PieceBlocks(piece);
        if (pieceBlocks == 0) continue;
        const uint8_t* end = search.buffer.data() + search.bufferPos + run.inputBytes;
        codec.RestoreHistory(HistoryBefore(run.lastFormat, end));
        search.AddSearchedRun(run, pieceBlocks);
        consumed += run.inputBytes;
        std::span<uint8_t> records = blockCoder->Piece(piece);
        AddRecords(entry, records.data(), records.size());
        coded += pieceBlocks;
    }
    return coded;
}

void MediaArchive::AddRecords(FileEntry& entry, const uint8_t* records, size_t length) {
    packedBytes += static_cast<int64_t>(length);
    entry.packedSize = static_cast<int32_t>(std::min<int64_t>(packedBytes, INT32_MAX));
    stepBytes.insert(stepBytes.end(), records, records + length);
}

// False after a failure (reported).
bool MediaArchive::WriteStepRecords() {
    if (stepBytes.empty() || WriteCrypted(stepBytes.data(), stepBytes.size())) return true;
    ReportArchiveCreateError("Error while writing the archive");
    AbortWrite();
    return false;
}

bool MediaArchive::CompressStep() {
    if (!currentMember) return false;  // a job without members has nothing to code
    FileEntry& entry = *currentMember->entry;
    WriteBlocks(entry);
    SendProgress(consumed, entry.fileSize);
    if (consumed < entry.fileSize || FatalError()) {
        if (!FatalError() && CancelRequested()) AbortWrite();
        return consumed < entry.fileSize;
    }
    // Compared in 64 bits: a member near 2 GiB could code past the 32-bit range.
    if (packedBytes >= entry.fileSize) StoreMember();
    bool nextOpened = false;
    if (!FatalError()) {
        entry.crc = memberCrc.Final();
        files::Close(memberFile);
        TheHost().Send(dialogWindow, MSG_FILE_DONE, 0, reinterpret_cast<intptr_t>(&entry));
        currentMember = currentMember->next;
        if (currentMember) {
            OpenMember();
            nextOpened = true;
        }
    }
    if (!FatalError() && CancelRequested()) AbortWrite();
    return nextOpened;
}

void MediaArchive::StoreMember() {
    FileEntry& entry = *currentMember->entry;
    keyIndex = KeyIndexAt(entry.dataOffset);
    if (!files::Seek(archiveFile, archiveStart + entry.dataOffset) ||
        !files::Truncate(archiveFile, archiveStart + entry.dataOffset) ||
        !files::Seek(memberFile, 0)) {
        ReportArchiveCreateError("Error while writing archive");
        AbortWrite();
        return;
    }
    entry.packedSize = -1;
    memberCrc.Reset();
    consumed = 0;
    uint8_t* buffer = search.buffer.data();
    while (consumed < entry.fileSize && !FatalError()) {
        int32_t count =
            static_cast<int32_t>(std::min<int64_t>(kBufferSize, entry.fileSize - consumed));
        if (files::Read(memberFile, buffer, count) != count) {
            ReportFileReadError("Error while reading file");
            break;
        }
        memberCrc.Update(buffer, static_cast<size_t>(count));
        if (!WriteCrypted(buffer, static_cast<size_t>(count))) {
            ReportArchiveCreateError("Error while writing archive");
            break;
        }
        consumed += count;
    }
    if (FatalError()) AbortWrite();
}

// A caller that reaches this after a stop gets the cleanup instead.
void MediaArchive::FinishCompress() {
    if (FatalError() || CancelRequested()) {
        AbortWrite();
        return;
    }
    keyIndex = 0;
    if (!files::Seek(archiveFile, archiveStart)) {
        ReportArchiveCreateError("Error while writing the archive header");
        AbortWrite();
        return;
    }
    if (!WriteHeader()) return;
    for (ArchiveMember* node = members; node; node = node->next) {
        if (!WriteDescriptor(*node->entry)) return;
    }
    files::Close(archiveFile);
    if (theOptions.splitMode == SplitNone) {
        CommitOutput();
        return;
    }
    SplitArchive();
    if (FatalError() || CancelRequested() || !CommitPieces()) {
        AbortWrite();
        return;
    }
    files::RemoveFile(tempPath);
    tempPath.clear();
}
