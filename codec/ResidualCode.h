// Internal to the codec: the residual mapping, the counts that give the cost of every code
// parameter k, and the block codec's bit writer and reader. Bits go most significant first. The
// reader moves whole 64-bit words, so a field of up to 57 bits costs one load, and neither side
// ever touches a byte outside the buffer it was given.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "codec/BigEndian.h"

namespace quillpak {

namespace residual_code {

// A word holds 64 bits, of which up to 7 belong to codes already read or written.
inline constexpr int kMaxFieldBits = 57;
// Longest gamma prefix the decoder accepts: 31 zeros, so q fits 32 bits. The encoder's mapped
// values stay below 2^28, so its prefixes never pass 28 zeros; a longer run is damage.
inline constexpr int kMaxPrefixZeros = 31;

// Maps a residual: 0 -> 0, r > 0 -> 2r, r < 0 -> 2|r| + 1 (the value 1 is never produced).
inline uint32_t MapResidual(int32_t r) {
    const uint32_t sign = static_cast<uint32_t>(r >> 31);  // all ones when negative
    const uint32_t magnitude = (static_cast<uint32_t>(r) ^ sign) - sign;
    return (magnitude << 1) - sign;
}

// The block's mapped values counted by what their costs depend on, so that the cost of every k
// follows without another pass (ChooseFromCounts). A value of length L costs k + 1 bits when
// L <= k; otherwise k + 1 + 2(L - k - 1), plus 2 when its bits from k up to L - 1 are all ones,
// which holds for k from z = bit_width(u ^ (2^L - 1)) on.
struct LengthCounts {
    int32_t withLength[33] = {};
    int32_t onesFrom[33] = {};  // by z; every value also counts at L = withLength, once negated

    void Add(uint32_t u) {
        AddLength(u);
        AddOnes(u);
    }
    void AddLength(uint32_t u) { withLength[BitWidth(u)] += 1; }
    void AddOnes(uint32_t u) {
        const uint64_t below = (uint64_t{1} << BitWidth(u)) - 1;
        onesFrom[BitWidth(u ^ static_cast<uint32_t>(below))] += 1;
    }

    // bit_width as the top bit of 2v + 1, which is never zero: no branch for v = 0.
    static int BitWidth(uint32_t v) { return 63 - __builtin_clzll(2 * uint64_t{v} + 1); }

    void Merge(const LengthCounts& other) {
        for (int i = 0; i < 33; ++i) {
            withLength[i] += other.withLength[i];
            onesFrom[i] += other.onesFrom[i];
        }
    }
};

// cost(k) = n(k + 1) + 2 * (sum over L > k of (L - k - 1)) + 2 * #{z <= k < L}. Raises k while the
// cost keeps falling and stops at the first k that does not improve: the format is defined by
// this search, not by the true minimum. Returns k; `bestCost` gets its cost in bits.
inline int ChooseFromCounts(const LengthCounts& counts, int32_t count, int32_t& bestCost) {
    int32_t longer = count - counts.withLength[0];  // values longer than k
    int32_t excess = 0;                             // sum over them of L - k - 1
    for (int length = 1; length <= 32; ++length) {
        excess += counts.withLength[length] * (length - 1);
    }
    int32_t allOnes = counts.onesFrom[0] - counts.withLength[0];
    bestCost = count + 2 * excess + 2 * allOnes;
    int best = 0;
    for (int k = 1; k < 32; ++k) {
        longer -= counts.withLength[k];
        excess -= longer;
        allOnes += counts.onesFrom[k] - counts.withLength[k];
        const int32_t cost = count * (k + 1) + 2 * excess + 2 * allOnes;
        if (cost >= bestCost) {
            break;
        }
        bestCost = cost;
        best = k;
    }
    return best;
}

// A bound no k can beat: the cost without the extra bits of all-ones values. Needs only
// withLength, so a candidate that cannot win is known before its onesFrom is counted.
inline int32_t LeastCostWithoutCarries(const int32_t (&withLength)[33], int32_t count) {
    int32_t longer = count - withLength[0];
    int32_t excess = 0;
    for (int length = 1; length <= 32; ++length) {
        excess += withLength[length] * (length - 1);
    }
    int32_t least = count + 2 * excess;
    for (int k = 1; k < 32 && longer > 0; ++k) {
        longer -= withLength[k];
        excess -= longer;
        least = std::min(least, count * (k + 1) + 2 * excess);
    }
    return least;
}

// The writer for a block whose size is known beforehand: bits gather in a 64-bit word and leave
// four bytes at a time. Precondition: `out` holds the ceil(bits / 8) bytes that will be written;
// Finish writes the last partial word and nothing past it.
class FastBitWriter {
public:
    explicit FastBitWriter(uint8_t* out) : out(out) {}

    // Appends the n low bits of value (0 <= n <= 32, value < 2^n).
    void Put(uint64_t value, int n) {
        pending = (pending << n) | value;
        pendingBits += n;
        if (pendingBits >= 32) {
            pendingBits -= 32;
            const auto word = static_cast<uint32_t>(pending >> pendingBits);
            StoreBigEndian32(out, word);
            out += 4;
        }
    }

