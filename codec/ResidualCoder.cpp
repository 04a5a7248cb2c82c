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
        const uint32_t u = residual_code::MapResidual(residuals[i]);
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

// One pass that counts the values, then the cost of each k from the counts (ChooseFromCounts).
int BlockCodec::ChooseParameter(int32_t count, const int32_t* mapped, const uint8_t*,
                                int32_t& bestCost) const {
    residual_code::LengthCounts counts;
    for (int32_t i = 0; i < count; ++i) {
        counts.Add(static_cast<uint32_t>(mapped[i]));
    }
    return residual_code::ChooseFromCounts(counts, count, bestCost);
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
