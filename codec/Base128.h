// Numbers of up to 64 bits in as few bytes as they need: seven bits a byte, the lowest first, bit 7
// set on every byte but the last, so at most 10 bytes. A number may be padded with continuation
// bytes whose bits are zero, which a reader takes like any other.
#pragma once

#include <cstdint>
#include <vector>

namespace quillpak {

inline constexpr int kLongestNumber = 10;

inline int NumberBytes(uint64_t value) {
    int bytes = 1;
    for (; value >= 0x80; value >>= 7) ++bytes;
    return bytes;
}

// Appends `value` in exactly `width` bytes, the last ones padding when it needs fewer. False
// when it needs more.
[[nodiscard]] inline bool AppendNumber(std::vector<uint8_t>& out, uint64_t value, int width) {
    if (NumberBytes(value) > width) return false;
    for (int i = 1; i < width; ++i, value >>= 7) out.push_back(static_cast<uint8_t>(value | 0x80));
    out.push_back(static_cast<uint8_t>(value));
    return true;
}

inline void AppendShortestNumber(std::vector<uint8_t>& out, uint64_t value) {
    for (; value >= 0x80; value >>= 7) out.push_back(static_cast<uint8_t>(value | 0x80));
    out.push_back(static_cast<uint8_t>(value));
}

// Reads a number through `nextByte` (bool(uint8_t&), false when no byte can be had). False as
// well when it runs past 10 bytes or 64 bits.
template <typename NextByte>
[[nodiscard]] bool ReadNumber(NextByte&& nextByte, uint64_t& value) {
    value = 0;
    for (int i = 0; i < kLongestNumber; ++i) {
        uint8_t byte = 0;
        if (!nextByte(byte)) return false;
        const uint64_t bits = byte & 0x7F;
        if (i == kLongestNumber - 1 && bits > 1) return false;
        value |= bits << (7 * i);
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

}  // namespace quillpak
