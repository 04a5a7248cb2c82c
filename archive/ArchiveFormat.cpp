// CRC-32, key derivation and the keystream.
#include "archive/ArchiveFormat.h"

#include <libdeflate.h>

namespace quillpak {

namespace {

bool KeepsCharacter(char c) {
    return c >= 0x21 && c <= 0x7E;
}

uint8_t Negate(uint8_t x) {
    return static_cast<uint8_t>(256 - x);
}

}  // namespace

// libdeflate picks carry-less multiplication where the processor has it; it takes and gives the
// complemented form, the register is kept plain.
// A null buffer asks libdeflate for its initial value instead: nothing to add is no call.
uint32_t Crc32::Update(const uint8_t* bytes, size_t count) {
    if (count == 0) return value;
    value = ~libdeflate_crc32(~value, bytes, count);
    return value;
}

const ArchiveKey keyTable = {0x58, 0xc7, 0x9a, 0x73, 0xf4, 0xa5, 0x9d, 0x84, 0x37, 0x10, 0x26,
                             0x3f, 0xbb, 0xaa, 0xa3, 0xf7, 0xfb, 0x34, 0xbb, 0x25, 0x37, 0x38,
                             0x3a, 0xb4, 0x89, 0xe5, 0x8d, 0xe3, 0xfe, 0x8b, 0x34, 0xd4, 0xc7,
                             0x0b, 0x55, 0x02, 0xd3, 0xcb, 0xe9, 0x2a, 0x48, 0x31, 0x9c};

int KeyCharacterCount(std::string_view keyText) {
    int count = 0;
    for (char c : keyText) count += KeepsCharacter(c) ? 1 : 0;
    return count;
}

ArchiveKey MakeKey(std::string_view keyText) {
    std::string kept;
    for (char c : keyText) {
        if (!KeepsCharacter(c)) continue;
        kept += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    ArchiveKey key{};
    for (int j = 0; j < kKeyLength; ++j) {
        uint8_t ch = kept.empty() ? 0 : static_cast<uint8_t>(kept[j % kept.size()]);
        uint8_t t = keyTable[j];
        key[j] = (j % 2 == 0) ? static_cast<uint8_t>(ch ^ Negate(t))
                              : static_cast<uint8_t>(t ^ Negate(ch));
    }
    return key;
}

void ApplyKeystream(const ArchiveKey& key, int32_t& keyIndex, uint8_t* bytes, size_t count) {
    int32_t index = keyIndex;
    for (size_t i = 0; i < count; ++i) {
        bytes[i] ^= key[index];
        if (++index == kKeyLength) index = 0;
    }
    keyIndex = index;
}

void ApplyKeyFold(const ArchiveKey& key, uint8_t* magic) {
    for (int i = 0; i < kKeyLength; ++i) magic[i % 4] ^= key[i];
}

// Unsigned before the subtraction: a crafted descriptor's offset may be INT64_MIN.
int32_t KeyIndexAt(int64_t offset) {
    return static_cast<int32_t>((static_cast<uint64_t>(offset) - 1) % kKeyLength);
}

}  // namespace quillpak
