// One archive being written or read. A job runs on a worker thread in three phases (Begin, Step
// until it returns false, Finish) over the archive's member list; the worker talks to the
// progress window only through the host's synchronous messages and message boxes. Every failing
// operation reports itself, sets `fatalError` and cleans up, so callers only stop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/FileEntry.h"
#include "archive/InputBuffer.h"
#include "codec/BlockCodec.h"
#include "codec/FormatSearch.h"
#include "codec/MemberCoding.h"
#include "platform/core/Files.h"

class ParallelBlockCoder;
class Window;

struct ArchiveMember {
    ArchiveMember* next = nullptr;
    ArchiveMember* prev = nullptr;
    FileEntry* entry = nullptr;  // not owned
    CodingPlan plan;             // how the writer codes it in the extended format
};

class MediaArchive {
public:
    explicit MediaArchive(const std::string& path);
    virtual ~MediaArchive();
    MediaArchive(const MediaArchive&) = delete;
    MediaArchive& operator=(const MediaArchive&) = delete;

    // New node at the head of the member list: the list runs in the reverse order of the calls,
    // and jobs follow it from the head.
    ArchiveMember* AddMember(FileEntry* entry);
    void ClearMembers();

    // Writing.
    static int CompressWorker(MediaArchive* archive);
    void BeginCompress();
    bool CompressStep();
    void FinishCompress();
    bool OpenForWriting();
    bool WriteHeader();
    bool WriteDescriptor(const FileEntry& entry);
    void OpenMember();
    void RefillBuffer();
    void StoreMember();
    bool WriteStub();

    // Catalog loading. The entries come back in catalog order, each pointing to this archive.
    std::vector<std::unique_ptr<FileEntry>> LoadCatalog();
    bool ReadHeader();
    bool ReadDescriptor(FileEntry& entry);

    // Extraction.
    static int ExtractWorker(MediaArchive* archive);
    void BeginExtract();
    bool ExtractStep();
    void EndExtract();
    void StartMember();
    bool CreateOutputFile();
    // False, with nothing created, when a part of the path past `start` is a symbolic link.
    static bool CreateFolders(const std::string& path, size_t start);
    void CopyStored();
    void RefillFromArchive();

    // Split output and joining.
    void SplitArchive();
    bool OpenVolumeForWriting(int volume);
    bool WriteVolume(int volume, int64_t total);
    int64_t VolumeCapacity();
    bool EraseMedium(const std::string& folder);
    bool JoinVolumes();
    bool OpenVolumeForReading(int volume);
    bool ReadVolume(int volume, bool& last);

    // Failure reporting and cleanup. The cleanups remove only temporary files, so they may run
    // more than once and never touch a file that was there before the job.
    void ReportCatalogError(const std::string& text);
    void ReportFileReadError(const std::string& text);
    void ReportFileWriteError(const std::string& text);
    void ReportArchiveCreateError(const std::string& text);
    void ReportArchiveReadError(const std::string& text);
    void AbortWrite();
    void AbortExtract();

    bool Encrypted() const { return (flags & FlagEncrypted) != 0; }

    Crc32 volumeCrc;
    Crc32 memberCrc;
    BlockCodec codec;
    FormatSearch search{codec};  // the writer's format-search state
    InputBuffer input;           // the job's read-ahead: member bytes or block records
    ArchiveMember* members = nullptr;
    std::string displayName;
    std::string archivePath;
    std::string tempPath;  // empty when there is none
    int32_t flags = 0;
    char magic[5] = {};
    int32_t memberCount = 0;
    int32_t version = kFormatVersion;
    int32_t versionNeeded = kFormatVersion;
    int archiveFile = -1;
    int memberFile = -1;
    ArchiveKey key{};
    int32_t keyIndex = 0;
    ArchiveMember* currentMember = nullptr;
    int64_t consumed = 0;
    int32_t written = 0;
    int32_t archiveStart = 0;
    // Extraction decodes and checks every member but writes nothing and creates no file.
    bool verifyOnly = false;
    // Threads that code a compression job's runs of blocks: 0 for one per processor. With 1
    // every block is coded in turn on the worker; the archive's bytes are the same either way.
    int codingThreads = 0;

private:
    int64_t packedBytes = 0;  // the current member's coded size, 64-bit so it cannot wrap
    // The running compression job's coder of block runs (owned by CompressWorker); null when
    // blocks are coded one at a time.
    ParallelBlockCoder* blockCoder = nullptr;
    // One step's block records (writing) or restored bytes (extracting), written with one call
    // at the step's end.
    std::vector<uint8_t> stepBytes;
    int64_t catalogEnd = 0;  // where the catalog's bytes must end while it is loaded
    // Every output is written under a temporary name beside its final one and renamed over it
    // only when complete: the archive, the piece or the member being written, and its final
    // name.
    std::string outputTempPath;
    std::string outputFinalPath;
    // Finished pieces of a set of split files (temporary, final), renamed together at the end.
    std::vector<std::pair<std::string, std::string>> finishedPieces;
    // The files a job must never overwrite: a compression job's sources, an extraction job's
    // archive and pieces.
    std::vector<files::FileIdentity> guardedFiles;

    bool GuardsFile(const std::string& path) const;
    bool GuardSources();
    bool CommitOutput();
    bool FinishPiece();
    bool CommitPieces();
    bool RefusesTooManyPieces(int64_t total);
    void RemoveTemporaryOutputs();

    void Report(Window* owner, const char* pattern, const std::string& name,
                const std::string& text, bool marksEntry);
    void MarkCurrentEntry();
    void Crypt(uint8_t* bytes, size_t count);
    bool WriteCrypted(uint8_t* bytes, size_t count);
    bool ReadCrypted(uint8_t* bytes, size_t count);
    bool ReadCatalogBytes(uint8_t* bytes, size_t count);
    std::string FirstVolumePath() const;
    void SendProgress(int64_t done, int64_t size);
    void FinishMember();
    bool WriteBlocks(FileEntry& entry);
    bool WriteStepRecords(size_t length);
    bool DecodeBlocks(FileEntry& entry);
    // The extended format (ExtendedMembers.cpp).
    MemberCoding memberCoding = MemberCoding::Blocks;  // of the member being extracted
    bool HasCodingBytes() const { return versionNeeded >= kExtendedFormatVersion; }
    bool PlanMemberCodings();
    bool PlanMemberCoding(ArchiveMember& node, std::vector<uint8_t>& sample);
    bool CodePlannedMember(FileEntry& entry);
    void CodeThroughCoder(FileEntry& entry);
    void SettleVersion();
    bool DecodeCodedMember(FileEntry& entry);
    bool DecodeThroughCoder(FileEntry& entry);
    bool WriteDecoded(int32_t length);
    bool FinishExtractedMember(FileEntry& entry);
    std::string DestinationFolder() const;
    bool AskOverwrite(const std::string& name);
};

// The most members an archive can hold: the catalog counts them in a signed 16-bit field.
inline constexpr int kMaxMembers = 32767;
// The most pieces a split archive can have: the names run from ".A01" to ".Z99".
inline constexpr int kMaxPieces = 2600;

// The name used for volume `volume` (1 ... kMaxPieces - 1) of a set whose first piece is
// `first`: its file name cut at its last "." (the whole name kept when it has none) and ".A01",
// ".A99", ".B00" ... appended.
std::string VolumeName(const std::string& first, int volume);
