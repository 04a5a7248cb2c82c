// The block encoder and decoder: reads a block's bytes as samples, predicts each sample from the
// ones before it with the fixed polynomial predictor of order 0 to 3 whose residuals have the
// least total magnitude, and hands the residuals to the residual coder; the decoder reverses it.
// The predictor history runs on from block to block, whatever the blocks' formats.
#include <cassert>
#include <cstdlib>

#include "codec/BlockCodec.h"
#include "codec/ResidualCode.h"

using residual_code::BitReader;
using residual_code::BitWriter;

namespace {

// How the format byte lays samples out. Bit 2 (big-endian) counts for 16-bit samples only.
enum class Layout { Signed8, Signed16LE, Signed16BE, Unsigned24, Invalid };

Layout LayoutOf(uint8_t format) {
    switch (format & 3) {
        case 0:
            return Layout::Signed8;
        case 1:
            return (format & 4) != 0 ? Layout::Signed16BE : Layout::Signed16LE;
        case 2:
            return Layout::Unsigned24;
        default:
            return Layout::Invalid;  // never written
    }
}

// 24-bit samples are read unsigned, so x lies in -32768 ... 16777215 and an order-3 residual
// (x - 3x1 + 3x2 - x3) in about +-2^27: 32 bits hold every residual, 64 bits their block sums.
void LoadSamples(Layout layout, const uint8_t* p, int32_t count, int32_t* x) {
    switch (layout) {
        case Layout::Signed8:
            for (int32_t i = 0; i < count; ++i) {
                x[i] = static_cast<int8_t>(p[i]);
            }
            break;
        case Layout::Signed16LE:
            for (int32_t i = 0; i < count; ++i, p += 2) {
                x[i] = static_cast<int16_t>(p[0] | p[1] << 8);
            }
            break;
        case Layout::Signed16BE:
            for (int32_t i = 0; i < count; ++i, p += 2) {
                x[i] = static_cast<int16_t>(p[0] << 8 | p[1]);
            }
            break;
        case Layout::Unsigned24:
            for (int32_t i = 0; i < count; ++i, p += 3) {
                x[i] = p[0] | p[1] << 8 | p[2] << 16;
            }
            break;
        case Layout::Invalid:
            assert(false && "the encoder is only given formats it writes");
            break;
    }
}

template <Layout layout>
constexpr int kSampleBytes = layout == Layout::Signed8      ? 1
                             : layout == Layout::Unsigned24 ? 3
                                                            : 2;

// Keeps the low bits only: a sample read signed writes back its own bytes.
template <Layout layout>
void StoreSample(uint32_t v, uint8_t* p) {
    if constexpr (layout == Layout::Signed8) {
        p[0] = static_cast<uint8_t>(v);
    } else if constexpr (layout == Layout::Signed16LE) {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    } else if constexpr (layout == Layout::Signed16BE) {
        p[0] = static_cast<uint8_t>(v >> 8);
        p[1] = static_cast<uint8_t>(v);
    } else {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
    }
}

// The fixed predictors 0, x1, 2x1 - x2 and 3x1 - 3x2 + x3 from the last three samples. Wrapping
// arithmetic: the decoder may meet damaged residuals.
uint32_t Prediction(int order, uint32_t x1, uint32_t x2, uint32_t x3) {
    switch (order) {
        case 0:
            return 0;
        case 1:
            return x1;
        case 2:
            return 2 * x1 - x2;
        default:
            return 3 * (x1 - x2) + x3;
    }
}

// The decoder's history, the last three samples, most recent first.
struct RecentSamples {
    uint32_t x1, x2, x3;
};

// Mirror of the encoder's residual step: x = residual + prediction.
template <Layout layout, typename NextResidual>
void RestoreSamples(int order, int32_t count, NextResidual next, RecentSamples& h, uint8_t* out) {
    for (int32_t i = 0; i < count; ++i, out += kSampleBytes<layout>) {
        const uint32_t x = static_cast<uint32_t>(next()) + Prediction(order, h.x1, h.x2, h.x3);
        StoreSample<layout>(x, out);
        h = {x, h.x1, h.x2};
    }
}

template <typename NextResidual>
void RestoreSamples(Layout layout, int order, int32_t count, NextResidual next, RecentSamples& h,
                    uint8_t* out) {
    switch (layout) {
        case Layout::Signed8:
            return RestoreSamples<Layout::Signed8>(order, count, next, h, out);
        case Layout::Signed16LE:
            return RestoreSamples<Layout::Signed16LE>(order, count, next, h, out);
        case Layout::Signed16BE:
            return RestoreSamples<Layout::Signed16BE>(order, count, next, h, out);
        case Layout::Unsigned24:
            return RestoreSamples<Layout::Unsigned24>(order, count, next, h, out);
        case Layout::Invalid:
            return;
    }
}

}  // namespace

void BlockCodec::Reset() {
    prev1 = prev2 = prev3 = 0;
    lastSample = lastDelta1 = lastDelta2 = 0;
}

void BlockCodec::RestoreHistory(const EncoderHistory& h) {
    lastSample = h.lastSample;
    lastDelta1 = h.lastDelta1;
    lastDelta2 = h.lastDelta2;
}

void BlockCodec::EnsureScratch(int32_t count) {
    // Blocks never pass kBlockBytes samples; a larger caller costs one allocation, not a fault.
    if (static_cast<size_t>(count) > scratch.size()) {
        sampleScratch.resize(3 + static_cast<size_t>(count));
        scratch.resize(static_cast<size_t>(count));
        scratchLengths.resize(static_cast<size_t>(count));
    }
}

