// The compression job: opens the output, writes a provisional header and catalog, codes the
// members in batches of at most 100 blocks, stores a member uncoded when coding did not pay, and
// rewrites header and catalog with the final sizes and CRCs. The archive is written under a
// temporary name beside its final one and renamed over it only when complete, so a
// reporter.Failed(), cancelled or killed job leaves whatever was at that path before.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "archive/ArchiveUpdate.h"
#include "archive/ArchiveWriter.h"
#include "archive/GroupedMembers.h"
#include "archive/ParallelBlockCoder.h"
#include "archive/PieceReplacement.h"
#include "archive/StoredNames.h"
#include "archive/WideCatalog.h"
#include "platform/core/Files.h"
#include "platform/core/WorkTeam.h"

namespace quillpak {

ArchiveWriter::ArchiveWriter(const std::string& path) : header(path) {}

// A job that never reached its end leaves no temporary file behind its writer.
ArchiveWriter::~ArchiveWriter() {
    ClearMembers();
    AbortWrite();
}

void ArchiveWriter::KeepFormatOf(const ArchiveHeader& loaded) {
    updating = true;
    source = loaded;
}

void ArchiveWriter::ClearMembers() {
    members.Clear();
    currentMember = nullptr;
}

bool ArchiveWriter::HasOpenFiles() const {
    return archiveFile >= 0 || memberFile >= 0 || pieces.HasOpenFiles();
}

bool ArchiveWriter::FailWrite(Failure what, const std::string& text) {
    reporter.Report(what, header.displayName, currentMember ? currentMember->entry : nullptr, text);
    AbortWrite();
    return false;
}

// The files under final names are those that were there before the job, or complete ones.
void ArchiveWriter::AbortWrite() {
    precoding.reset();
    memberSeal.reset();
    recodingFolder.reset();
    files::Close(archiveFile);
    files::Close(memberFile);
    if (!outputTempPath.empty()) files::RemoveFile(outputTempPath);
    outputTempPath.clear();
    outputFinalPath.clear();
    pieces.Discard();
}

JobResult ArchiveWriter::Compress(const JobContext& context) {
    reporter.Start(context);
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
    precoding.reset();
    recodingFolder.reset();
    blockCoder = nullptr;
    coder.reset();
    return reporter.Finish();
}

bool ArchiveWriter::BeginCompress() {
    StartHeader();
    if (!MembersFitFormat() || (header.sealed && !header.seal && !MakeSeal())) return false;
    // A set that a killed job left half replaced is made whole before anything is decided on it.
    if (Options().splitMode != SplitVolumes) RecoverPieceSet(header.path, VolumeName);
    if (!GuardSources() || !OpenForWriting()) return false;
    if (updating && !ExtractBrokenGroups()) return false;
    if (header.HasCodingBytes() && !PlanMemberCodings()) return false;
    if (Options().selfExtracting && !WriteStub()) return false;
    for (ArchiveMember* node = members.Head(); node; node = node->next) {
        ++header.memberCount;
        node->packedFieldWidth = 0;  // fixed anew by this job's first catalog
        // What an earlier job over the same list wrote is not this job's: a group's first member
        // held the whole group, which its own field has no room for.
        if (!node->entry->copy) node->entry->packedSize = 0;
    }
    if (!WriteCatalog()) return false;
    currentMember = members.Head();
    return !currentMember || OpenMember();
}

// The extended format is always written with the compact catalog; the plain one as version 10,
// its keyed XOR included, exactly as ever.
void ArchiveWriter::StartHeader() {
    catalogRoom = -1;
    if (updating) return StartKeptHeader();
    header.seal.reset();
    const bool wide = Options().extendedFormat;
    header.flags = 0;
    header.sealed = wide && Options().useEncryption;
    if (Options().useEncryption && !wide) {
        header.flags = FlagEncrypted;
        header.key = MakeKey(Options().encryptionKey);
    }
    if (Options().splitMode != SplitNone) header.flags |= FlagSplit;
    header.memberCount = 0;
    header.version = wide ? kCompactCatalogVersion : kFormatVersion;
    header.versionNeeded = header.version;
}

// Version 10 stays 10, its keyed XOR included; a sealed archive keeps its key derivation and
// keys, so copied members still open. Versions 11 to 18 are written with the compact catalog,
// whose members' coding bytes read the same way; 17 and 18 stay, as copied members may need them.
void ArchiveWriter::StartKeptHeader() {
    header.flags = source.flags & FlagEncrypted;
    header.key = source.key;
    header.sealed = source.sealed;
    header.seal = source.seal;
    header.memberCount = 0;
    header.version = source.HasCodingBytes() ? kCompactCatalogVersion : kFormatVersion;
    if (source.versionNeeded > kCompactCatalogVersion) header.version = source.versionNeeded;
    header.versionNeeded = header.version;
}

// The plain format's 16-bit count and 32-bit sizes hold only so much.
bool ArchiveWriter::MembersFitFormat() {
    if (header.WideCatalog()) return true;
    int64_t count = 0;
    for (ArchiveMember* node = members.Head(); node; node = node->next) {
        ++count;
        if (node->entry->fileSize > kMaxMemberSize) {
            currentMember = node;
            return FailWrite(Failure::ReadingFile,
                             "The file is 2 GiB or larger.\nOnly the extended format can "
                             "archive it.");
        }
    }
    currentMember = nullptr;
    if (count <= kMaxMembers) return true;
    return FailWrite(Failure::CreatingArchive,
                     "An archive can hold at most " + std::to_string(kMaxMembers) +
                         " files; this one would hold " + std::to_string(count) +
                         ".\nThe extended format holds more.");
}

// Header and descriptors, in the version's own layout.
bool ArchiveWriter::WriteCatalog() {
    if (header.WideCatalog()) return WriteWideCatalog();
    if (!WriteHeader()) return false;
    for (ArchiveMember* node = members.Head(); node; node = node->next) {
        if (!WriteDescriptor(*node->entry)) return false;
    }
    return true;
}

bool ArchiveWriter::WriteWideCatalog() {
    std::vector<uint8_t> catalog;
    if (!AppendDescriptors(catalog)) {
        return FailWrite(Failure::CreatingArchive, "Error while writing a file descriptor");
    }
    Crc32 crc;
    crc.Update(catalog.data(), catalog.size());
    catalog.resize(catalog.size() + 4);
    PutLE(&catalog[catalog.size() - 4], crc.Final(), 4);
    header.catalogSize = static_cast<int64_t>(catalog.size());
    if (catalogRoom < 0) catalogRoom = header.catalogSize;
    if (header.catalogSize != catalogRoom) {
        return FailWrite(Failure::CreatingArchive, "Error while writing a file descriptor");
    }
    if (header.sealed) catalog = SealCatalog(header, catalog);
    const std::vector<uint8_t> head = EncodeWideHeader(header);
    if (!WriteAll(head)) {
        return FailWrite(Failure::CreatingArchive, "Error while writing the archive header");
    }
    if (WriteAll(catalog)) return true;
    return FailWrite(Failure::CreatingArchive, "Error while writing a file descriptor");
}

namespace {

// The bytes a member's packed field keeps from the first catalog written to the last: enough for
// the most it can hold. A copy keeps its value; a member that follows in a group holds 1, or 0
// when the group does not pay and its members are stored; coded data are smaller than what they
// cover, the group's members for a group's first.
int PackedFieldWidth(const ArchiveMember& node) {
    const MemberRecord& entry = *node.entry;
    if (entry.copy) return NumberBytes(PackedField(entry));
    if (node.grouped) return 1;
    return NumberBytes(static_cast<uint64_t>(std::max(entry.fileSize, node.groupBytes)));
}

}  // namespace

// The count and every descriptor, each packed field in the width fixed the first time.
bool ArchiveWriter::AppendDescriptors(std::vector<uint8_t>& catalog) {
    const auto count = static_cast<uint32_t>(header.memberCount);
    AppendShortestNumber(catalog, count);
    bool fits = true;
    std::string previousName = kNameBeforeFirst;
    for (ArchiveMember* node = members.Head(); fits && node; node = node->next) {
        if (node->packedFieldWidth == 0) node->packedFieldWidth = PackedFieldWidth(*node);
        std::string name = StoredNameOf(*node->entry);
        fits = AppendCompactDescriptor(catalog, *node->entry, name, previousName,
                                       node->packedFieldWidth, header.sealed);
        previousName = std::move(name);
    }
    return fits;
}

bool ArchiveWriter::WriteAll(const std::vector<uint8_t>& bytes) {
    const auto count = static_cast<int64_t>(bytes.size());
    return files::Write(archiveFile, bytes.data(), count) == count;
}

// The key is stretched once for the whole job, before anything is written.
bool ArchiveWriter::MakeSeal() {
    switch (MakeArchiveSeal(Options().encryptionKey, header.seal)) {
        case KeyDerivationStatus::Ok:
            return true;
        case KeyDerivationStatus::OutOfMemory:
            return FailWrite(Failure::CreatingArchive,
                             "Not enough memory to derive the archive's key from the key text");
        case KeyDerivationStatus::LimitsRefused:
            break;
    }
    return FailWrite(Failure::CreatingArchive, "Could not derive the archive's key");
}

void ArchiveWriter::StartMemberSeal(MemberRecord& entry) {
    if (!header.sealed) return;
    archiveSink = std::make_unique<FileSink>(archiveFile);
    memberSeal = std::make_unique<SealingSink>(*archiveSink, header.seal->memberData);
    entry.streamHeader = memberSeal->Header();
}

bool ArchiveWriter::WriteMemberData(uint8_t* bytes, size_t count) {
    if (!memberSeal) return cipher.Write(archiveFile, bytes, count);
    return memberSeal->Write(bytes, static_cast<int64_t>(count));
}

bool ArchiveWriter::FinishMemberSeal() {
    const bool sealed = !memberSeal || memberSeal->Finish() == CoderStatus::Ok;
    memberSeal.reset();
    return sealed;
}

// Where the first member's data starts.
int64_t ArchiveWriter::CatalogEndOffset() const {
    if (header.WideCatalog()) return WideHeaderBytes(header) + header.catalogSize;
    const ArchiveMember* first = members.Head();
    return first ? first->entry->dataOffset : kHeaderSize;
}

// Notes every source, so that no output of the job replaces one; refuses a job whose archive
// would replace one of its own sources.
bool ArchiveWriter::GuardSources() {
    guarded.Clear();
    for (ArchiveMember* node = members.Head(); node; node = node->next) {
        if (!node->entry->copy) guarded.Add(node->entry->path);
    }
    if (!guarded.Guards(header.path)) return true;
    return FailWrite(Failure::CreatingArchive,
                     "The archive would replace one of the files to compress");
}

bool ArchiveWriter::OpenForWriting() {
    if (Options().makeArchiveFolder && Options().splitMode != SplitVolumes &&
        !files::MakeFolders(files::FolderOf(header.path))) {
        return FailWrite(Failure::CreatingArchive, "Could not open the archive for writing");
    }
    if (Options().splitMode != SplitNone) {
        const std::string& wholePath = pieces.MakeWholeArchive();
        archiveFile = wholePath.empty() ? -1 : files::CreateForWriting(wholePath);
    } else {
        if (!updating && !Options().overwriteFiles && files::Exists(header.path) &&
            !reporter.Confirm(Question::Overwrite,
                              "The archive " + header.displayName +
                                  " already exists.\nDo you want to overwrite it?",
                              "Overwrite?", Buttons::YesNoCancel, Answer::Yes)) {
            return false;
        }
        // A folder of that name could not be replaced at the end: refused now, as before.
        unsigned mode = Options().selfExtracting ? 0777 : 0666;
        if (!files::IsFolder(header.path)) {
            archiveFile =
                files::CreateTemporary(files::FolderOf(header.path), mode, outputTempPath);
            reporter.ShowTemporaryAs(files::BaseName(outputTempPath), header.path);
        }
        outputFinalPath = header.path;
    }
    if (archiveFile >= 0) return true;
    return FailWrite(Failure::CreatingArchive, "Could not open the archive for writing");
}

// Puts the finished archive under its final name, in place of the whole older set of that name
// (an archive that was split leaves no piece behind).
bool ArchiveWriter::CommitOutput() {
    auto keep = [this](const std::string& path) { return guarded.Guards(path); };
    if (ReplacePieceSet(outputFinalPath, {outputTempPath}, VolumeName, keep)) {
        outputTempPath.clear();
        outputFinalPath.clear();
        return true;
    }
    return FailWrite(Failure::CreatingArchive, "Could not open the archive for writing");
}

bool ArchiveWriter::WriteStub() {
    int stub = files::OpenForReading(Options().stubPath);
    bool copied = false;
    if (stub >= 0) {
        int64_t size = files::Length(stub);
        if (size > 0 && size <= INT32_MAX) {
            std::vector<uint8_t> image(static_cast<size_t>(size));
            copied = files::Read(stub, image.data(), size) == size &&
                     files::Write(archiveFile, image.data(), size) == size;
            header.archiveStart = static_cast<int32_t>(size);
        }
        files::Close(stub);
    }
    if (copied) return true;
    return FailWrite(Failure::CreatingArchive, "Error while writing the executable");
}

bool ArchiveWriter::WriteHeader() {
    cipher.Restart();
    uint8_t bytes[kHeaderSize];
    bytes[0] = static_cast<uint8_t>(header.flags);
    std::memcpy(bytes + 1, kArchiveMagic, 4);
    PutLE(bytes + 5, static_cast<uint16_t>(header.memberCount), 2);
    bytes[7] = static_cast<uint8_t>(header.version);
    bytes[8] = static_cast<uint8_t>(header.versionNeeded);
    if (header.Encrypted()) {
        cipher.Crypt(bytes + 1, 4);
        ApplyKeyFold(header.key, bytes + 1);
        cipher.Crypt(bytes + 5, 4);
    }
    if (files::Write(archiveFile, bytes, kHeaderSize) == kHeaderSize) return true;
    return FailWrite(Failure::CreatingArchive, "Error while writing the archive header");
}

bool ArchiveWriter::WriteDescriptor(const MemberRecord& entry) {
    std::string name = StoredNameOf(entry);
    std::vector<uint8_t> bytes(kDescriptorFixedSize + name.size());
    PutLE(&bytes[0], static_cast<uint32_t>(entry.fileSize), 4);
    PutLE(&bytes[4], static_cast<uint32_t>(entry.packedSize), 4);
    PutLE(&bytes[8], static_cast<uint64_t>(entry.dataOffset), 8);
    PutLE(&bytes[16], entry.crc, 4);
    PutLE(&bytes[20], static_cast<uint16_t>(name.size()), 2);
    std::memcpy(&bytes[22], name.data(), name.size());
    if (cipher.Write(archiveFile, bytes.data(), bytes.size())) return true;
    return FailWrite(Failure::CreatingArchive, "Error while writing a file descriptor");
}

bool ArchiveWriter::OpenMember() {
    MemberRecord& entry = *currentMember->entry;
    if (entry.copy) return OpenCopy(entry);
    memberCrc.Reset();
    crcReadAhead.reset();
    consumed = 0;
    if (currentMember->grouped) {
        Observer().MemberStarted(entry);
        entry.dataOffset = files::Position(archiveFile) - header.archiveStart;
        entry.streamHeader = {};
        return true;
    }
    // A group's first member reads the group's members itself.
    if (currentMember->groupMembers < 2) {
        files::FileIdentity source, output;
        memberFile = files::OpenForReading(entry.path, &source);
        if (memberFile < 0) return FailWrite(Failure::ReadingFile, "Could not open file");
        // A source that is the output itself (a file that appeared under the temporary name).
        if (files::IdentityOf(archiveFile, output) && source == output) {
            return FailWrite(Failure::ReadingFile, "The file is the archive being written");
        }
    }
    Observer().MemberStarted(entry);
    entry.packedSize = 0;
    packedBytes = 0;
    entry.dataOffset = files::Position(archiveFile) - header.archiveStart;
    StartMemberSeal(entry);
    input.Clear();
    search.StartMember();
    return true;
}

bool ArchiveWriter::RefillBuffer() {
    const int64_t unread = currentMember->entry->fileSize - consumed - input.AvailableBytes();
    const std::span<uint8_t> room = input.PrepareRefill(unread);
    const auto count = static_cast<int32_t>(room.size());
    if (files::Read(memberFile, room.data(), count) != count) {
        return FailWrite(Failure::ReadingFile, "Error while reading file");
    }
    memberCrc.Update(room.data(), room.size());
    input.Commit(count);
    return true;
}

// Codes one batch of blocks and writes their records with one call; false after a failure
// (already reported). The buffer is refilled first so that it holds what the batch needs.
bool ArchiveWriter::WriteBlocks(MemberRecord& entry) {
    const int64_t unread = entry.fileSize - consumed - input.AvailableBytes();
    if (unread > 0 && input.AvailableBytes() < kBatchInputBytes && !RefillBuffer()) return false;
    if (stepBytes.size() < static_cast<size_t>(kBatchRecordBytes)) {
        stepBytes.resize(kBatchRecordBytes);
    }
    const BatchStep batch =
        search.CodeBatch(input.Available(), Options().maximumCompression, stepBytes.data(),
                         blockCoder, &reporter.Cancel().Flag());
    input.Take(batch.inputBytes);
    consumed += batch.inputBytes;
    packedBytes += batch.recordBytes;
    entry.packedSize = packedBytes;
    return WriteStepRecords(static_cast<size_t>(batch.recordBytes));
}

// False after a failure (reported).
bool ArchiveWriter::WriteStepRecords(size_t length) {
    if (length == 0 || WriteMemberData(stepBytes.data(), length)) return true;
    return FailWrite(Failure::CreatingArchive, "Error while writing the archive");
}

// False after a failure (reported).
bool ArchiveWriter::CodeMemberStep(MemberRecord& entry) {
    // A member whose sample no coding made smaller is stored without being coded first.
    if (currentMember->plan.stored) {
        consumed = entry.fileSize;
        packedBytes = entry.fileSize;
        return true;
    }
    if (currentMember->grouped) {
        TakeGroupedMember(entry);
        return true;
    }
    return header.HasCodingBytes() ? WritePlannedMember(entry) : WriteBlocks(entry);
}

bool ArchiveWriter::CompressStep() {
    if (!currentMember) return false;  // a job without members has nothing to code
    MemberRecord& entry = *currentMember->entry;
    const int64_t size = entry.copy ? entry.copy->storedBytes : entry.fileSize;
    const bool wrote = entry.copy ? CopyStep(entry) : CodeMemberStep(entry);
    SendProgress(consumed, size);
    if (!wrote) return false;
    if (consumed >= size) {
        if (!entry.copy && !FinishCodedMember(entry)) return false;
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

bool ArchiveWriter::FinishCodedMember(MemberRecord& entry) {
    // Its CRC was taken as the group's first member coded its bytes.
    if (currentMember->grouped) return true;
    // Compared in 64 bits: a member near 2 GiB could code past the 32-bit range.
    const int64_t coveredBytes =
        currentMember->groupMembers > 1 ? currentMember->groupBytes : entry.fileSize;
    if (packedBytes >= coveredBytes && !StoreMember()) return false;
    if (!FinishMemberSeal()) {
        return FailWrite(Failure::CreatingArchive, "Error while writing archive");
    }
    // A group's coding gave each of its members its CRC.
    if (currentMember->groupMembers < 2) entry.crc = crcReadAhead.value_or(memberCrc.Final());
    return true;
}

// A kept member's sizes, CRC and stream header stay; only where its data start changes.
bool ArchiveWriter::OpenCopy(MemberRecord& entry) {
    consumed = 0;
    memberFile = files::OpenForReading(entry.copy->archivePath);
    if (memberFile < 0 || !files::Seek(memberFile, entry.copy->fileOffset)) {
        return FailWrite(Failure::ReadingArchive, "Could not open archive file");
    }
    Observer().MemberStarted(entry);
    entry.dataOffset = files::Position(archiveFile) - header.archiveStart;
    sourceCipher.StartAt(entry.copy->dataOffset);
    cipher.StartAt(entry.dataOffset);
    return true;
}

// Copies a buffer of the member's stored bytes. A keyed XOR is taken off with the keystream at
// the old offset and put on again at the new one; coded or sealed bytes pass as they are.
bool ArchiveWriter::CopyStep(MemberRecord& entry) {
    uint8_t* buffer = input.Storage().data();
    const auto count =
        static_cast<size_t>(std::min<int64_t>(kBufferSize, entry.copy->storedBytes - consumed));
    if (!sourceCipher.Read(memberFile, buffer, count)) {
        return FailWrite(Failure::ReadingArchive, "Error while reading the archive");
    }
    if (!cipher.Write(archiveFile, buffer, count)) {
        return FailWrite(Failure::CreatingArchive, "Error while writing the archive");
    }
    consumed += static_cast<int64_t>(count);
    return true;
}

bool ArchiveWriter::StoreMember() {
    MemberRecord& entry = *currentMember->entry;
    cipher.StartAt(entry.dataOffset);
    if (!files::Seek(archiveFile, header.archiveStart + entry.dataOffset) ||
        !files::Truncate(archiveFile, header.archiveStart + entry.dataOffset) ||
        !files::Seek(memberFile, 0)) {
        return FailWrite(Failure::CreatingArchive, "Error while writing archive");
    }
    entry.packedSize = -1;
    StartMemberSeal(entry);
    memberCrc.Reset();
    consumed = 0;
    uint8_t* buffer = input.Storage().data();
    while (consumed < entry.fileSize) {
        int32_t count =
            static_cast<int32_t>(std::min<int64_t>(kBufferSize, entry.fileSize - consumed));
        if (files::Read(memberFile, buffer, count) != count) {
            return FailWrite(Failure::ReadingFile, "Error while reading file");
        }
        memberCrc.Update(buffer, static_cast<size_t>(count));
        if (!WriteMemberData(buffer, static_cast<size_t>(count))) {
            return FailWrite(Failure::CreatingArchive, "Error while writing archive");
        }
        consumed += count;
    }
    return true;
}

// A caller that reaches this after a stop gets the cleanup instead.
bool ArchiveWriter::FinishCompress() {
    if (Stopped()) {
        AbortWrite();
        return false;
    }
    cipher.Restart();
    if (!files::Seek(archiveFile, header.archiveStart)) {
        return FailWrite(Failure::CreatingArchive, "Error while writing the archive header");
    }
    if (!WriteCatalog()) return false;
    files::Close(archiveFile);
    if (Options().splitMode == SplitNone) return CommitOutput();
    // The catalog is read straight from the first volume, so it must fit there whole.
    if (pieces.Split(CatalogEndOffset())) return true;
    AbortWrite();
    return false;
}

}  // namespace quillpak
