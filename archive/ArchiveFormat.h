// The archive as bytes: header, member descriptors, the CRC-32 that guards every member and the
// keyed XOR that encrypts every byte but the first. All integers are little-endian; offsets count
// from the archive start (after a self-extractor stub, when there is one).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillpak {

inline constexpr uint8_t FlagEncrypted = 0x01;
inline constexpr uint8_t FlagSplit = 0x02;
inline constexpr uint8_t FlagLastVolume = 0x04;  // in a volume header only

inline constexpr char kArchiveMagic[] = "QPKA";
inline constexpr int32_t kFormatVersion = 10;
// Written by earlier versions when a member's data started with a coding byte; still read.
inline constexpr int32_t kExtendedFormatVersion = 11;
// The extended format as written now: 64-bit sizes, a checksummed catalog, optional sealing.
inline constexpr int32_t kWideFormatVersion = 12;
// Version 12's layout with some member in the adaptive audio coding, which older readers lack.
inline constexpr int32_t kAdaptiveFormatVersion = 13;
// The same with the adaptive coding's shaped form, whose blocks say how they are coded.
inline constexpr int32_t kShapedAdaptiveFormatVersion = 14;
// The same with groups of small members coded as one stream, which older readers would take for
// stored members.
inline constexpr int32_t kGroupedFormatVersion = 15;
// Version 15's codings with a compact catalog: sizes as base-128 numbers, offsets left to the
// layout, and each name coded against the one before. Every extended archive is written so.
inline constexpr int32_t kCompactCatalogVersion = 16;
// Version 16 with some audio member in the adaptive coding's stepped form (coding 8), which older
// readers lack. An archive without one stays version 16.
inline constexpr int32_t kSteppedAdaptiveVersion = 17;
// Version 17 with some member in the JPEG coding (coding 9).
inline constexpr int32_t kJpegFormatVersion = 18;
inline constexpr int32_t kHighestVersionRead = kJpegFormatVersion;
inline constexpr int32_t kHeaderSize = 9;
inline constexpr int32_t kDescriptorFixedSize = 22;
inline constexpr uint32_t kStoredPackedSize = 0xFFFFFFFF;

class Crc32 {
public:
    virtual ~Crc32() = default;
    void Reset() { value = 0xFFFFFFFF; }
    uint32_t Update(const uint8_t* bytes, size_t count);
    // The form stored in descriptors and volume trailers.
    uint32_t Final() const { return ~value; }

    uint32_t value = 0xFFFFFFFF;
};

inline constexpr int kKeyLength = 43;
using ArchiveKey = std::array<uint8_t, kKeyLength>;

extern const ArchiveKey keyTable;

// Derives the archive key from the user's text: printable characters (0x21-0x7E) only, letters
// folded to capitals. A text without any such character mixes in nothing: the key is then
// keyTable with its even bytes negated, the same every time.
ArchiveKey MakeKey(std::string_view keyText);
// Number of characters MakeKey keeps from the text.
int KeyCharacterCount(std::string_view keyText);

// XORs the bytes with the running key; keyIndex advances and wraps at 43.
void ApplyKeystream(const ArchiveKey& key, int32_t& keyIndex, uint8_t* bytes, size_t count);
// Folds the whole key into the four magic bytes.
void ApplyKeyFold(const ArchiveKey& key, uint8_t* magic);
// The key index of the byte at `offset` from the archive start (offset >= 1).
int32_t KeyIndexAt(int64_t offset);

inline void PutLE(uint8_t* at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
inline uint64_t GetLE(const uint8_t* at, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(at[i]) << (8 * i);
    return value;
}

}  // namespace quillpak
