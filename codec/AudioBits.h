// Internal to the audio coder: the bit writer and reader of its frames. Bits go most
// significant first. The reader is given the frame's exact byte count and never looks past it:
// a read that needs more marks the frame damaged and yields zeros.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/BigEndian.h"

namespace quillpak {

namespace audio_bits {

inline uint64_t LowMask(int n) {
    return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}

inline uint32_t ZigZag(int32_t r) {
    return (static_cast<uint32_t>(r) << 1) ^ static_cast<uint32_t>(r >> 31);
}
inline int32_t UnZigZag(uint32_t u) {
    return static_cast<int32_t>((u >> 1) ^ (0u - (u & 1)));
}

class BitWriter {
public:
    // Appends to `out`, which holds spare room until Flush: words are stored, not inserted.
    explicit BitWriter(std::vector<uint8_t>& out) : out(out), used(out.size()) {}

    // Appends the n low bits of value, 0 <= n <= 32. Whole 32-bit words leave at once, which
    // keeps at most 31 bits pending.
    void Put(uint64_t value, int n) {
        pending = (pending << n) | (value & LowMask(n));
        pendingBits += n;
        if (pendingBits >= 32) {
            pendingBits -= 32;
            StoreWord(static_cast<uint32_t>(pending >> pendingBits));
        }
    }
    void PutSigned(int64_t value, int n) { Put(static_cast<uint64_t>(value), n); }

    // q = u >> k zeros, a one, then the k low bits of u.
    void PutRice(uint32_t u, int k) {
        uint32_t q = u >> k;
        if (q + 1 + k <= 32) {
            Put((uint64_t{1} << k) | (u & LowMask(k)), static_cast<int>(q) + 1 + k);
            return;
        }
        for (; q >= 32; q -= 32) {
            Put(0, 32);
        }
        Put(0, static_cast<int>(q));
        Put((uint64_t{1} << k) | (u & LowMask(k)), 1 + k);
    }

    // PutRice of ZigZag(values[i]) for each of `count` values. The writer's state stays in
    // registers (stores through a byte pointer would otherwise force it back to memory), and
    // every code is followed by a store of eight bytes, of which the whole ones are kept: no
    // branch on whether a word is full, which no predictor can guess.
    void PutRiceRun(const int32_t* values, int64_t count, int k) {
        const uint64_t low = LowMask(k);
        const uint64_t marker = uint64_t{1} << k;
        uint64_t bits = pending;  // the low `held` bits are pending; above them, spent bits
        int held = pendingBits;
        size_t at = used;
        for (int64_t i = 0; i < count; ++i) {
            const uint32_t u = ZigZag(values[i]);
            const uint32_t length = (u >> k) + 1 + static_cast<uint32_t>(k);
            if (length > 32 || at + 8 > out.size()) [[unlikely]] {
                Settle(bits, held, at);
                PutRice(u, k);
                bits = pending;
                held = pendingBits;
                at = used;
                continue;
            }
            // held <= 31 before, so at most 63 bits are pending here.
            bits = (bits << length) | marker | (u & low);
            held += static_cast<int>(length);
            StoreBigEndian64(out.data() + at, bits << (64 - held));
            at += static_cast<size_t>(held >> 3);
            held &= 7;
        }
        Settle(bits, held, at);
    }

    // Pads the last byte with zeros and leaves `out` holding exactly what was written.
    void Flush() {
        if (pendingBits % 8 != 0) {
            Put(0, 8 - pendingBits % 8);
        }
        out.resize(used);
        for (; pendingBits > 0; pendingBits -= 8) {
            out.push_back(static_cast<uint8_t>(pending >> (pendingBits - 8)));
        }
        used = out.size();
    }

private:
    void StoreWord(uint32_t word) {
        if (used + 4 > out.size()) [[unlikely]] {
            out.resize(std::max<size_t>(2 * out.size(), used + 4096));
        }
        StoreBigEndian32(out.data() + used, word);
        used += 4;
    }

    void Settle(uint64_t bits, int held, size_t at) {
        pending = bits & LowMask(held);
        pendingBits = held;
        used = at;
    }

    std::vector<uint8_t>& out;
    size_t used;  // bytes of `out` written; the rest is room
    uint64_t pending = 0;
    int pendingBits = 0;
};

class BitReader {
public:
    BitReader(const uint8_t* in, int64_t size) : in(in), size(size) {}

    // Reads n bits, 0 <= n <= 32.
    uint32_t Get(int n) {
        if (n == 0) {
            return 0;
        }
        if (heldBits < n) {
            Refill();
            if (heldBits < n) {
                overran = true;
                heldBits = 0;
                held = 0;
                return 0;
            }
        }
        const auto bits = static_cast<uint32_t>(held >> (64 - n));
        held <<= n;
        heldBits -= n;
        return bits;
    }