    // The code of mapped value u with parameter k: q = (u >> k) + 1 in m bits after m - 1
    // zeros, then the k low bits of u; k + 2m - 1 bits in all. q << k | low bits is u + 2^k.
    void PutCode(uint32_t u, int k) {
        const int m = std::bit_width((uint64_t{u} >> k) + 1);
        const int bits = k + 2 * m - 1;
        const uint64_t value = uint64_t{u} + (uint64_t{1} << k);
        if (bits <= 32) [[likely]] {
            Put(value, bits);
        } else {
            PutLong(value, m - 1, m + k);
        }
    }

    // Writes the bits still pending, the last byte padded with zeros.
    void Finish() {
        for (; pendingBits > 0; pendingBits -= 8) {
            const int shift = pendingBits - 8;
            *out++ = static_cast<uint8_t>(shift >= 0 ? pending >> shift : pending << -shift);
        }
        pendingBits = 0;
    }

private:
    // `zeros` zero bits, then the `n` low bits of value (n <= 64), in pieces of at most 32.
    void PutLong(uint64_t value, int zeros, int n) {
        for (; zeros > 0; zeros -= 32) {
            Put(0, std::min(zeros, 32));
        }
        if (n > 32) {
            Put(value >> 32, n - 32);
            n = 32;
        }
        Put(value & ((uint64_t{1} << n) - 1), n);
    }

    uint8_t* out;
    uint64_t pending = 0;  // the low pendingBits bits are not yet stored
    int pendingBits = 0;   // 0 ... 31 between calls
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
        const int zeros = __builtin_clzll(window | 1);  // a zero window: 63, still too many
        const int bits = 2 * zeros + 1 + k;
        if (bits > kMaxFieldBits) [[unlikely]] {
            return LongResidual(window, zeros, k);
        }
        position += bits;
        return Unmap(static_cast<uint32_t>((window >> (64 - bits)) - (uint64_t{1} << k)));
    }

    // Reads `count` codes in turn and hands each residual to `consume`: Residual in a loop, with
    // the next bits held in a register so that a code waits only on the one before, not on a
    // load. Whole words are loaded only while eight readable bytes remain; past that, and for
    // codes longer than a window, each code goes through Residual.
    template <typename Consume>
    [[gnu::always_inline]] void ForEachResidual(int32_t count, int k, Consume consume) {
        const uint8_t* const bytes = in;  // a local copy: stores by `consume` cannot change it
        const int64_t lastWord = int64_t{readable} - 8;
        const uint64_t bias = uint64_t{1} << k;
        int32_t i = 0;
        while (i < count) {
            // The bits from `position` on: `held` of them at the top of `window`, the next ones
            // from byte `next` on. Bits below `held` are zero or already the stream's own.
            int64_t next = position >> 3;
            if (next > lastWord) {
                consume(Residual(k));
                ++i;
                continue;
            }
            uint64_t window = LoadBigEndian64(bytes + next) << (position & 7);
            int held = 64 - static_cast<int>(position & 7);
            next += 8;
            for (; i < count; ++i) {
                if (held < kMaxFieldBits) {
                    if (next > lastWord) {
                        break;
                    }
                    window |= LoadBigEndian64(bytes + next) >> held;
                    const int added = (64 - held) >> 3;
                    next += added;
                    held += 8 * added;
                }
                // A zero window gives 63 zeros here, still too many for this path.
                const int zeros = __builtin_clzll(window | 1);
                const int bits = 2 * zeros + 1 + k;
                if (bits > kMaxFieldBits) {
                    break;
                }
                consume(Unmap(static_cast<uint32_t>((window >> (64 - bits)) - bias)));
                window <<= bits;
                held -= bits;
            }
            position = next * 8 - held;
            if (i < count) {
                consume(Residual(k));
                ++i;
            }
        }
    }

    // True once a bit past the readable bytes was needed or a prefix was illegal.
    bool Overran() const { return damaged || position > int64_t{readable} * 8; }

    const uint8_t* in;
    int32_t readable;
    int64_t position;  // bits read from the start of `in`
    bool damaged = false;

private:
    static int32_t Unmap(uint32_t u) {
        const uint32_t negative = 0u - (u & 1);
        return static_cast<int32_t>(((u >> 1) ^ negative) - negative);
    }

    // A code longer than one window, or a prefix longer than any legal code (damage).
    int32_t LongResidual(uint64_t window, int zeros, int k) {
        if ((window >> (63 - kMaxPrefixZeros)) == 0) {
            damaged = true;
            return 0;
        }
        position += zeros;
        uint32_t u = (Get(zeros + 1) - 1) << k;
        u |= k > 0 ? Get(k) : 0;
        return Unmap(u);
    }

    uint64_t LoadNearEnd(int64_t byte) const {
        uint64_t word = 0;
        for (int i = 0; i < 8 && byte + i < readable; ++i) {
            word |= uint64_t{in[byte + i]} << (56 - 8 * i);
        }
        return word;
    }
};

}  // namespace residual_code

}  // namespace quillpak
