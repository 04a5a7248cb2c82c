// The extended catalog: a header with the catalog's stored size and a CRC of its own, then the
// member count, the descriptors and a CRC-32 over them. Versions 12 to 15 give each descriptor
// 64-bit sizes and offsets; version 16 gives sizes in as few bytes as they need, leaves the
// offsets to the layout and codes each name against the one before. The writer builds it whole,
// the reader takes it apart field by field; both ends share these layouts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "archive/ArchiveHeader.h"
#include "archive/MemberRecord.h"
#include "codec/Base128.h"

namespace quillpak {

inline constexpr int32_t kWideHeaderSize = 22;     // a plain header, its CRC included
inline constexpr int32_t kSealingFieldsSize = 96;  // inserted before the CRC of a sealed header
inline constexpr int32_t kWideDescriptorFixedSize = 30;
inline constexpr int32_t kStreamHeaderSize = 24;  // a sealed member's, after the fixed fields
inline constexpr uint64_t kWideStoredPackedSize = ~uint64_t{0};
// The count and the closing CRC around the descriptors.
inline constexpr int32_t kWideCatalogFrame = 8;

enum class Sealing : uint8_t { Plain = 0, Sealed = 1 };

// Bytes of a header, its CRC included.
inline int64_t WideHeaderBytes(bool sealed) {
    return kWideHeaderSize + (sealed ? kSealingFieldsSize : 0);
}
inline int64_t WideHeaderBytes(const ArchiveHeader& header) {
    return WideHeaderBytes(header.sealed);
}

// The header, CRC included, as written: bytes 0-8 as in every version, then the rest.
std::vector<uint8_t> EncodeWideHeader(const ArchiveHeader& header);

// Reads the fields after byte 8 of a version-12 header from `rest` (which holds exactly
// WideHeaderBytes - 9 bytes for the sealing kind in rest[0]) and checks its CRC against
// `first9`. False when the header is damaged or names an unknown sealing.
[[nodiscard]] bool DecodeWideHeader(std::span<const uint8_t> first9, std::span<const uint8_t> rest,
                                    ArchiveHeader& header);

// Bytes of one descriptor of a member with `nameBytes` bytes of stored name.
int64_t WideDescriptorBytes(size_t nameBytes, bool sealed);

// Reads a descriptor's fixed fields into `member` (its name follows, nameLength bytes). False
// when a size or offset cannot be a member's. With `groups` (version 15 on) a packedSize of 0
// is a member of a group whose data an earlier member holds (PlaceGroups, CatalogLayout.h).
[[nodiscard]] bool DecodeWideDescriptor(std::span<const uint8_t> fields, bool sealed, bool groups,
                                        MemberRecord& member, uint16_t& nameLength);

// Version 16's catalog: the count, then for each member its size, its packed field, CRC (and
// stream header when sealed) as in version 12, and its name as the bytes it shares with the one
// before and the rest; numbers are base-128, seven bits a byte, low bits first.
inline constexpr char kNameBeforeFirst[] = ".\\";  // what the first name is coded against
inline constexpr uint64_t kLongestStoredName = 0xFFFF;
// The packed field: 0 for a stored member, 1 for one whose group's first member holds its
// bytes, else packedSize + 1. The writer pads it to a width fixed before the member is coded,
// so that the catalog written at the end fills the room left for it at the start.
uint64_t PackedField(const MemberRecord& member);

// Appends the member's descriptor; its name shares what it can with `previousName`. False when
// its packed field needs more than `packedWidth` bytes.
[[nodiscard]] bool AppendCompactDescriptor(std::vector<uint8_t>& out, const MemberRecord& member,
                                           std::string_view storedName,
                                           std::string_view previousName, int packedWidth,
                                           bool sealed);

// Takes a descriptor's size and packed field into `member`. False when they cannot be a
// member's, by the same rules as DecodeWideDescriptor's with groups.
[[nodiscard]] bool DecodeCompactSizes(uint64_t fileSize, uint64_t packedField,
                                      MemberRecord& member);

}  // namespace quillpak
