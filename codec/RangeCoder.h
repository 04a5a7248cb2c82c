// The binary adaptive range coder the audio and image models share: 12-bit probabilities of a
// zero, a 32-bit range renormalised a byte at a time, carries resolved by holding back 0xFF
// bytes. docs/format.md gives the arithmetic; every model that codes with it keeps it exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillpak {

namespace range_coding {

inline constexpr int kProbabilityBits = 12;
inline constexpr uint32_t kProbabilityOne = 1u << kProbabilityBits;
// The audio coder's adaptation: each model's own is a template argument, so the hot loops see a
// constant shift.
inline constexpr int kSlowAdaptShift = 7;
inline constexpr uint32_t kTopValue = 1u << 24;

// The probability, out of kProbabilityOne, that the next bit is 0.
using Probability = uint16_t;

class RangeEncoder {
public:
    explicit RangeEncoder(std::vector<uint8_t>& out) : out(out) {}

    template <int AdaptShift = kSlowAdaptShift>
    void Encode(Probability& p, int bit) {
        const uint32_t bound = (range >> kProbabilityBits) * p;
        if (bit == 0) {
            range = bound;
            p = static_cast<Probability>(p + ((kProbabilityOne - p) >> AdaptShift));
        } else {
            low += bound;
            range -= bound;
            p = static_cast<Probability>(p - (p >> AdaptShift));
        }
        Normalise();
    }

    // The `count` low bits of value, most significant first, each with probability 1/2.
    void EncodeDirect(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            range >>= 1;
            if ((value >> i) & 1) {
                low += range;
            }
            Normalise();
        }
    }

    void Finish() {
        for (int i = 0; i < 5; ++i) {
            ShiftLow();
        }
    }

private:
    void Normalise() {
        while (range < kTopValue) {
            range <<= 8;
            ShiftLow();
        }
    }

    // Sends the top byte of low, holding back 0xFF bytes until a carry can no longer reach them.
    void ShiftLow() {
        if (static_cast<uint32_t>(low) < 0xFF000000u || (low >> 32) != 0) {
            const auto carry = static_cast<uint8_t>(low >> 32);
            uint8_t held = cache;
            do {
                out.push_back(static_cast<uint8_t>(held + carry));
                held = 0xFF;
            } while (--cacheSize != 0);
            cache = static_cast<uint8_t>(low >> 24);
        }
        ++cacheSize;
        low = (low & 0x00FFFFFFu) << 8;
    }

    std::vector<uint8_t>& out;
    uint64_t low = 0;
    uint32_t range = 0xFFFFFFFFu;
    uint8_t cache = 0;
    int64_t cacheSize = 1;
};

// Reads exactly the bytes it is given: past their end it yields zeros and counts them, and the
// caller refuses the coding when any were needed.
class RangeDecoder {
public:
    explicit RangeDecoder(std::span<const uint8_t> in) : in(in) {
        valid = NextByte() == 0;
        for (int i = 0; i < 4; ++i) {
            code = code << 8 | NextByte();
        }
    }

    template <int AdaptShift = kSlowAdaptShift>
    int Decode(Probability& p) {
        const uint32_t bound = (range >> kProbabilityBits) * p;
        int bit = 0;
        if (code < bound) {
            range = bound;
            p = static_cast<Probability>(p + ((kProbabilityOne - p) >> AdaptShift));
        } else {
            code -= bound;
            range -= bound;
            p = static_cast<Probability>(p - (p >> AdaptShift));
            bit = 1;
        }
        Normalise();
        return bit;
    }

    uint32_t DecodeDirect(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            range >>= 1;
            const uint32_t bit = code >= range ? 1 : 0;
            code -= range & (0u - bit);
            value = value << 1 | bit;
            Normalise();
        }
        return value;
    }

    // True when the bytes were all used and no more were needed.
    bool EndedExactly() const { return valid && overrun == 0 && position == in.size(); }
    bool Overran() const { return overrun != 0; }

private:
    void Normalise() {
        while (range < kTopValue) {
            range <<= 8;
            code = code << 8 | NextByte();
        }
    }

    uint32_t NextByte() {
        if (position < in.size()) {
            return in[position++];
        }
        ++overrun;
        return 0;
    }

    std::span<const uint8_t> in;
    size_t position = 0;
    int64_t overrun = 0;
    uint32_t range = 0xFFFFFFFFu;
    uint32_t code = 0;
    bool valid = false;
};

}  // namespace range_coding

}  // namespace quillpak
