// The compression job: writes one archive from its member list, with the stub in front of a
// self-extracting one and the extended codings when the options ask for them, and hands a split
// archive to its piece set. It runs on the caller's thread with the options, observer and cancel
// token it is lent; several writers and readers may run jobs at once. Nothing partial stays after
// a failure or a cancel: the path holds what it held before, or the whole new archive.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/ArchiveHeader.h"
#include "archive/ArchiveUpdate.h"
#include "archive/InputBuffer.h"
#include "archive/Job.h"
#include "archive/JobReporter.h"
#include "archive/MemberList.h"
#include "archive/MemberRecord.h"
#include "archive/PieceSet.h"
#include "archive/SealedArchive.h"
#include "codec/BlockCodec.h"
#include "codec/FormatSearch.h"
#include "codec/MemberStream.h"

namespace quillpak {

class CodingAhead;
struct CodedGroup;
class PieceRunner;
struct MemberSamples;
class ParallelBlockCoder;

class ArchiveWriter {
public:
    explicit ArchiveWriter(const std::string& path);
    ~ArchiveWriter();
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    // New node at the head of the member list: the list runs in the reverse order of the calls,
    // and the job follows it from the head.
    ArchiveMember* AddMember(MemberRecord* entry) { return members.Add(entry); }
    void ClearMembers();

    // The next jobs write the archive `loaded` again: its version, key and sealing are kept, so
    // members that copy its stored data (MemberRecord::copy) stay valid, and the file they are
    // copied from is replaced without a question. `loaded` is the reader's header of the archive
    // at this writer's path, the keys of a sealed one included.
    void KeepFormatOf(const ArchiveHeader& loaded);

    // Writes the archive from the member list; every failure is reported to the observer.
    JobResult Compress(const JobContext& job);
    JobResult LastResult() const { return reporter.LastResult(); }

    // The header's facts as the last job wrote them.
    const ArchiveHeader& Header() const { return header; }
    // The set a split archive is cut into, for a progress display.
    const PieceSet& Pieces() const { return pieces; }
    // True while the archive or a member, piece or volume is open: never between jobs.
    bool HasOpenFiles() const;

private:
    const JobOptions& Options() const { return reporter.Options(); }
    JobObserver& Observer() const { return reporter.Observer(); }
    bool Cancelled() const { return reporter.Cancelled(); }
    bool Stopped() const { return reporter.Stopped(); }
    void SendProgress(int64_t done, int64_t size) { reporter.SendProgress(done, size); }

    // Begin, Step until it returns false, Finish. Each returns false once the job failed
    // (reported and cleaned up) or was cancelled; Step also when the last member is done.
    [[nodiscard]] bool BeginCompress();
    [[nodiscard]] bool CompressStep();
    [[nodiscard]] bool FinishCompress();

    [[nodiscard]] bool GuardSources();
    [[nodiscard]] bool OpenForWriting();
    void StartHeader();
    void StartKeptHeader();
    [[nodiscard]] bool MembersFitFormat();
    [[nodiscard]] bool WriteCatalog();
    [[nodiscard]] bool WriteWideCatalog();
    [[nodiscard]] bool AppendDescriptors(std::vector<uint8_t>& catalog);
    [[nodiscard]] bool WriteAll(const std::vector<uint8_t>& bytes);
    [[nodiscard]] bool MakeSeal();
    // A member's data, sealed as one stream of its own in a sealed archive.
    void StartMemberSeal(MemberRecord& entry);
    [[nodiscard]] bool WriteMemberData(uint8_t* bytes, size_t count);
    [[nodiscard]] bool FinishMemberSeal();
    int64_t CatalogEndOffset() const;
    [[nodiscard]] bool WriteHeader();
    [[nodiscard]] bool WriteDescriptor(const MemberRecord& entry);
    [[nodiscard]] bool OpenMember();
    [[nodiscard]] bool RefillBuffer();
    [[nodiscard]] bool StoreMember();
    [[nodiscard]] bool FinishCodedMember(MemberRecord& entry);
    [[nodiscard]] bool OpenCopy(MemberRecord& entry);
    [[nodiscard]] bool CopyStep(MemberRecord& entry);
    [[nodiscard]] bool WriteStub();
    [[nodiscard]] bool WriteBlocks(MemberRecord& entry);
    [[nodiscard]] bool WriteStepRecords(size_t length);
    [[nodiscard]] bool CommitOutput();

