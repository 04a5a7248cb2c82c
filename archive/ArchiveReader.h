// The reading jobs over one archive: catalog loading, and extraction or testing of the members
// on its list, with a split archive joined by its piece set first. Each job runs on the caller's
// thread with the options, observer and cancel token it is lent; several writers and readers may
// run jobs at once. Every failure is reported to the observer; a failed or cancelled member
// leaves no file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/ArchiveHeader.h"
#include "archive/InputBuffer.h"
#include "archive/Job.h"
#include "archive/JobReporter.h"
#include "archive/MemberList.h"
#include "archive/MemberRecord.h"
#include "archive/PieceSet.h"
#include "archive/SealedArchive.h"
#include "codec/BlockCodec.h"
#include "codec/FormatSearch.h"
#include "codec/MemberCoding.h"
#include "platform/core/OutputFolder.h"

namespace quillpak {

class MemberRestorer;
class OutputWriter;
class RestoringTeam;
struct RestoreFailure;
struct RestoredMember;

enum class ListedCoding { Stored, Blocks, Audio, General, AdaptiveAudio, Grouped, Jpeg, Unknown };
// "stored", "block", "audio", "general", "adaptive", "grouped", "jpeg" or "?".
const char* ListedCodingName(ListedCoding coding);

class ArchiveReader {
public:
    explicit ArchiveReader(const std::string& path);
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    // Where the archive begins in its file: past the program in front of a self-extracting one.
    void SetArchiveStart(int32_t start) { header.archiveStart = start; }
    // The header's facts of an archive whose catalog was not loaded from its own file: the one
    // this process has just written, or a set of pieces joined by their names.
    void SetHeader(const ArchiveHeader& known) { header = known; }

    // Catalog loading, asking the observer for the key of an encrypted archive. The entries
    // come back in catalog order, each pointing to this reader; none after a failure, which
    // is reported, or when the key is not given (the token is then cancelled).
    std::vector<std::unique_ptr<MemberRecord>> LoadCatalog(const JobContext& job);

    // How each of `entries` (from the last LoadCatalog, in any order) is coded, for a listing.
    // An extended archive's coding byte is read for each coded member; Unknown where it cannot
    // be: a member whose data lie past the first piece of a split set, a read error, a damaged
    // byte.
    std::vector<ListedCoding> MemberCodings(
        const std::vector<std::unique_ptr<MemberRecord>>& entries);

    // New node at the head of the member list: the list runs in the reverse order of the calls,
    // and the job follows it from the head. The members come from the last LoadCatalog.
    ArchiveMember* AddMember(MemberRecord* entry) { return members.Add(entry); }
    void ClearMembers();
    // Extracts (or, with verifyOnly, tests) the members on the list.
    JobResult Extract(const JobContext& job);

    // How the last LoadCatalog or Extract ended.
    JobResult LastResult() const { return reporter.LastResult(); }
    // The report that ended the last job, if it failed.
    const JobReport& LastReport() const { return reporter.LastReport(); }

    // The header's facts, as loaded or set.
    const ArchiveHeader& Header() const { return header; }
    const std::string& DisplayName() const { return header.displayName; }
    const std::string& ArchivePath() const { return header.path; }
    int32_t MemberCount() const { return header.memberCount; }
    int32_t Flags() const { return header.flags; }
    int32_t VersionNeeded() const { return header.versionNeeded; }
    bool Encrypted() const { return header.Encrypted(); }
    int32_t ArchiveStart() const { return header.archiveStart; }
    // The set a split archive is joined from, for a progress display.
    const PieceSet& Pieces() const { return pieces; }
    // True while the archive or a member, piece or volume is open: never between jobs.
    bool HasOpenFiles() const;

private:
    const JobOptions& Options() const { return reporter.Options(); }
    JobObserver& Observer() const { return reporter.Observer(); }
    bool Cancelled() const { return reporter.Cancelled(); }
    bool Stopped() const { return reporter.Stopped(); }
    void SendProgress(int64_t done, int64_t size) { reporter.SendProgress(done, size); }