    int32_t GetSigned(int n) {
        const uint32_t bits = Get(n);
        return n == 0 ? 0 : static_cast<int32_t>(bits << (32 - n)) >> (32 - n);
    }

    // One Rice code. A quotient that cannot give a 32-bit value marks the frame damaged.
    uint32_t GetRice(int k) {
        uint32_t q = 0;
        while (true) {
            if (heldBits == 0) {
                Refill();
                if (heldBits == 0) {
                    overran = true;
                    return 0;
                }
            }
            const int zeros = held == 0 ? 64 : std::countl_zero(held);
            if (zeros < heldBits) {
                q += static_cast<uint32_t>(zeros);
                held = zeros + 1 < 64 ? held << (zeros + 1) : 0;
                heldBits -= zeros + 1;
                break;
            }
            q += static_cast<uint32_t>(heldBits);
            held = 0;
            heldBits = 0;
            if (q > (0xFFFFFFFFu >> k)) {
                overran = true;
                return 0;
            }
        }
        if (q > (0xFFFFFFFFu >> k)) {
            overran = true;
            return 0;
        }
        return (q << k) | Get(k);
    }

    // `count` Rice codes of parameter k (0 <= k <= 30) as signed values: the same as UnZigZag of
    // GetRice one by one. Codes are read in groups after a refill that needs no branch, as many
    // as usually fit in the 56 or more bits it leaves; any code not wholly held, and the codes
    // within eight bytes of the end, go through GetRice.
    [[gnu::always_inline]] void GetRiceValues(int k, int32_t* out, int64_t count) {
        int64_t done = 0;
        if (k <= 13) {
            done = GetRiceGroups<3>(k, out, count);
        } else if (k <= 24) {
            done = GetRiceGroups<2>(k, out, count);
        }
        done += GetRiceGroups<1>(k, out + done, count - done);
        for (; done < count; ++done) {
            out[done] = UnZigZag(GetRice(k));
        }
    }

    bool Overran() const { return overran; }

private:
    // Reads whole groups of kCodes codes while eight bytes are left to load; returns how many
    // codes it read. The load of each refill has its address before the group's codes are read,
    // so it adds little to the path from one code to the next.
    template <int kCodes>
    [[gnu::always_inline]] int64_t GetRiceGroups(int k, int32_t* out, int64_t count) {
        uint64_t bits = held;
        int bitCount = heldBits;
        const uint32_t largestQuotient = 0xFFFFFFFFu >> k;
        int64_t i = 0;
        while (count - i >= kCodes && size - position >= 8) {
            bits = TopUp(bits, bitCount);
            for (int code = 0; code < kCodes; ++code, ++i) {
                const int zeros = std::countl_zero(bits);
                // The code's `length` bits read as a number are 2^k + the low bits.
                const int length = zeros + 1 + k;
                if (length > bitCount || static_cast<uint32_t>(zeros) > largestQuotient)
                    [[unlikely]] {
                    held = bits;
                    heldBits = bitCount;
                    out[i++] = UnZigZag(GetRice(k));
                    bits = held;
                    bitCount = heldBits;
                    break;
                }
                const auto value = static_cast<uint32_t>(bits >> (64 - length));
                bits <<= length;
                bitCount -= length;
                out[i] = UnZigZag((static_cast<uint32_t>(zeros) << k) + value - (1u << k));
            }
        }
        held = bits;
        heldBits = bitCount;
        return i;
    }

    // `bits` (its top `count` bits held, count < 64) topped up to 56 to 63 bits from one load of
    // the eight bytes at `position`, which must be there. Bits below the held ones are zero or
    // the stream's own next bits, which the next load puts back in the same places.
    [[gnu::always_inline]] uint64_t TopUp(uint64_t bits, int& count) {
        bits |= LoadBigEndian64(in + position) >> count;
        position += (63 - count) >> 3;
        count |= 56;
        return bits;
    }

    void Refill() {
        if (size - position >= 8) {
            held = TopUp(held, heldBits);
            return;
        }
        while (heldBits < 56 && position < size) {
            held |= uint64_t{in[position++]} << (56 - heldBits);
            heldBits += 8;
        }
    }

    const uint8_t* in;
    int64_t size;
    int64_t position = 0;
    uint64_t held = 0;  // the next heldBits bits at the top
    int heldBits = 0;
    bool overran = false;
};

}  // namespace audio_bits

}  // namespace quillpak
