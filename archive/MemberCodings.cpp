// The members' codings as a listing shows them: an extended archive's coded member names its
// coding in the first byte of its data, read here without decoding anything.
#include "archive/ArchiveReader.h"
#include "archive/CatalogLayout.h"
#include "platform/core/Files.h"

namespace quillpak {

const char* ListedCodingName(ListedCoding coding) {
    switch (coding) {
        case ListedCoding::Stored:
            return "stored";
        case ListedCoding::Blocks:
            return "block";
        case ListedCoding::Audio:
            return "audio";
        case ListedCoding::General:
            return "general";
        case ListedCoding::AdaptiveAudio:
            return "adaptive";
        case ListedCoding::Grouped:
            return "grouped";
        case ListedCoding::Jpeg:
            return "jpeg";
        case ListedCoding::Unknown:
            break;
    }
    return "?";
}

namespace {

ListedCoding CodingOfByte(uint8_t byte) {
    switch (byte) {
        case static_cast<uint8_t>(MemberCoding::Blocks):
            return ListedCoding::Blocks;
        case static_cast<uint8_t>(MemberCoding::Audio):
        case static_cast<uint8_t>(MemberCoding::CompactAudio):
            return ListedCoding::Audio;
        case static_cast<uint8_t>(MemberCoding::General):
            return ListedCoding::General;
        case static_cast<uint8_t>(MemberCoding::AdaptiveAudio):
        case static_cast<uint8_t>(MemberCoding::ShapedAdaptiveAudio):
        case static_cast<uint8_t>(MemberCoding::CompactShapedAdaptiveAudio):
        case static_cast<uint8_t>(MemberCoding::CompactSteppedAdaptiveAudio):
            return ListedCoding::AdaptiveAudio;
        case static_cast<uint8_t>(MemberCoding::Group):
            return ListedCoding::Grouped;
        case static_cast<uint8_t>(MemberCoding::Jpeg):
            return ListedCoding::Jpeg;
        default:
            return ListedCoding::Unknown;
    }
}

}  // namespace

// 0xFF when it cannot be read. A sealed member's first chunk is opened for it.
uint8_t ArchiveReader::ReadCodingByte(int file, const MemberRecord& entry) {
    uint8_t byte = 0xFF;
    if (!header.sealed) {
        cipher.StartAt(entry.dataOffset);
        return cipher.Read(file, &byte, 1) ? byte : 0xFF;
    }
    if (!header.seal) return 0xFF;
    FileSource source(file);
    OpeningSource opener(source, StoredDataBytes(MemberDataBytes(entry), true),
                         header.seal->memberData, entry.streamHeader);
    return opener.Read(&byte, 1) == 1 ? byte : 0xFF;
}

std::vector<ListedCoding> ArchiveReader::MemberCodings(
    const std::vector<std::unique_ptr<MemberRecord>>& entries) {
    std::vector<ListedCoding> codings;
    int file = header.HasCodingBytes() ? files::OpenForReading(header.path) : -1;
    // The first piece of a split set is a volume: its 3-byte volume header (flags and index)
    // comes before the archive's bytes and its CRC trailer after them; the rest of the data is in
    // the other pieces.
    const bool split = (header.flags & FlagSplit) != 0;
    const int64_t start = int64_t{header.archiveStart} + (split ? 3 : 0);
    const int64_t readableEnd = file < 0 ? 0 : files::Length(file) - (split ? 4 : 0);
    for (const auto& entry : entries) {
        if (entry->HoldsNoData()) {
            codings.push_back(ListedCoding::Grouped);
            continue;
        }
        if (entry->packedSize <= 0) {
            codings.push_back(ListedCoding::Stored);
            continue;
        }
        if (!header.HasCodingBytes()) {
            codings.push_back(ListedCoding::Blocks);
            continue;
        }
        int64_t position = 0;
        uint8_t byte = 0xFF;
        if (!__builtin_add_overflow(start, entry->dataOffset, &position) &&
            position < readableEnd && files::Seek(file, position)) {
            byte = ReadCodingByte(file, *entry);
        }
        codings.push_back(CodingOfByte(byte));
    }
    files::Close(file);
    return codings;
}

}  // namespace quillpak