    // Catalog loading (CatalogReader.cpp).
    std::vector<std::unique_ptr<MemberRecord>> ReadCatalog();
    int64_t ArchiveEnd() const;
    bool ReadHeader();
    bool ReadDescriptor(MemberRecord& entry);
    bool ReadDescriptors(std::vector<std::unique_ptr<MemberRecord>>& entries);
    bool ReadWideHeader(uint8_t archiveFlags, const uint8_t* fields);
    bool OpenSeal();
    bool ReadWideCatalog(std::vector<std::unique_ptr<MemberRecord>>& entries);
    bool ReadWideCatalogFields(std::vector<std::unique_ptr<MemberRecord>>& entries);
    bool CatalogEnded();
    bool ReadWideDescriptor(MemberRecord& entry);
    bool ReadCompactDescriptor(MemberRecord& entry, std::string_view previousName);
    bool ReadCatalogNumber(uint64_t& value);
    bool ReadMemberCount(uint64_t& count);
    bool ReadCatalogBytes(uint8_t* bytes, size_t count);
    bool ReadPlainCatalog(uint8_t* bytes, size_t count);
    void ReportCatalogError(const std::string& text);

    // Extraction: Begin, then the members, then End. Begin returns false once the job failed
    // (reported and cleaned up) or was cancelled.
    [[nodiscard]] bool BeginExtract();
    std::string ArchiveFilePath() const;
    void RestoreMembers(int threads);
    void EndExtract();
    [[nodiscard]] bool CheckStoredName(const MemberRecord& entry);
    enum class Output { Created, Skipped, Failed };
    [[nodiscard]] Output CreateOutputFile(RestoringTeam* team, size_t index);
    [[nodiscard]] bool TakeMadeFile(RestoringTeam& team, size_t index,
                                    const files::FolderEntry& existing);
    [[nodiscard]] bool WriteMember(RestoringTeam* team, MemberRestorer* restorer, size_t index,
                                   OutputWriter& writer);
    [[nodiscard]] bool CopyMadeFile(const RestoredMember& result, OutputWriter& writer);
    [[nodiscard]] bool OpenOutputFolder(const std::string& relative);
    [[nodiscard]] Output MayWriteOutput(const MemberRecord& entry,
                                        const files::FolderEntry& existing);
    void RemoveOutputTemporary();
    uint8_t ReadCodingByte(int file, const MemberRecord& entry);
    [[nodiscard]] bool WriteFromRestorer(MemberRestorer& restorer, OutputWriter& writer);
    [[nodiscard]] bool WriteFromTeam(RestoringTeam& team, size_t index, OutputWriter& writer);
    [[nodiscard]] bool MemberWritten(bool restored, const std::optional<RestoreFailure>& failure,
                                     OutputWriter& writer);
    [[nodiscard]] bool FinishExtractedMember(MemberRecord& entry, uint32_t crc);
    std::string DestinationFolder() const;

    // Reports the failure (marking the current member), cleans up and returns false.
    [[nodiscard]] bool FailExtract(Failure what, const std::string& text,
                                   const std::string& explanation = {});
    // A failure to write the member's file.
    Output FailOutput(const std::string& text);
    // Removes only temporary files, so it may run more than once and never touches a file that
    // was there before the job.
    void AbortExtract();

    ArchiveHeader header;
    ArchiveCipher cipher{header};
    JobReporter reporter;
    MemberList members;
    GuardedFiles guarded;  // the archive and its pieces, which no output may replace
    PieceSet pieces{header, reporter, guarded};
    int archiveFile = -1;
    int memberFile = -1;
    ArchiveMember* currentMember = nullptr;
    int64_t catalogEnd = 0;  // where the catalog's bytes must end while it is loaded
    Crc32 catalogCrc;        // over a version-12 catalog's bytes as they are read
    bool checkingCatalog = false;
    std::unique_ptr<OpeningSource> catalogOpener;  // a sealed catalog's plain bytes
    std::vector<uint8_t> catalogAhead;             // a plain catalog's bytes read ahead
    size_t catalogAheadAt = 0;                     // the next of them
    int64_t dataEnd =
        -1;  // where the loaded catalog's data ends (the archive's length); -1 unknown
    // The destination of an extraction job, walked by descriptors; null otherwise. The member
    // is written under a temporary name in its folder and renamed over its own name once its CRC
    // matched.
    std::unique_ptr<files::OutputFolder> output;
    std::string outputName;
    std::string outputTempName;
    bool outputUnnamed = false;  // the member's file has no name until it is complete
    // A file the restoring team made for the member, without a name, with all its bytes:
    // memberFile itself (`madeByTeam`), or one to copy from where it cannot be named.
    bool madeByTeam = false;
    int madeFileToCopy = -1;
};

}  // namespace quillpak
