// Encoding and decoding of the extended header and descriptors: version 12's fixed fields and
// version 16's compact ones.
#include "archive/WideCatalog.h"

#include <algorithm>
#include <cstring>

namespace quillpak {

namespace {

// Both spans feed one CRC in order, giving the CRC of their concatenation, so a header read in two
// pieces is checked without joining them.
uint32_t CrcOf(std::span<const uint8_t> first, std::span<const uint8_t> second = {}) {
    Crc32 crc;
    crc.Update(first.data(), first.size());
    crc.Update(second.data(), second.size());
    return crc.Final();
}

// The largest value an int64_t holds; larger sizes and offsets are refused before the casts to
// signed fields.
constexpr uint64_t kLargestSize = uint64_t{INT64_MAX};

// A coded member's data holds at least its coding byte and is smaller than the member. Where
// groups exist, a member of one after its first holds no data (packedSize 0), and the first's
// data is smaller than the whole group, which PlaceGroups checks.
bool SetSizes(uint64_t fileSize, uint64_t packedSize, bool groups, MemberRecord& member) {
    if (fileSize > kLargestSize) return false;
    // The all-ones packed size (stored) passes with any file size. Otherwise, without groups the
    // packed size must lie in 1..fileSize-1 (fileSize 100 accepts 1 to 99); with groups only its
    // fit in int64_t is checked here.
    if (packedSize != kWideStoredPackedSize &&
        (groups ? packedSize > kLargestSize : packedSize == 0 || packedSize >= fileSize)) {
        return false;
    }
    member.fileSize = static_cast<int64_t>(fileSize);
    member.packedSize = packedSize == kWideStoredPackedSize ? -1 : static_cast<int64_t>(packedSize);
    return true;
}

}  // namespace

// Byte 0 holds the flags masked to FlagSplit, 1-4 the magic, 5-6 zero, 7 version, 8 versionNeeded,
// 9 the sealing kind, 10-17 the catalog size, then the 96 sealing fields when sealed, then a CRC
// of every byte before it: 22 bytes plain, 118 sealed.
std::vector<uint8_t> EncodeWideHeader(const ArchiveHeader& header) {
    std::vector<uint8_t> bytes(static_cast<size_t>(WideHeaderBytes(header)));
    bytes[0] = static_cast<uint8_t>(header.flags & FlagSplit);
    std::memcpy(&bytes[1], kArchiveMagic, 4);
    PutLE(&bytes[5], 0, 2);  // older readers stop at versionNeeded before they count
    bytes[7] = static_cast<uint8_t>(header.version);
    bytes[8] = static_cast<uint8_t>(header.versionNeeded);
    bytes[9] = static_cast<uint8_t>(header.sealed ? Sealing::Sealed : Sealing::Plain);
    PutLE(&bytes[10], static_cast<uint64_t>(header.catalogSize), 8);
    size_t at = 18;
    if (header.sealed) {
        std::memcpy(&bytes[at], header.sealingFields.data(), kSealingFieldsSize);
        at += kSealingFieldsSize;
    }
    PutLE(&bytes[at], CrcOf(std::span(bytes).first(at)), 4);
    return bytes;
}

bool DecodeWideHeader(std::span<const uint8_t> first9, std::span<const uint8_t> rest,
                      ArchiveHeader& header) {
    // rest[0] is header byte 9, the sealing kind; it is read first because the expected length
    // depends on it.
    if (rest.empty() || rest[0] > static_cast<uint8_t>(Sealing::Sealed)) return false;
    header.sealed = rest[0] == static_cast<uint8_t>(Sealing::Sealed);
    if (static_cast<int64_t>(first9.size() + rest.size()) != WideHeaderBytes(header)) return false;
    const size_t crcAt = rest.size() - 4;
    // The CRC covers the nine leading bytes and all of rest except its last four, which hold the
    // CRC itself.
    if (CrcOf(first9, rest.first(crcAt)) != GetLE(&rest[crcAt], 4)) return false;
    const uint64_t catalogSize = GetLE(&rest[1], 8);
    // catalogSize sits at header byte 10; a catalog smaller than its count and closing CRC (8
    // bytes) cannot be whole.
    if (catalogSize < kWideCatalogFrame || catalogSize > kLargestSize) return false;
    header.catalogSize = static_cast<int64_t>(catalogSize);
    if (header.sealed) std::memcpy(header.sealingFields.data(), &rest[9], kSealingFieldsSize);
    return true;
}

int64_t WideDescriptorBytes(size_t nameBytes, bool sealed) {
    return kWideDescriptorFixedSize + (sealed ? kStreamHeaderSize : 0) +
           static_cast<int64_t>(nameBytes);
}

bool DecodeWideDescriptor(std::span<const uint8_t> fields, bool sealed, bool groups,
                          MemberRecord& member, uint16_t& nameLength) {
    // The fixed fields are fileSize at 0, packed size at 8 and data offset at 16 (8 bytes each),
    // CRC at 24 (4 bytes) and name length at 28 (2 bytes): 30 bytes, then the stream header when
    // sealed.
    const uint64_t dataOffset = GetLE(&fields[16], 8);
    if (dataOffset > kLargestSize ||
        !SetSizes(GetLE(&fields[0], 8), GetLE(&fields[8], 8), groups, member)) {
        return false;
    }
    member.dataOffset = static_cast<int64_t>(dataOffset);
    member.crc = static_cast<uint32_t>(GetLE(&fields[24], 4));
    nameLength = static_cast<uint16_t>(GetLE(&fields[28], 2));
    if (sealed) {
        std::memcpy(member.streamHeader.data(), &fields[kWideDescriptorFixedSize],
                    kStreamHeaderSize);
    }
    return true;
}

uint64_t PackedField(const MemberRecord& member) {
    // A stored member (packedSize -1) gives 0, a grouped member holding no data (packedSize 0)
    // gives 1, and packedSize 500 gives 501.
    if (member.packedSize < 0) return 0;
    return static_cast<uint64_t>(member.packedSize) + 1;
}

bool AppendCompactDescriptor(std::vector<uint8_t>& out, const MemberRecord& member,
                             std::string_view storedName, std::string_view previousName,
                             int packedWidth, bool sealed) {
    AppendShortestNumber(out, static_cast<uint64_t>(member.fileSize));
    if (!AppendNumber(out, PackedField(member), packedWidth)) return false;
    const size_t at = out.size();
    out.resize(at + 4);
    PutLE(&out[at], member.crc, 4);
    if (sealed) out.insert(out.end(), member.streamHeader.begin(), member.streamHeader.end());
    // shared is the length of the prefix common to both names. Example: after ".\a\x.wav",
    // ".\a\y.wav" shares 4 bytes and appends 4, 5 and "y.wav".
    const auto shared = static_cast<size_t>(std::mismatch(storedName.begin(), storedName.end(),
                                                          previousName.begin(), previousName.end())
                                                .first -
                                            storedName.begin());
    const std::string_view rest = storedName.substr(shared);
    AppendShortestNumber(out, shared);
    AppendShortestNumber(out, rest.size());
    out.insert(out.end(), rest.begin(), rest.end());
    return true;
}

bool DecodeCompactSizes(uint64_t fileSize, uint64_t packedField, MemberRecord& member) {
    // Undoes PackedField: 0 becomes the stored marker, and any other value loses one; the group
    // rules always apply.
    const uint64_t packedSize = packedField == 0 ? kWideStoredPackedSize : packedField - 1;
    return SetSizes(fileSize, packedSize, true, member);
}

}  // namespace quillpak
