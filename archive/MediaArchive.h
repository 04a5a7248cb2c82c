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
#include "archive/ArchiveHeader.h"
#include "archive/FileEntry.h"
#include "archive/InputBuffer.h"
#include "archive/Job.h"
#include "archive/JobReporter.h"
#include "archive/MemberList.h"
#include "archive/PieceSet.h"
#include "codec/BlockCodec.h"
#include "codec/FormatSearch.h"
#include "codec/MemberCoding.h"
#include "platform/core/Files.h"

namespace quillpak {

class Drives;
class ParallelBlockCoder;
class WorkTeam;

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
    void SetArchiveStart(int32_t start) { header.archiveStart = start; }
    // The header's flags and the key, for a job on an archive whose catalog was not loaded
    // from its own file (a set of pieces joined by their names); LoadCatalog sets both.
    void SetFlags(int32_t headerFlags) { header.flags = headerFlags; }
    void SetKey(const ArchiveKey& archiveKey) { header.key = archiveKey; }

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
    JobResult LastResult() const { return reporter.LastResult(); }

    // What the front ends show; the header's facts are those of the last load or job.
    const std::string& DisplayName() const { return header.displayName; }
    const std::string& ArchivePath() const { return header.path; }
    int32_t MemberCount() const { return header.memberCount; }
    int32_t Flags() const { return header.flags; }
    int32_t Version() const { return header.version; }
    int32_t VersionNeeded() const { return header.versionNeeded; }
    bool Encrypted() const { return header.Encrypted(); }
    int32_t ArchiveStart() const { return header.archiveStart; }
    // For a progress display, read on the worker's thread while it reports: the whole archive's
    // temporary file while a split archive is written or joined (empty otherwise), and while it
    // is cut into pieces, how many of its bytes are in pieces.
    const std::string& WholeArchiveTempPath() const { return pieces.WholeArchivePath(); }
    int64_t BytesInPieces() const { return pieces.BytesInPieces(); }
    // True while the archive or a member, piece or volume is open: never between jobs.
    bool HasOpenFiles() const {
        return archiveFile >= 0 || memberFile >= 0 || pieces.HasOpenFiles();
    }

private:
    // The running job's context; set only while Compress, Extract or LoadCatalog runs.
    const JobOptions& Options() const { return reporter.Options(); }
    JobObserver& Observer() const { return reporter.Observer(); }
    bool Cancelled() const { return reporter.Cancelled(); }
    bool Stopped() const { return reporter.Stopped(); }
    void Decline() { reporter.Decline(); }
    // Starts a job with `context`; the reporter's Finish ends it and gives its result.
    void Start(const JobContext& context);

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
    // The job's read-ahead as the decoder's source of block records.
    bool FillRecords() override;
    std::span<const uint8_t> BufferedRecords() const override { return input.Available(); }
    void TakeRecords(int32_t count) override;

    // Failure reporting and cleanup. The cleanups remove only temporary files, so they may run
    // more than once and never touch a file that was there before the job.
    void Report(Failure what, const std::string& text);
    FileEntry* CurrentEntry() const { return currentMember ? currentMember->entry : nullptr; }
    // Reports the failure, raises the fatal flag, cleans up the job and returns false.
    [[nodiscard]] bool FailWrite(Failure what, const std::string& text);
    [[nodiscard]] bool FailExtract(Failure what, const std::string& text);
    void AbortWrite();
    void AbortExtract();

    [[nodiscard]] bool GuardSources();
    [[nodiscard]] bool CommitOutput();
    void RemoveTemporaryOutputs();

    void SendProgress(int64_t done, int64_t size) { reporter.SendProgress(done, size); }

    ArchiveHeader header;
    ArchiveCipher cipher{header};
    JobReporter reporter;
    MemberList members;
    // The files a job must never overwrite: a compression job's sources, an extraction job's
    // archive and pieces.
    GuardedFiles guarded;
    PieceSet pieces{header, reporter, guarded};
    Crc32 memberCrc;
    BlockCodec codec;
    FormatSearch search{codec};    // the writer's format-search state
    MemberDecoder decoder{codec};  // the reader's
    InputBuffer input;             // the job's read-ahead: member bytes or block records
    int archiveFile = -1;
    int memberFile = -1;
    ArchiveMember* currentMember = nullptr;
    int64_t consumed = 0;
    int32_t written = 0;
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
    // only when complete: the archive or the member being written, and its final name.
    std::string outputTempPath;
    std::string outputFinalPath;

    // The extended format (ExtendedMembers.cpp).
    MemberCoding memberCoding = MemberCoding::Blocks;  // of the member being extracted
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

}  // namespace quillpak
