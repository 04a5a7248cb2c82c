// CRC-32, key derivation and the keystream.
#include "archive/ArchiveFormat.h"

#include <atomic>

namespace quillpak {

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

// Table k gives the CRC of a byte followed by k zero bytes, so eight bytes are folded in at once
// (slicing by 8): about one cycle a byte instead of a load chain per byte.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

CrcTables MakeCrcTables() {
    CrcTables tables{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables[0][n] = c;
    }
    for (size_t k = 1; k < tables.size(); ++k) {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t previous = tables[k - 1][n];
            tables[k][n] = (previous >> 8) ^ tables[0][previous & 0xFF];
        }
    }
    return tables;
}

const CrcTables crcTables = MakeCrcTables();

uint32_t LoadLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool KeepsCharacter(char c) {
    return c >= 0x21 && c <= 0x7E;
}

uint8_t Negate(uint8_t x) {
    return static_cast<uint8_t>(256 - x);
}

}  // namespace

#if defined(__x86_64__) && defined(__GNUC__)
namespace {

// Built for processors with carry-less multiplication, used only where the processor has it.
#define QUILLPAK_CLMUL __attribute__((target("pclmul,sse4.1")))

// One 128-bit lane carried 128 or 512 bits on (by `k`) and added to the lane there.
QUILLPAK_CLMUL inline __m128i Fold(__m128i lane, __m128i k, __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(lane, k, 0x00);
    const __m128i high = _mm_clmulepi64_si128(lane, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// Carry-less multiplication folds 64 bytes at a time into four 128-bit lanes, then into one, and
// a Barrett reduction gives the 32-bit register: well under a cycle a byte. The constants are
// powers of x modulo the reflected polynomial (x^(4*128+32), x^(4*128-32), x^(128+32),
// x^(128-32), x^64), the polynomial itself and its Barrett quotient. `count` >= 64, a multiple
// of 16; takes and returns the register, not its complement.
QUILLPAK_CLMUL uint32_t FoldCrc(const uint8_t* p, size_t count, uint32_t crc) {
    const auto load = [](const uint8_t* at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    };
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
    size_t at = 64;
    for (; at + 64 <= count; at += 64) {
        x1 = Fold(x1, k1k2, load(p + at));
        x2 = Fold(x2, k1k2, load(p + at + 16));
        x3 = Fold(x3, k1k2, load(p + at + 32));
        x4 = Fold(x4, k1k2, load(p + at + 48));
    }
    x1 = Fold(x1, k3k4, x2);
    x1 = Fold(x1, k3k4, x3);
    x1 = Fold(x1, k3k4, x4);
    for (; at + 16 <= count; at += 16) x1 = Fold(x1, k3k4, load(p + at));

    // 128 bits to 64, then to 32 by Barrett reduction.
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00),
                       _mm_srli_si128(x1, 4));
    __m128i quotient = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
    quotient = _mm_clmulepi64_si128(_mm_and_si128(quotient, low32), poly, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, quotient), 1));
}

const bool canFoldCrc = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
std::atomic<bool> foldAllowed{true};

}  // namespace
#endif

bool AllowCarrylessCrc(bool allowed) {
#if defined(__x86_64__) && defined(__GNUC__)
    foldAllowed.store(allowed, std::memory_order_relaxed);
    return canFoldCrc;
#else
    (void)allowed;
    return false;
#endif
}

uint32_t Crc32::Update(const uint8_t* bytes, size_t count) {
    const CrcTables& t = crcTables;
    uint32_t c = value;
    size_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (canFoldCrc && count >= 64 && foldAllowed.load(std::memory_order_relaxed)) {
        i = count & ~size_t{15};
        c = FoldCrc(bytes, i, c);
    }
#endif
    for (; i + 8 <= count; i += 8) {
        const uint32_t low = c ^ LoadLE32(bytes + i);
        const uint32_t high = LoadLE32(bytes + i + 4);
        c = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
            t[4][low >> 24] ^ t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^
            t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
    }
    for (; i < count; ++i) c = t[0][(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    value = c;
    return c;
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
