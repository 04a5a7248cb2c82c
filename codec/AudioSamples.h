// Reading and writing one PCM sample in a layout's format, shared by the audio coders.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "codec/AudioContainer.h"

namespace quillpak {

// The sample at `p` as a signed value of 8 x sampleBytes bits.
inline int32_t LoadSample(const AudioLayout& layout, const uint8_t* p) {
    switch (layout.sampleBytes) {
        case 1:
            return layout.unsignedSamples ? p[0] - 128 : static_cast<int8_t>(p[0]);
        case 2:
            return static_cast<int16_t>(layout.bigEndian ? p[0] << 8 | p[1] : p[1] << 8 | p[0]);
        default: {
            const uint32_t v =
                layout.bigEndian ? p[0] << 16 | p[1] << 8 | p[2] : p[2] << 16 | p[1] << 8 | p[0];
            return static_cast<int32_t>(v << 8) >> 8;
        }
    }
}

// Writes the low 8 x sampleBytes bits of `value` at `p`.
inline void StoreSample(const AudioLayout& layout, int64_t value, uint8_t* p) {
    const auto v = static_cast<uint32_t>(value);
    switch (layout.sampleBytes) {
        case 1:
            p[0] = static_cast<uint8_t>(layout.unsignedSamples ? v + 128 : v);
            break;
        case 2: {
            // One 16-bit store: two byte stores would take the high byte from a partial register.
            const auto bits = static_cast<uint16_t>(v);
            const bool swap = layout.bigEndian == (std::endian::native == std::endian::little);
            const uint16_t ordered = swap ? static_cast<uint16_t>(bits << 8 | bits >> 8) : bits;
            std::memcpy(p, &ordered, 2);
            break;
        }
        default:
            p[layout.bigEndian ? 2 : 0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(v >> 8);
            p[layout.bigEndian ? 0 : 2] = static_cast<uint8_t>(v >> 16);
            break;
    }
}

}  // namespace quillpak
