// One archive being written or read. A job (compress, extract or test) runs on the caller's
// thread with the options, observer and cancel token it is lent, over the archive's member list;
// several archives may run jobs at once. Every failing operation reports itself to the job's
// observer, marks the job failed, cleans up and returns false, so callers only stop.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/FileEntry.h"
#include "archive/InputBuffer.h"
#include "archive/Job.h"
#include "codec/BlockCodec.h"
#include "codec/FormatSearch.h"
#include "codec/MemberCoding.h"
#include "platform/core/Files.h"

namespace quillpak {

class Drives;
class ParallelBlockCoder;
class WorkTeam;

struct ArchiveMember {
    ArchiveMember* next = nullptr;
    ArchiveMember* prev = nullptr;
    FileEntry* entry = nullptr;  // not owned
    CodingPlan plan;             // how the writer codes it in the extended format
};

class MediaArchive : private RecordSource {
public:
    explicit MediaArchive(const std::string& path);
    ~MediaArchive() override;
    MediaArchive(const MediaArchive&) = delete;
    MediaArchive& operator=(const MediaArchive&) = delete;

    // New node at the head of the member list: the list runs in the reverse order of the calls,
    // and jobs follow it from the head.
    ArchiveMember* AddMember(FileEntry* entry);
    void ClearMembers();

    // Where the archive begins in its file: past the program in front of a self-extracting one.
    void SetArchiveStart(int32_t start) { archiveStart = start; }
    // The header's flags and the key, for a job on an archive whose catalog was not loaded
    // from its own file (a set of pieces joined by their names); LoadCatalog sets both.
    void SetFlags(int32_t headerFlags) { flags = headerFlags; }
    void SetKey(const ArchiveKey& archiveKey) { key = archiveKey; }

    // Writes the archive from the member list. Nothing partial stays after a failure or a
    // cancel: the path holds what it held before, or the whole new archive.
    JobResult Compress(const JobContext& job);

    // Catalog loading, asking the observer for the key of an encrypted archive. The entries
    // come back in catalog order, each pointing to this archive; none after a failure, which
    // is reported, or when the key is not given (the token is then cancelled).
    std::vector<std::unique_ptr<FileEntry>> LoadCatalog(const JobContext& job);

    // Extracts (or, with verifyOnly, tests) the members on the list, which must come from the
    // last LoadCatalog. A failed or cancelled member leaves no file.
    JobResult Extract(const JobContext& job);

    // How the last Compress, LoadCatalog or Extract ended.
    JobResult LastResult() const { return lastResult; }

    // What the front ends show; the header's facts are those of the last load or job.
    const std::string& DisplayName() const { return displayName; }
    const std::string& ArchivePath() const { return archivePath; }
    int32_t MemberCount() const { return memberCount; }
    int32_t Flags() const { return flags; }
    int32_t Version() const { return version; }
    int32_t VersionNeeded() const { return versionNeeded; }
    bool Encrypted() const { return (flags & FlagEncrypted) != 0; }
    int32_t ArchiveStart() const { return archiveStart; }
    // For a progress display, read on the worker's thread while it reports: the whole archive's
    // temporary file while a split archive is written or joined (empty otherwise), and while it
    // is cut into pieces, how many of its bytes are in pieces.
    const std::string& WholeArchiveTempPath() const { return tempPath; }
    int64_t BytesInPieces() const { return consumed; }
    // True while the archive or a member, piece or volume is open: never between jobs.
    bool HasOpenFiles() const { return archiveFile >= 0 || memberFile >= 0; }

private:
    // What a failure was about, which picks its message's pattern.
    enum class Failed { CreatingArchive, ReadingArchive, ReadingFile, WritingFile };

    // The running job's context; set only while Compress, Extract or LoadCatalog runs.
    const JobOptions& Options() const { return job->options; }
    JobObserver& Observer() const { return job->observer; }
    Drives& JobDrives() const;
    bool Cancelled() const { return job->cancel.Cancelled(); }
    // The job has failed or was asked to stop: later steps do nothing.
    bool Stopped() const { return failed || Cancelled(); }
    // A question the user declined ends the job as a cancel does.
    void Decline() { job->cancel.Cancel(); }
    // Starts a job with `context`; Finish ends it and gives its result.
    void Start(const JobContext& context);
    JobResult Finish();

    // Writing: Begin, Step until it returns false, Finish. Each returns false once the job
    // failed (reported and cleaned up) or was cancelled; Step also when the last member is done.
    [[nodiscard]] bool BeginCompress();
    [[nodiscard]] bool CompressStep();
    [[nodiscard]] bool FinishCompress();
    // Extraction, in the same three phases with the same results; its end cannot fail.
    [[nodiscard]] bool BeginExtract();
    [[nodiscard]] bool ExtractStep();
    void EndExtract();
    void ReportCatalogError(const std::string& text);

    // Writing.
    [[nodiscard]] bool OpenForWriting();
    [[nodiscard]] bool WriteHeader();
    [[nodiscard]] bool WriteDescriptor(const FileEntry& entry);
    [[nodiscard]] bool OpenMember();
    [[nodiscard]] bool RefillBuffer();
    [[nodiscard]] bool StoreMember();
    [[nodiscard]] bool WriteStub();
    [[nodiscard]] bool WriteBlocks(FileEntry& entry);
    [[nodiscard]] bool WriteStepRecords(size_t length);

