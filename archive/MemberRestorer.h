// Restores one member's bytes from an archive: reads its data through its own handle on the
// archive (deciphered, or opened from a sealed stream), decodes its block records or its audio
// or general coding, or copies it stored, and hands the bytes on in order with their CRC-32. It
// creates no file and never calls an observer, so an extraction may run several side by side on
// helper threads; a failure is kept with its text and the system's reason, for the job's thread
// to report as its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/ArchiveHeader.h"
#include "archive/InputBuffer.h"
#include "archive/JobReporter.h"
#include "archive/MemberRecord.h"
#include "archive/SealedArchive.h"
#include "codec/BlockCodec.h"
#include "codec/FormatSearch.h"
#include "codec/GeneralCoder.h"
#include "codec/JpegMember.h"
#include "codec/MemberCoding.h"
#include "codec/PieceRunner.h"
#include "platform/core/Files.h"

namespace quillpak {

class OpeningSource;

// Why a member could not be restored, as the job reports it.
struct RestoreFailure {
    Failure what = Failure::ReadingArchive;
    std::string text;
    std::string explanation;
    files::SystemFailure system;  // the refusal behind it, taken on the thread that met it
};

// Where a member's restored bytes go, in order.
class RestoredBytes {
public:
    virtual ~RestoredBytes() = default;
    // Takes the next `count` bytes; false ends the restore (the taker failed or stops).
    [[nodiscard]] virtual bool Take(const uint8_t* bytes, int64_t count) = 0;
    // The same for the first `count` bytes of `buffer`, which a taker that keeps them for later
    // may swap for another buffer of at least its size, and so save a copy.
    [[nodiscard]] virtual bool TakeBuffer(std::vector<uint8_t>& buffer, int64_t count) {
        return Take(buffer.data(), count);
    }
};

class MemberRestorer final : private RecordSource {
public:
    // Reads from `archiveFile`, which this object neither owns nor expects at any position.
    // `frames` may spread an audio member's frames (may be null); `stop` is looked at between
    // blocks and frames.
    MemberRestorer(const ArchiveHeader& header, int archiveFile, PieceRunner* frames,
                   const StopFlag& stop);
    ~MemberRestorer() override;
    MemberRestorer(const MemberRestorer&) = delete;
    MemberRestorer& operator=(const MemberRestorer&) = delete;

    // Restores `entry` into `out`. True when every byte went out and the member's data ended
    // exactly (its CRC is then Crc()); false when stopped, refused by `out`, or failed, which
    // LastFailure() then tells.
    [[nodiscard]] bool Restore(const MemberRecord& entry, RestoredBytes& out);
    uint32_t Crc() { return crc.Final(); }
    // The last Restore's failure; none when it succeeded, stopped or was refused.
    const std::optional<RestoreFailure>& LastFailure() const { return failure; }

private:
    [[nodiscard]] bool Fail(Failure what, const std::string& text,
                            const std::string& explanation = {});
    [[nodiscard]] bool FailDamaged(const std::string& text = "Unexpected end of file");
    [[nodiscard]] bool Start();
    // Positions the reads at data of `bytes` bytes at `offset`, sealed under `streamHeader`.
    [[nodiscard]] bool StartData(int64_t offset, int64_t bytes,
                                 const std::array<uint8_t, 24>& streamHeader);
    [[nodiscard]] bool RestoreGrouped();
    [[nodiscard]] bool CopiedGroupServes(const GroupPlace& place);
    [[nodiscard]] bool CopyGroup(const GroupPlace& place);
    void ReleaseGroupCopy();
    [[nodiscard]] bool HandFromCopiedGroup(const GroupPlace& place);
    [[nodiscard]] bool OpenGroup(const GroupPlace& place);
    [[nodiscard]] bool ReadGroup(uint8_t* bytes, int64_t count);
    [[nodiscard]] bool EndGroup();
    [[nodiscard]] bool Hand(int64_t count);
    [[nodiscard]] bool CopyStored();
    [[nodiscard]] bool DecodeBlocks();
    [[nodiscard]] bool DecodeCoded();
    [[nodiscard]] bool DecodeThroughCoder(MemberCoding coding);
    [[nodiscard]] bool RefillFromArchive();
    [[nodiscard]] bool ReadMemberData(uint8_t* bytes, size_t count);
    [[nodiscard]] bool FailSealedMember();
    [[nodiscard]] bool DataEnded();

    // The read-ahead as the block decoder's source of records.
    bool FillRecords() override;
    std::span<const uint8_t> BufferedRecords() const override { return input.Available(); }
    void TakeRecords(int32_t count) override;

    const ArchiveHeader& header;
    int archiveFile;
    PieceRunner* frames;
    const StopFlag& stop;
    ArchiveCipher cipher{header};
    BlockCodec codec;
    MemberDecoder decoder{codec};
    InputBuffer input;
    // One step's restored bytes, handed on at once; the taker may swap it for another buffer.
    std::vector<uint8_t> stepBytes;
    // A photo's buffers, kept for the next one.
    JpegDecoderMemory jpegMemory;
    Crc32 crc;
    const MemberRecord* entry = nullptr;
    RestoredBytes* out = nullptr;
    int64_t dataBytes = 0;  // of the data being read: the member's, or its group's
    int64_t consumed = 0;   // of them read
    int64_t written = 0;    // the member's bytes handed on
    std::optional<RestoreFailure> failure;
    // A sealed archive's member data, a stream of its own opened from its first byte.
    std::unique_ptr<FileSource> memberSource;
    std::unique_ptr<OpeningSource> memberOpener;
    // The group whose stream is open, from one member to the next, so that the members of a
    // group restored in order cost one pass over its data; -1 when none is.
    int64_t groupDataOffset = -1;
    int64_t groupPosition = 0;  // restored bytes of its stream so far
    bool groupReadFailed = false;
    std::unique_ptr<ByteSource> groupSource;
    GeneralStreamReader groupReader;
    // Where the last member of a group restored from its stream ended: a member of that group
    // before that place is served from a whole copy of its stream.
    int64_t visitedGroup = -1;
    int64_t visitedTo = 0;
    // A group's whole stream, restored and checked, for members asked for out of their order;
    // copiedGroup is its data's offset, -1 when none is held.
    int64_t copiedGroup = -1;
    std::vector<uint8_t> groupCopy;
};

}  // namespace quillpak
