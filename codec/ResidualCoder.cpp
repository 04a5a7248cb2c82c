// Residual bit coding: maps signed residuals to unsigned values, finds the code parameter k of a
// block by an exact cost search, and writes and reads the gamma-prefixed split codes on the
// codec's current block and bit cursor.
#include <bit>

#include "codec/BlockCodec.h"
#include "codec/ResidualCode.h"

using residual_code::BitReader;
using residual_code::BitWriter;

void BlockCodec::MapResiduals(int32_t count, int32_t* residuals, uint8_t* lengths) const {
    for (int32_t i = 0; i < count; ++i) {
        const int32_t r = residuals[i];
        // 0 -> 0, r > 0 -> 2r, r < 0 -> 2|r| + 1: the value 1 is never produced.
        const uint32_t magnitude = r < 0 ? 0u - static_cast<uint32_t>(r) : static_cast<uint32_t>(r);
        const uint32_t u = (magnitude << 1) | (r < 0 ? 1u : 0u);
        residuals[i] = static_cast<int32_t>(u);
        lengths[i] = static_cast<uint8_t>(std::bit_width(u));
    }
}

// Exact: the same count PutCode writes. A block of kBlockBytes values costs at most about
// 90 000 bits, well inside 32 bits.
int32_t BlockCodec::ParameterCost(int32_t count, const int32_t* mapped, const uint8_t* lengths,
                                  int k) const {
    int32_t bits = 0;
    for (int32_t i = 0; i < count; ++i) {
        bits += residual_code::CodeBits(static_cast<uint32_t>(mapped[i]), lengths[i], k);
    }
    return bits;
}

// Raises k while the cost keeps falling and stops at the first k that does not improve: the
// format is defined by this search, not by the true minimum.
//
// One pass instead of one per k. A value of length L costs k + 1 bits when L <= k; otherwise
// k + 1 + 2(L - k - 1), plus 2 when its bits from k up to L - 1 are all ones (q then reaches
// 2^(L - k) and needs one bit more), which holds for k from z = bit_width(~u below L) up to L - 1.
// So cost(k) = n(k + 1) + 2 * sum over L > k of (L - k - 1) + 2 * #{z <= k < L}, and both sums
// follow from a histogram of L and a difference array of [z, L).
int BlockCodec::ChooseParameter(int32_t count, const int32_t* mapped, const uint8_t* lengths,
                                int32_t& bestCost) const {
    int32_t withLength[33] = {};
    int32_t allOnesFrom[34] = {};  // +1 at z, -1 at L
    for (int32_t i = 0; i < count; ++i) {
        const int length = lengths[i];
        const uint64_t below = (uint64_t{1} << length) - 1;
        const auto u = static_cast<uint32_t>(mapped[i]);
        withLength[length] += 1;
        allOnesFrom[std::bit_width(~uint64_t{u} & below)] += 1;
        allOnesFrom[length] -= 1;
    }
    int32_t longer = count - withLength[0];  // values longer than k
    int32_t excess = 0;                      // sum over them of L - k - 1
    for (int length = 1; length <= 32; ++length) {
        excess += withLength[length] * (length - 1);
    }
    int32_t allOnes = allOnesFrom[0];
    bestCost = count + 2 * excess + 2 * allOnes;
    int best = 0;
    for (int k = 1; k < 32; ++k) {
        longer -= withLength[k];
        excess -= longer;
        allOnes += allOnesFrom[k];
        const int32_t cost = count * (k + 1) + 2 * excess + 2 * allOnes;
        if (cost >= bestCost) {
            break;
        }
        bestCost = cost;
        best = k;
    }
    return best;
}

void BlockCodec::ResetCursor() {
    byteIndex = 0;
    bitPosition = 0;
}

// The cursor stays on the last byte it used (bitPosition 8 when that byte is full), so
// byteIndex + 1 is always the number of bytes used.
void BlockCodec::SetCursor(int64_t bits) {
    if (bits == 0) {
        ResetCursor();
        return;
    }
    byteIndex = static_cast<int32_t>((bits - 1) >> 3);
    bitPosition = static_cast<int32_t>(bits - int64_t{byteIndex} * 8);
}

void BlockCodec::PutBits(uint32_t value, int n) {
    BitWriter writer(block->payload, kPayloadCapacity, CursorBits());
    writer.Put(value & ((uint64_t{1} << n) - 1), n);
    SetCursor(writer.position);
}

void BlockCodec::PutCode(uint32_t u, int length, int k) {
    BitWriter writer(block->payload, kPayloadCapacity, CursorBits());
    writer.PutCode(u, length, k);
    SetCursor(writer.position);
}

void BlockCodec::StartReading(int32_t readable) {
    ResetCursor();
    readLimit = readable;
    overrun = false;
}

uint32_t BlockCodec::GetBits(int n) {
    BitReader reader(block->payload, readLimit, CursorBits());
    const uint32_t bits = reader.Get(n);
    SetCursor(reader.position);
    overrun = overrun || reader.Overran();
    return bits;
}

int32_t BlockCodec::GetResidual(int k) {
    BitReader reader(block->payload, readLimit, CursorBits());
    const int32_t residual = reader.Residual(k);
    SetCursor(reader.position);
    overrun = overrun || reader.Overran();
    return residual;
}