    // Catalog loading.
    std::vector<std::unique_ptr<FileEntry>> ReadCatalog();
    int64_t ArchiveEnd() const;
    bool ReadHeader();
    bool ReadDescriptor(FileEntry& entry);
    bool ReadCatalogBytes(uint8_t* bytes, size_t count);

    // Extraction.
    [[nodiscard]] bool StartMember();
    [[nodiscard]] bool CreateOutputFile();
    // False, with nothing created, when a part of the path past `start` is a symbolic link.
    static bool CreateFolders(const std::string& path, size_t start);
    [[nodiscard]] bool CopyStored();
    [[nodiscard]] bool RefillFromArchive();
    [[nodiscard]] bool DecodeBlocks(bool& finished);
    [[nodiscard]] bool WriteDecoded(int32_t length);
    [[nodiscard]] bool FinishExtractedMember(FileEntry& entry);
    std::string DestinationFolder() const;
    bool AskOverwrite(const std::string& name);
    // Asks the user; any answer but `yes` declines and cancels the job.
    bool Confirm(Question kind, const std::string& text, const std::string& caption,
                 Buttons buttons, Answer yes);
    // The job's read-ahead as the decoder's source of block records.
    bool FillRecords() override;
    std::span<const uint8_t> BufferedRecords() const override { return input.Available(); }
    void TakeRecords(int32_t count) override;

    // Split output and joining.
    [[nodiscard]] bool SplitArchive();
    [[nodiscard]] bool OpenVolumeForWriting(int volume);
    [[nodiscard]] bool WriteVolume(int volume, int64_t total);
    [[nodiscard]] bool WritePiece(int volume, int64_t total);
    [[nodiscard]] bool VolumeCapacity(int64_t& capacity);
    bool EraseMedium(const std::string& folder);
    [[nodiscard]] bool JoinVolumes();
    [[nodiscard]] bool OpenVolumeForReading(int volume);
    [[nodiscard]] bool ReadVolume(int volume, bool& last);
    std::string FirstVolumePath() const;
    [[nodiscard]] bool PieceNamesSuffice(int64_t total);
    [[nodiscard]] bool FinishPiece();
    [[nodiscard]] bool CommitPieces();

    // Failure reporting and cleanup. The cleanups remove only temporary files, so they may run
    // more than once and never touch a file that was there before the job.
    void Report(Failed what, const std::string& text);
    void Report(const char* pattern, const std::string& name, const std::string& text,
                bool marksEntry);
    // Reports the failure, raises the fatal flag, cleans up the job and returns false.
    [[nodiscard]] bool FailWrite(Failed what, const std::string& text);
    [[nodiscard]] bool FailExtract(Failed what, const std::string& text);
    void AbortWrite();
    void AbortExtract();
    void MarkCurrentEntry();

    bool GuardsFile(const std::string& path) const;
    [[nodiscard]] bool GuardSources();
    [[nodiscard]] bool CommitOutput();
    void RemoveTemporaryOutputs();

    void Crypt(uint8_t* bytes, size_t count);
    bool WriteCrypted(uint8_t* bytes, size_t count);
    bool ReadCrypted(uint8_t* bytes, size_t count);
    void SendProgress(int64_t done, int64_t size);

    Crc32 volumeCrc;
    Crc32 memberCrc;
    BlockCodec codec;
    FormatSearch search{codec};    // the writer's format-search state
    MemberDecoder decoder{codec};  // the reader's
    InputBuffer input;             // the job's read-ahead: member bytes or block records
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
    const JobContext* job = nullptr;
    bool failed = false;
    JobResult lastResult = JobResult::Done;
    int64_t packedBytes = 0;  // the current member's coded size, 64-bit so it cannot wrap
    // The running compression job's coder of block runs (owned by CompressWorker); null when
    // blocks are coded one at a time.
    ParallelBlockCoder* blockCoder = nullptr;
    // The running extraction's helper threads for audio frames (owned by ExtractWorker); null
    // when the archive has no coded members or the job runs on one thread.
    WorkTeam* decodeTeam = nullptr;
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

    // The extended format (ExtendedMembers.cpp).
    MemberCoding memberCoding = MemberCoding::Blocks;  // of the member being extracted
    bool HasCodingBytes() const { return versionNeeded >= kExtendedFormatVersion; }
    [[nodiscard]] bool PlanMemberCodings();
    [[nodiscard]] bool ReadMemberSamples(ArchiveMember& node, std::vector<uint8_t>& head,
                                         std::vector<uint8_t>& audioTrial);
    [[nodiscard]] bool CodeMemberStep(FileEntry& entry);
    [[nodiscard]] bool WritePlannedMember(FileEntry& entry);
    [[nodiscard]] bool CodeThroughCoder(FileEntry& entry);
    void SettleVersion();
    [[nodiscard]] bool DecodeCodedMember(bool& finished);
    [[nodiscard]] bool DecodeThroughCoder(FileEntry& entry);
};

// The report of a failure to find or load the catalog of `archiveName`, as the engine makes it.
JobReport CatalogErrorReport(const std::string& archiveName, const std::string& text);

// The most members an archive can hold: the catalog counts them in a signed 16-bit field.
inline constexpr int kMaxMembers = 32767;
// The most pieces a split archive can have: the names run from ".A01" to ".Z99".
inline constexpr int kMaxPieces = 2600;

// The name used for volume `volume` (1 ... kMaxPieces - 1) of a set whose first piece is
// `first`: its file name cut at its last "." (the whole name kept when it has none) and ".A01",
// ".A99", ".B00" ... appended.
std::string VolumeName(const std::string& first, int volume);

}  // namespace quillpak