// Puts the block's samples after three samples rebuilt from the history (the previous sample and
// its two differences), so every order's residual is a plain difference of x[i-3 .. i].
int32_t* BlockCodec::LoadWithHistory(const CodedBlock& b, const uint8_t* bytes) {
    EnsureScratch(b.sampleCount);
    int32_t* x = sampleScratch.data() + 3;
    x[-1] = lastSample;
    x[-2] = lastSample - lastDelta1;
    x[-3] = x[-2] - (lastDelta1 - lastDelta2);
    LoadSamples(LayoutOf(b.format), bytes, b.sampleCount, x);
    return x;
}

void BlockCodec::AdvanceHistory(const int32_t* x, int32_t count) {
    const int32_t last = count - 1;
    lastSample = x[last];
    lastDelta1 = x[last] - x[last - 1];
    lastDelta2 = lastDelta1 - (x[last - 1] - x[last - 2]);
}

// The order with the least sum of absolute residuals; ties keep the lower order.
int BlockCodec::ChooseOrder(const int32_t* x, int32_t count, int64_t& bestSum) const {
    int64_t sums[4] = {};
    for (int32_t i = 0; i < count; ++i) {
        const int32_t e1 = x[i] - x[i - 1];
        const int32_t d1 = x[i - 1] - x[i - 2];
        const int32_t e2 = e1 - d1;
        const int32_t e3 = e2 - (d1 - (x[i - 2] - x[i - 3]));
        sums[0] += std::abs(x[i]);
        sums[1] += std::abs(e1);
        sums[2] += std::abs(e2);
        sums[3] += std::abs(e3);
    }
    int best = 0;
    for (int order = 1; order < 4; ++order) {
        if (sums[order] < sums[best]) {
            best = order;
        }
    }
    bestSum = sums[best];
    return best;
}

// Leaves the mapped residuals of `order` and their lengths in scratch; returns k and its cost.
int BlockCodec::PrepareCodes(int order, const int32_t* x, int32_t count, int32_t& bits) {
    int32_t* residuals = scratch.data();
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t predicted = Prediction(order, x[i - 1], x[i - 2], x[i - 3]);
        residuals[i] = static_cast<int32_t>(static_cast<uint32_t>(x[i]) - predicted);
    }
    MapResiduals(count, residuals, scratchLengths.data());
    return ChooseParameter(count, residuals, scratchLengths.data(), bits);
}

void BlockCodec::Estimate(CodedBlock& b, const uint8_t* bytes) {
    block = &b;
    const int32_t count = b.sampleCount;
    const int32_t* x = LoadWithHistory(b, bytes);
    int64_t bestSum = 0;
    const int order = ChooseOrder(x, count, bestSum);
    b.codedLength = 0;
    if (bestSum != 0) {
        int32_t bits = 0;
        PrepareCodes(order, x, count, bits);
        b.codedLength = (bits + 7) / 8;
    }
    AdvanceHistory(x, count);
}

void BlockCodec::Encode(CodedBlock& b, const uint8_t* bytes) {
    block = &b;
    const int32_t count = b.sampleCount;
    const int32_t* x = LoadWithHistory(b, bytes);
    int64_t bestSum = 0;
    const int order = ChooseOrder(x, count, bestSum);
    ResetCursor();
    if (bestSum == 0) {
        // Every residual of this order is 0: the header alone restores the block.
        b.header = static_cast<uint8_t>(kZeroResidualBit | order << 5);
        b.codedLength = 0;
    } else {
        int32_t bits = 0;
        const int k = PrepareCodes(order, x, count, bits);
        b.header = static_cast<uint8_t>(order << 5 | k);
        BitWriter writer(b.payload, kPayloadCapacity, 0);
        for (int32_t i = 0; i < count; ++i) {
            writer.PutCode(static_cast<uint32_t>(scratch[i]), scratchLengths[i], k);
        }
        assert(writer.position == bits && !writer.Overflowed());
        SetCursor(writer.position);
        b.codedLength = byteIndex + 1;
    }
    AdvanceHistory(x, count);
}

bool BlockCodec::Decode(CodedBlock& b, int32_t readable, uint8_t* output) {
    block = &b;
    StartReading(readable);
    b.codedLength = 0;
    const Layout layout = LayoutOf(b.format);
    if (layout == Layout::Invalid) {
        overrun = true;
        return false;
    }
    const int order = (b.header >> 5) & 3;
    RecentSamples h{static_cast<uint32_t>(prev1), static_cast<uint32_t>(prev2),
                    static_cast<uint32_t>(prev3)};
    if ((b.header & kZeroResidualBit) != 0) {
        const auto zero = [] { return 0; };
        RestoreSamples(layout, order, b.sampleCount, zero, h, output);
    } else {
        const int k = b.header & 31;
        BitReader reader(b.payload, readable, 0);
        const auto nextCode = [&] { return reader.Residual(k); };
        RestoreSamples(layout, order, b.sampleCount, nextCode, h, output);
        SetCursor(reader.position);
        b.codedLength = byteIndex + 1;
        overrun = reader.Overran() || b.codedLength > readable;
    }
    prev1 = static_cast<int32_t>(h.x1);
    prev2 = static_cast<int32_t>(h.x2);
    prev3 = static_cast<int32_t>(h.x3);
    return !overrun;
}
