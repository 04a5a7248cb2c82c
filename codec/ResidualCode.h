// Internal to the codec: the length of one residual code and the bit reader and writer that the
// residual coder and the block codec share. Bits go most significant first. Both sides move whole
// 64-bit words, so a field of up to 57 bits costs one load or one store, and neither ever touches
// a byte outside the buffer it was given.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace residual_code {

// A word holds 64 bits, of which up to 7 belong to codes already read or written.
inline constexpr int kMaxFieldBits = 57;
// Longest gamma prefix the decoder accepts: 31 zeros, so q fits 32 bits. The encoder's mapped
// values stay below 2^28, so its prefixes never pass 28 zeros; a longer run is damage.
inline constexpr int kMaxPrefixZeros = 31;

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

// Bit length m of q = (u >> k) + 1 for a mapped value u of bit length L. A code is m - 1 zeros,
// then q in m bits, then the k low bits of u: k + 2m - 1 bits in all.
inline int GammaBits(uint32_t u, int length, int k) {
    if (length <= k) {
        return 1;
    }
    const int m = length - k;
    // q reaches 2^m only when every bit of u from k up is set.
    return m + static_cast<int>(((uint64_t{u} >> k) + 1) >> m);
}

inline int CodeBits(uint32_t u, int length, int k) {
    return k + 2 * GammaBits(u, length, k) - 1;
}

class BitWriter {
public:
    BitWriter(uint8_t* out, int32_t capacity, int64_t position)
        : out(out), capacity(capacity), position(position) {}

    // Appends the n low bits of value (1 <= n <= kMaxFieldBits, value < 2^n). The rest of the
    // word is cleared, which is what a byte gets when the writer first enters it.
    void Put(uint64_t value, int n) {
        const int64_t byte = position >> 3;
        const int used = static_cast<int>(position & 7);
        // The used bits of the current byte stay; past the end of the buffer nothing is kept.
        const bool keep = used != 0 && byte < capacity;
        uint64_t word =
            keep ? uint64_t{static_cast<uint8_t>(out[byte] >> (8 - used))} << (64 - used) : 0;
        word |= value << (64 - used - n);
        if (byte + 8 <= capacity) {
            StoreBigEndian64(out + byte, word);
        } else {
            StoreNearEnd(byte, word);
        }
        position += n;
    }

    // A code as CodeBits counts it: q << k | low bits of u is u + 2^k, after m - 1 zeros.
    void PutCode(uint32_t u, int length, int k) {
        const int m = GammaBits(u, length, k);
        const uint64_t value = uint64_t{u} + (uint64_t{1} << k);
        if (k + 2 * m - 1 <= kMaxFieldBits) {
            Put(value, k + 2 * m - 1);
        } else {
            Put(0, m - 1);
            Put(value, m + k);
        }
    }

    bool Overflowed() const { return position > int64_t{capacity} * 8; }

    uint8_t* out;
    int32_t capacity;
    int64_t position;  // bits written from the start of `out`

private:
    void StoreNearEnd(int64_t byte, uint64_t word) {
        for (int i = 0; i < 8 && byte + i < capacity; ++i) {
            out[byte + i] = static_cast<uint8_t>(word >> (56 - 8 * i));
        }
    }
};

class BitReader {
public:
    BitReader(const uint8_t* in, int32_t readable, int64_t position)
        : in(in), readable(readable < 0 ? 0 : readable), position(position) {}

    // The next 64 bits, first bit at the top; at least kMaxFieldBits of them are the stream's.
    // Bits past the readable bytes read as zero.
    uint64_t Peek() const {
        const int64_t byte = position >> 3;
        const uint64_t word = byte + 8 <= readable ? LoadBigEndian64(in + byte) : LoadNearEnd(byte);
        return word << (position & 7);
    }

    // Reads n bits, 1 <= n <= 32.
    uint32_t Get(int n) {
        const auto bits = static_cast<uint32_t>(Peek() >> (64 - n));
        position += n;
        return bits;
    }

    // Reads one code and undoes the mapping. A prefix longer than kMaxPrefixZeros marks the
    // stream damaged and reads nothing.
    int32_t Residual(int k) {
        const uint64_t window = Peek();
        if ((window >> (63 - kMaxPrefixZeros)) == 0) {
            damaged = true;
            return 0;
        }
        const int zeros = std::countl_zero(window);
        const int bits = 2 * zeros + 1 + k;
        uint32_t u;
        if (bits <= kMaxFieldBits) {
            u = static_cast<uint32_t>((window >> (64 - bits)) - (uint64_t{1} << k));
            position += bits;
        } else {
            position += zeros;
            u = (Get(zeros + 1) - 1) << k;
            u |= k > 0 ? Get(k) : 0;
        }
        const auto magnitude = static_cast<int32_t>(u >> 1);
        return (u & 1) != 0 ? -magnitude : magnitude;
    }

    // True once a bit past the readable bytes was needed or a prefix was illegal.
    bool Overran() const { return damaged || position > int64_t{readable} * 8; }

    const uint8_t* in;
    int32_t readable;
    int64_t position;  // bits read from the start of `in`
    bool damaged = false;

private:
    uint64_t LoadNearEnd(int64_t byte) const {
        uint64_t word = 0;
        for (int i = 0; i < 8 && byte + i < readable; ++i) {
            word |= uint64_t{in[byte + i]} << (56 - 8 * i);
        }
        return word;
    }
};

}  // namespace residual_code
