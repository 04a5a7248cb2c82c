// Internal to the codec: whole words in and out of byte buffers, most significant byte first,
// as the coders' bit streams lay them out. memcpy keeps unaligned places safe.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace quillpak {

inline uint64_t LoadBigEndian64(const uint8_t* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::little) {
        word = __builtin_bswap64(word);
    }
    return word;
}

inline void StoreBigEndian64(uint8_t* p, uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) {
        word = __builtin_bswap64(word);
    }
    std::memcpy(p, &word, sizeof word);
}

inline void StoreBigEndian32(uint8_t* p, uint32_t word) {
    if constexpr (std::endian::native == std::endian::little) {
        word = __builtin_bswap32(word);
    }
    std::memcpy(p, &word, sizeof word);
}

}  // namespace quillpak
