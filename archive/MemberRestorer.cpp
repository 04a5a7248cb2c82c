// The member's data is read from its own offset, so restorers on several threads each keep their
// own position: the handle is seeked at the start of every member and read only by its restorer.
#include "archive/MemberRestorer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

#include "archive/CatalogLayout.h"
#include "archive/Sealing.h"
#include "codec/AdaptiveAudio.h"
#include "codec/AudioCoder.h"
#include "codec/GeneralCoder.h"
#include "codec/JpegMember.h"

namespace quillpak {

namespace {

// A coder's frames gather here before they are handed on.
constexpr int64_t kGatherBytes = kBufferSize;

// The writer's groups fit the general coder's largest window; a larger one is not copied whole.
constexpr int64_t kLargestGroupBytes = int64_t{1} << kGeneralWindowLogMax;

// A step's blocks restore at most kBlockBytes and 3 raw bytes each; the last may be a damaged one
// that writes a whole decoding area before it is refused.
constexpr int32_t kDecodedStepBytes = (kBlocksPerStep - 1) * (kBlockBytes + 3) + kDecodeAreaBytes;
// Every step's buffer has one size, so that any buffer a taker swaps in fits any step.
constexpr size_t kStepBufferBytes =
    std::max<size_t>({kDecodedStepBytes, kGatherBytes, kBufferSize});

}  // namespace

MemberRestorer::MemberRestorer(const ArchiveHeader& header, int archiveFile, PieceRunner* frames,
                               const StopFlag& stop)
    : header(header), archiveFile(archiveFile), frames(frames), stop(stop) {}

MemberRestorer::~MemberRestorer() = default;

bool MemberRestorer::Fail(Failure what, const std::string& text, const std::string& explanation) {
    failure = RestoreFailure{what, text, explanation, files::LastSystemFailure()};
    return false;
}

bool MemberRestorer::FailDamaged(const std::string& text) {
    return Fail(Failure::ReadingArchive, text, DamagedMemberExplanation());
}

bool MemberRestorer::Restore(const MemberRecord& member, RestoredBytes& taker) {
    entry = &member;
    out = &taker;
    failure.reset();
    if (member.group) {
        const bool restored = RestoreGrouped();
        if (!restored) groupDataOffset = -1;
        return restored;
    }
    groupDataOffset = -1;
    if (!Start()) return false;
    bool restored = false;
    if (member.packedSize <= 0) {
        restored = CopyStored();
        consumed = member.packedSize;
    } else if (header.HasCodingBytes()) {
        restored = DecodeCoded();
    } else {
        restored = DecodeBlocks();
    }
    if (!restored) return false;
    if (consumed != member.packedSize) return FailDamaged();
    return DataEnded();
}

bool MemberRestorer::Start() {
    crc.Reset();
    written = 0;
    if (!StartData(entry->dataOffset, entry->packedSize, entry->streamHeader)) return false;
    decoder.StartMember(entry->fileSize);
    return true;
}

bool MemberRestorer::StartData(int64_t offset, int64_t bytes,
                               const std::array<uint8_t, 24>& streamHeader) {
    consumed = 0;
    dataBytes = bytes;
    input.Clear();
    cipher.StartAt(offset);
    // A crafted offset near INT64_MAX would wrap once the stub's length is added.
    int64_t position = 0;
    if (__builtin_add_overflow(int64_t{header.archiveStart}, offset, &position) ||
        !files::Seek(archiveFile, position)) {
        return Fail(Failure::ReadingArchive, "Error while reading archive");
    }
    memberOpener.reset();
    if (header.sealed && header.seal) {
        memberSource = std::make_unique<FileSource>(archiveFile);
        const int64_t plainBytes = bytes > 0 ? bytes : entry->fileSize;
        memberOpener =
            std::make_unique<OpeningSource>(*memberSource, StoredDataBytes(plainBytes, true),
                                            header.seal->memberData, streamHeader);
    }
    return true;
}

// A member of a group: its bytes come from the group's stream, which stays open for the next
// member when it lies further on, and is checked to end exactly after the group's last byte.
bool MemberRestorer::RestoreGrouped() {
    const GroupPlace& place = *entry->group;
    crc.Reset();
    written = 0;
    if (CopiedGroupServes(place)) return HandFromCopiedGroup(place);
    visitedGroup = place.dataOffset;
    visitedTo = place.offset + entry->fileSize;
    if ((groupDataOffset != place.dataOffset || groupPosition > place.offset) &&
        !OpenGroup(place)) {
        return false;
    }
    while (groupPosition < place.offset) {
        stepBytes.resize(kStepBufferBytes);
        const int64_t n = std::min<int64_t>(place.offset - groupPosition, kGatherBytes);
        if (!ReadGroup(stepBytes.data(), n)) return false;
    }
    while (written < entry->fileSize) {
        if (stop.load(std::memory_order_relaxed)) return false;
        stepBytes.resize(kStepBufferBytes);
        const int64_t n = std::min<int64_t>(entry->fileSize - written, kGatherBytes);
        if (!ReadGroup(stepBytes.data(), n) || !Hand(n)) return false;
    }
    if (groupPosition < place.groupBytes) return true;
    groupDataOffset = -1;
    return EndGroup();
}

// A job may ask for a group's members in any order: the window's goes from the last to the first.
// Restoring the stream again up to each member would take time of the square of their count, so
// a member asked for behind one restored from the same group before is served from a copy of
// the whole stream, made once. When that copy cannot be made (damage, a read error, a stop, a
// group larger than the writer makes), the member goes through the stream as before, which then
// tells the same failure for it alone.
bool MemberRestorer::CopiedGroupServes(const GroupPlace& place) {
    if (copiedGroup == place.dataOffset) return true;
    ReleaseGroupCopy();
    if (visitedGroup != place.dataOffset || visitedTo <= place.offset ||
        place.groupBytes > kLargestGroupBytes) {
        return false;
    }
    if (CopyGroup(place)) return true;
    failure.reset();
    return false;
}

bool MemberRestorer::CopyGroup(const GroupPlace& place) {
    groupCopy.resize(static_cast<size_t>(place.groupBytes));
    bool copied = OpenGroup(place);
    for (int64_t at = 0; copied && at < place.groupBytes; at += kGatherBytes) {
        copied = !stop.load(std::memory_order_relaxed) &&
                 ReadGroup(groupCopy.data() + at, std::min(place.groupBytes - at, kGatherBytes));
    }
    copied = copied && EndGroup();
    groupDataOffset = -1;
    if (!copied) {
        ReleaseGroupCopy();
        return false;
    }
    copiedGroup = place.dataOffset;
    return true;
}

void MemberRestorer::ReleaseGroupCopy() {
    copiedGroup = -1;
    std::vector<uint8_t>().swap(groupCopy);
}

bool MemberRestorer::HandFromCopiedGroup(const GroupPlace& place) {
    if (place.offset < 0 || entry->fileSize > place.groupBytes - place.offset) {
        return FailDamaged();
    }
    while (written < entry->fileSize) {
        if (stop.load(std::memory_order_relaxed)) return false;
        stepBytes.resize(kStepBufferBytes);
        const int64_t n = std::min<int64_t>(entry->fileSize - written, kGatherBytes);
        std::memcpy(stepBytes.data(), groupCopy.data() + place.offset + written,
                    static_cast<size_t>(n));
        if (!Hand(n)) return false;
    }
    return true;
}

// Reads the group's coding byte and starts its stream.
bool MemberRestorer::OpenGroup(const GroupPlace& place) {
    groupDataOffset = -1;
    if (!StartData(place.dataOffset, place.packedSize, place.streamHeader)) return false;
    uint8_t byte = 0;
    if (!ReadMemberData(&byte, 1)) return false;
    consumed = 1;
    if (byte != static_cast<uint8_t>(MemberCoding::Group)) return FailDamaged();
    groupReadFailed = false;
    groupSource = std::make_unique<FunctionSource>([this](uint8_t* bytes, int64_t count) {
        const int64_t n = std::min(count, dataBytes - consumed);
        if (n > 0 && !ReadMemberData(bytes, static_cast<size_t>(n))) {
            groupReadFailed = true;
            return int64_t{-1};
        }
        consumed += n;
        return n;
    });
    groupReader.Start(*groupSource, dataBytes - 1);
    groupDataOffset = place.dataOffset;
    groupPosition = 0;
    return true;
}

bool MemberRestorer::ReadGroup(uint8_t* bytes, int64_t count) {
    const CoderStatus status = groupReader.Read(bytes, count);
    if (status == CoderStatus::Ok) {
        groupPosition += count;
        return true;
    }
    return groupReadFailed ? false : FailDamaged();
}

// The stream, its data and, when sealed, the data's own stream all end after the last member.
bool MemberRestorer::EndGroup() {
    const CoderStatus status = groupReader.Finish();
    if (status != CoderStatus::Ok) return groupReadFailed ? false : FailDamaged();
    return DataEnded();
}

// Hands on the first `count` bytes of stepBytes.
bool MemberRestorer::Hand(int64_t count) {
    if (count == 0) return true;
    crc.Update(stepBytes.data(), static_cast<size_t>(count));
    written += count;
    return out->TakeBuffer(stepBytes, count);
}

bool MemberRestorer::CopyStored() {
    while (consumed < entry->fileSize) {
        if (stop.load(std::memory_order_relaxed)) return false;
        stepBytes.resize(kStepBufferBytes);
        const auto count =
            static_cast<int32_t>(std::min<int64_t>(kBufferSize, entry->fileSize - consumed));
        if (!ReadMemberData(stepBytes.data(), static_cast<size_t>(count))) return false;
        consumed += count;
        if (!Hand(count)) return false;
    }
    return true;
}

// Decodes a step of blocks at a time back to back into stepBytes and hands them on at once.
bool MemberRestorer::DecodeBlocks() {
    while (true) {
        stepBytes.resize(kStepBufferBytes);
        const DecodeStep step =
            decoder.DecodeBlocks(*this, kBlocksPerStep, stepBytes.data(), &stop);
        if (step.outcome == DecodeOutcome::SourceFailed) return false;
        if (step.outcome == DecodeOutcome::Damaged) return FailDamaged();
        if (step.outcome == DecodeOutcome::Stopped) return false;
        if (!Hand(step.outputBytes)) return false;
        if (step.outcome == DecodeOutcome::MemberDone) return true;
    }
}

// Refills below the threshold while the member's records last, so a whole record is buffered.
bool MemberRestorer::FillRecords() {
    const int32_t buffered = input.AvailableBytes();
    if (buffered < kRefillThreshold && consumed + buffered < dataBytes) {
        return RefillFromArchive();
    }
    return true;
}

void MemberRestorer::TakeRecords(int32_t count) {
    input.Take(count);
    consumed += count;
}

bool MemberRestorer::RefillFromArchive() {
    const int64_t unread = dataBytes - consumed - input.AvailableBytes();
    const std::span<uint8_t> room = input.PrepareRefill(unread);
    const auto count = static_cast<int32_t>(room.size());
    if (!ReadMemberData(room.data(), room.size())) return false;
    input.Commit(count);
    return true;
}

// Reads the member's plain data bytes; false after a failure.
bool MemberRestorer::ReadMemberData(uint8_t* bytes, size_t count) {
    if (!memberOpener) {
        if (cipher.Read(archiveFile, bytes, count)) return true;
        return Fail(Failure::ReadingArchive, "Error while reading archive");
    }
    if (ReadExactly(*memberOpener, bytes, static_cast<int64_t>(count))) return true;
    return FailSealedMember();
}

bool MemberRestorer::FailSealedMember() {
    if (memberOpener->Status() == CoderStatus::SourceFailed) {
        return Fail(Failure::ReadingArchive, "Error while reading archive");
    }
    return FailDamaged("This is an invalid or corrupted archive");
}

// A sealed member's stream must end right after its data: a stream cut at a chunk's end, or
// one that goes on, is damage even when every byte read so far opened.
bool MemberRestorer::DataEnded() {
    if (!memberOpener) return true;
    uint8_t extra = 0;
    if (memberOpener->Read(&extra, 1) == 0 && memberOpener->Status() == CoderStatus::Ok) {
        return true;
    }
    if (memberOpener->Status() == CoderStatus::Ok) {
        return FailDamaged("This is an invalid or corrupted archive");
    }
    return FailSealedMember();
}

// Reads the coding byte; block records go on through the block decoder, an audio or general
// member through its coder.
bool MemberRestorer::DecodeCoded() {
    uint8_t byte = 0;
    if (!ReadMemberData(&byte, 1)) return false;
    consumed = 1;
    // The adaptive coding exists from version 13 on, its shaped form from 14, groups from 15,
    // the compact audio headers from 16, the stepped form from 17 and the JPEG coding from 18: in
    // an older archive they are damage.
    auto highest = MemberCoding::General;
    if (header.versionNeeded >= kJpegFormatVersion) {
        highest = MemberCoding::Jpeg;
    } else if (header.versionNeeded >= kSteppedAdaptiveVersion) {
        highest = MemberCoding::CompactSteppedAdaptiveAudio;
    } else if (header.versionNeeded >= kCompactCatalogVersion) {
        highest = MemberCoding::CompactShapedAdaptiveAudio;
    } else if (header.versionNeeded >= kGroupedFormatVersion) {
        highest = MemberCoding::Group;
    } else if (header.versionNeeded >= kShapedAdaptiveFormatVersion) {
        highest = MemberCoding::ShapedAdaptiveAudio;
    } else if (header.versionNeeded >= kAdaptiveFormatVersion) {
        highest = MemberCoding::AdaptiveAudio;
    }
    if (byte > static_cast<uint8_t>(highest)) return FailDamaged();
    const auto coding = static_cast<MemberCoding>(byte);
    if (coding == MemberCoding::Blocks) return DecodeBlocks();
    return DecodeThroughCoder(coding);
}

// Restores an audio or general member whole from exactly its coded bytes.
bool MemberRestorer::DecodeThroughCoder(MemberCoding coding) {
    bool readFailed = false;
    FunctionSource source([&](uint8_t* bytes, int64_t count) -> int64_t {
        if (input.AvailableBytes() == 0 && consumed < dataBytes && !RefillFromArchive()) {
            readFailed = true;
            return -1;
        }
        const auto n = static_cast<int32_t>(std::min<int64_t>(count, input.AvailableBytes()));
        if (n > 0) std::memcpy(bytes, input.Available().data(), static_cast<size_t>(n));
        input.Take(n);
        consumed += n;
        return n;
    });
    int64_t gathered = 0;
    bool refused = false;
    // More bytes than the member holds are damage, caught before anything is handed on for them.
    FunctionSink sink([&](const uint8_t* bytes, int64_t count) {
        if (stop.load(std::memory_order_relaxed) || count > entry->fileSize - written - gathered) {
            return false;
        }
        while (count > 0) {
            if (gathered == 0) stepBytes.resize(kStepBufferBytes);
            const int64_t n = std::min(count, kGatherBytes - gathered);
            std::memcpy(stepBytes.data() + gathered, bytes, static_cast<size_t>(n));
            gathered += n;
            bytes += n;
            count -= n;
            if (gathered == kGatherBytes) {
                refused = !Hand(gathered);
                gathered = 0;
                if (refused) return false;
            }
        }
        return true;
    });
    const int64_t codedSize = dataBytes - int64_t{1};
    CoderStatus status = CoderStatus::Ok;
    switch (coding) {
        case MemberCoding::Audio:
        case MemberCoding::CompactAudio:
            status = DecodeAudioMember(source, codedSize, entry->fileSize, sink, frames,
                                       HeaderFormOf(coding));
            break;
        case MemberCoding::AdaptiveAudio:
        case MemberCoding::ShapedAdaptiveAudio:
        case MemberCoding::CompactShapedAdaptiveAudio:
        case MemberCoding::CompactSteppedAdaptiveAudio:
            status = DecodeAdaptiveAudioMember(source, codedSize, entry->fileSize, sink, frames,
                                               AdaptiveFormOf(coding), HeaderFormOf(coding));
            break;
        case MemberCoding::Jpeg:
            status = DecodeJpegMember(source, codedSize, entry->fileSize, sink, &jpegMemory);
            break;
        default:
            status = DecodeGeneralMember(source, codedSize, entry->fileSize, sink);
            break;
    }
    if (status == CoderStatus::Ok) return Hand(gathered);
    if (readFailed || refused || stop.load(std::memory_order_relaxed)) return false;
    return FailDamaged();
}

}  // namespace quillpak