    // The extended format (ExtendedMembers.cpp).
    [[nodiscard]] bool PlanMemberCodings();
    [[nodiscard]] bool PlanBatch(std::vector<MemberSamples>& samples, size_t count,
                                 PieceRunner* runner);
    void KeepWholeSample(MemberSamples& member);
    [[nodiscard]] bool CodeMemberStep(MemberRecord& entry);
    [[nodiscard]] bool WritePlannedMember(MemberRecord& entry);
    [[nodiscard]] bool CodeThroughCoder(MemberRecord& entry);
    [[nodiscard]] int64_t ReadBuffered(uint8_t* out, int64_t count);
    [[nodiscard]] CoderStatus CodeInto(ByteSource& source, int64_t bytes);
    // Groups of small members (GroupedMembers.cpp).
    void FormGroups();
    [[nodiscard]] bool CodeGroup(MemberRecord& entry);
    std::optional<CodedGroup> TakeCodedAhead(int64_t bytes);
    [[nodiscard]] bool WriteCodedAhead(MemberRecord& entry, CodedGroup& coded);
    [[nodiscard]] bool CodeGroupFromFiles(MemberRecord& entry);
    [[nodiscard]] bool FinishGroup(MemberRecord& entry);
    [[nodiscard]] bool StoreDissolvedGroup(MemberRecord& entry);
    void DissolveGroup(ArchiveMember& first);
    void TakeGroupedMember(MemberRecord& entry);
    [[nodiscard]] bool ExtractBrokenGroups();

    // Reports the failure (marking the current member), cleans up and returns false.
    [[nodiscard]] bool FailWrite(Failure what, const std::string& text);
    // Removes only temporary files, so it may run more than once and never touches a file that
    // was there before the job.
    void AbortWrite();

    ArchiveHeader header;
    ArchiveCipher cipher{header};
    // The archive an update writes again, and the keystream its copied members are read with.
    bool updating = false;
    ArchiveHeader source;
    ArchiveCipher sourceCipher{source};
    JobReporter reporter;
    MemberList members;
    GuardedFiles guarded;  // the job's sources, which no output may replace
    PieceSet pieces{header, reporter, guarded};
    Crc32 memberCrc;
    BlockCodec codec;
    FormatSearch search{codec};
    InputBuffer input;  // the member's read-ahead
    int archiveFile = -1;
    int memberFile = -1;  // the member's file, or a copied member's source archive
    ArchiveMember* currentMember = nullptr;
    int64_t consumed = 0;     // the current member's bytes read (stored bytes of a copy)
    int64_t packedBytes = 0;  // the current member's coded size, 64-bit so it cannot wrap
    // The catalog's size when it was first written, before the members' data: the final one
    // must fill exactly that room. -1 until then.
    int64_t catalogRoom = -1;
    // The running job's coder of block runs (owned by Compress); null when blocks are coded one
    // at a time.
    ParallelBlockCoder* blockCoder = nullptr;
    std::unique_ptr<FileSink> archiveSink;
    std::unique_ptr<SealingSink> memberSeal;
    // Where an update's kept members of broken groups are extracted to be coded again.
    std::unique_ptr<RecodingFolder> recodingFolder;
    // Groups and photos coded ahead on helper threads; null until one is coded with several
    // threads.
    std::unique_ptr<CodingAhead> precoding;
    // The CRC of a member coded ahead, taken as its helper read it.
    std::optional<uint32_t> crcReadAhead;
    // The archive being written, which no member may be.
    std::optional<files::FileIdentity> outputIdentity;
    int64_t keptBytesLeft = 0;  // of the bytes small members may keep for their groups
    // The group being written, placed at the next member of it.
    std::optional<GroupPlace> groupBeingWritten;
    // One step's block records, written with one call at the step's end.
    std::vector<uint8_t> stepBytes;
    // The archive is written under a temporary name beside its final one and renamed over it
    // only when complete.
    std::string outputTempPath;
    std::string outputFinalPath;
};

}  // namespace quillpak
