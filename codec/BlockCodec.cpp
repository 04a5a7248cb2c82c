// The block encoder and decoder: reads a block's bytes as samples, predicts each sample from the
// ones before it with the fixed polynomial predictor of order 0 to 3 whose residuals have the
// least total magnitude, and hands the residuals to the residual coder; the decoder reverses it.
// The predictor history runs on from block to block, whatever the blocks' formats.
#include <algorithm>
#include <bit>
#include <cassert>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "codec/BlockCodec.h"
#include "codec/ResidualCode.h"

namespace quillpak {

// The hot loops are also built for x86-64 machines with AVX2, BMI2 and LZCNT (shifts by a
// register, count of leading zeros and wider vectors in one instruction each), picked when the
// program loads. Same arithmetic, so the same bytes either way.
#if defined(__x86_64__) && defined(__ELF__) && !defined(__clang__) && \
    !defined(QUILLPAK_SINGLE_VERSION_LOOPS)
#define QUILLPAK_HOT_LOOPS __attribute__((target_clones("default", "arch=x86-64-v3")))
#else
#define QUILLPAK_HOT_LOOPS
#endif
// Helpers of the hot loops, so that each build of a loop gets its own copy.
#define QUILLPAK_INLINE [[gnu::always_inline]] inline

using residual_code::BitReader;
using residual_code::ChooseFromCounts;
using residual_code::FastBitWriter;
using residual_code::LeastCostWithoutCarries;
using residual_code::LengthCounts;
using residual_code::MapResidual;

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
    } else if constexpr (layout == Layout::Signed16LE || layout == Layout::Signed16BE) {
        // One 16-bit store: two byte stores would take the high byte from a partial register.
        const bool lowFirst = (layout == Layout::Signed16LE);
        const bool hostLowFirst = std::endian::native == std::endian::little;
        const auto bits = static_cast<uint16_t>(v);
        const uint16_t ordered =
            lowFirst == hostLowFirst ? bits : static_cast<uint16_t>(bits << 8 | bits >> 8);
        std::memcpy(p, &ordered, 2);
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

template <int order>
int32_t ResidualAt(const int32_t* x, int32_t i) {
    const uint32_t predicted = Prediction(order, x[i - 1], x[i - 2], x[i - 3]);
    return static_cast<int32_t>(static_cast<uint32_t>(x[i]) - predicted);
}

uint32_t Magnitude(int32_t e) {
    return e < 0 ? 0u - static_cast<uint32_t>(e) : static_cast<uint32_t>(e);
}

// The decoder's history, the last three samples, most recent first.
struct RecentSamples {
    uint32_t x1, x2, x3;
};

// Mirror of the encoder's residual step: x = residual + prediction. One loop per layout and
// order, so the loop body has no branch but the reader's. `reader` null: every residual is 0.
template <Layout layout, int order>
QUILLPAK_INLINE void RestoreSamples(BitReader* reader, int k, int32_t count, RecentSamples& h,
                                    uint8_t* out) {
    uint32_t x1 = h.x1, x2 = h.x2, x3 = h.x3;
    const auto restore = [&](int32_t residual) {
        const uint32_t x = static_cast<uint32_t>(residual) + Prediction(order, x1, x2, x3);
        StoreSample<layout>(x, out);
        out += kSampleBytes<layout>;
        x3 = x2;
        x2 = x1;
        x1 = x;
    };
    if (reader != nullptr) {
        reader->ForEachResidual(count, k, restore);
    } else {
        for (int32_t i = 0; i < count; ++i) {
            restore(0);
        }
    }
    h = {x1, x2, x3};
}

template <Layout layout>
QUILLPAK_INLINE void RestoreSamples(int order, BitReader* reader, int k, int32_t count,
                                    RecentSamples& h, uint8_t* out) {
    switch (order) {
        case 0:
            return RestoreSamples<layout, 0>(reader, k, count, h, out);
        case 1:
            return RestoreSamples<layout, 1>(reader, k, count, h, out);
        case 2:
            return RestoreSamples<layout, 2>(reader, k, count, h, out);
        default:
            return RestoreSamples<layout, 3>(reader, k, count, h, out);
    }
}

QUILLPAK_HOT_LOOPS
void RestoreSamples(Layout layout, int order, BitReader* reader, int k, int32_t count,
                    RecentSamples& h, uint8_t* out) {
    switch (layout) {
        case Layout::Signed8:
            return RestoreSamples<Layout::Signed8>(order, reader, k, count, h, out);
        case Layout::Signed16LE:
            return RestoreSamples<Layout::Signed16LE>(order, reader, k, count, h, out);
        case Layout::Signed16BE:
            return RestoreSamples<Layout::Signed16BE>(order, reader, k, count, h, out);
        case Layout::Unsigned24:
            return RestoreSamples<Layout::Unsigned24>(order, reader, k, count, h, out);
        case Layout::Invalid:
            return;
    }
}

}  // namespace

EncoderHistory HistoryBefore(uint8_t format, const uint8_t* end) {
    int32_t x[3] = {};
    LoadSamples(LayoutOf(format), end - 3 * BytesPerSample(format), 3, x);
    const int32_t delta1 = x[2] - x[1];
    return {x[2], delta1, delta1 - (x[1] - x[0])};
}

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
    if (static_cast<size_t>(count) > mappedScratch.size()) {
        sampleScratch.resize(3 + static_cast<size_t>(count));
        mappedScratch.resize(static_cast<size_t>(count));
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

namespace {

// Adds |e0| ... |e3| of samples x[begin .. end) to `sums`.
QUILLPAK_INLINE void AddOrderSums(const int32_t* x, int32_t begin, int32_t end,
                                  uint64_t (&sums)[4]) {
    for (int32_t i = begin; i < end; ++i) {
        const int32_t e1 = x[i] - x[i - 1];
        const int32_t d1 = x[i - 1] - x[i - 2];
        const int32_t e2 = e1 - d1;
        const int32_t e3 = e2 - (d1 - (x[i - 2] - x[i - 3]));
        sums[0] += Magnitude(x[i]);
        sums[1] += Magnitude(e1);
        sums[2] += Magnitude(e2);
        sums[3] += Magnitude(e3);
    }
}

// 32 samples at a time in 32-bit sums, which the compiler turns into vector lanes. Past the first
// three samples every value of the window is a sample of this block, so |e| < 4 * (2^24 + 2^15)
// < 2^26.1 (a 24-bit order-3 residual) and 32 of them stay below 2^32. Returns the samples
// summed.
QUILLPAK_INLINE int32_t AddOrderSumsInChunks(const int32_t* x, int32_t begin, int32_t end,
                                             uint64_t (&sums)[4]) {
    constexpr int32_t kChunk = 32;
    int32_t i = begin;
    for (; i + kChunk <= end; i += kChunk) {
        uint32_t part[4] = {};
        for (int32_t j = i; j < i + kChunk; ++j) {
            const int32_t e1 = x[j] - x[j - 1];
            const int32_t d1 = x[j - 1] - x[j - 2];
            const int32_t e2 = e1 - d1;
            const int32_t e3 = e2 - (d1 - (x[j - 2] - x[j - 3]));
            part[0] += Magnitude(x[j]);
            part[1] += Magnitude(e1);
            part[2] += Magnitude(e2);
            part[3] += Magnitude(e3);
        }
        for (int order = 0; order < 4; ++order) {
            sums[order] += part[order];
        }
    }
    return i - begin;
}

}  // namespace

// The order with the least sum of absolute residuals; ties keep the lower order. The first three
// samples are summed on their own: their residuals reach into the history.
QUILLPAK_HOT_LOOPS int BlockCodec::ChooseOrder(const int32_t* x, int32_t count,
                                               int64_t& bestSum) const {
    uint64_t sums[4] = {};
    const int32_t head = std::min(count, 3);
    AddOrderSums(x, 0, head, sums);
    const int32_t done = head + AddOrderSumsInChunks(x, head, count, sums);
    AddOrderSums(x, done, count, sums);
    int best = 0;
    for (int order = 1; order < 4; ++order) {
        if (sums[order] < sums[best]) {
            best = order;
        }
    }
    bestSum = static_cast<int64_t>(sums[best]);
    return best;
}

namespace {

// What one pass over a block's residuals counts, and whether it keeps the mapped values.
enum class Pass { Lengths, Ones, All, AllKeepingMapped };

// Maps the residuals of `order` and counts them as `pass` says. Two sets of counts take alternate
// values, so that runs of equal lengths do not wait on one counter.
template <int order, Pass pass>
QUILLPAK_INLINE void MapAndCount(const int32_t* x, int32_t count, uint32_t* mapped,
                                 LengthCounts& counts) {
    LengthCounts odd;
    const auto add = [](LengthCounts& to, uint32_t u) {
        if constexpr (pass == Pass::Lengths) {
            to.AddLength(u);
        } else if constexpr (pass == Pass::Ones) {
            to.AddOnes(u);
        } else {
            to.AddLength(u);
            to.AddOnes(u);
        }
    };
    int32_t i = 0;
    for (; i + 1 < count; i += 2) {
        const uint32_t u0 = MapResidual(ResidualAt<order>(x, i));
        const uint32_t u1 = MapResidual(ResidualAt<order>(x, i + 1));
        if constexpr (pass == Pass::AllKeepingMapped) {
            mapped[i] = u0;
            mapped[i + 1] = u1;
        }
        add(counts, u0);
        add(odd, u1);
    }
    if (i < count) {
        const uint32_t u = MapResidual(ResidualAt<order>(x, i));
        if constexpr (pass == Pass::AllKeepingMapped) {
            mapped[i] = u;
        }
        add(counts, u);
    }
    counts.Merge(odd);
}

template <Pass pass>
QUILLPAK_HOT_LOOPS void MapAndCount(int order, const int32_t* x, int32_t count, uint32_t* mapped,
                                    LengthCounts& counts) {
    switch (order) {
        case 0:
            return MapAndCount<0, pass>(x, count, mapped, counts);
        case 1:
            return MapAndCount<1, pass>(x, count, mapped, counts);
        case 2:
            return MapAndCount<2, pass>(x, count, mapped, counts);
        default:
            return MapAndCount<3, pass>(x, count, mapped, counts);
    }
}

}  // namespace

void BlockCodec::Estimate(CodedBlock& b, const uint8_t* bytes) {
    EstimateBelow(b, bytes, INT32_MAX);
}

// With a limit, the lengths are counted first: the bound they give often rules the candidate out
// before the dearer count of all-ones values.
void BlockCodec::EstimateBelow(CodedBlock& b, const uint8_t* bytes, int32_t limit) {
    const int32_t count = b.sampleCount;
    const int32_t* x = LoadWithHistory(b, bytes);
    int64_t bestSum = 0;
    const int order = ChooseOrder(x, count, bestSum);
    b.codedLength = 0;
    if (bestSum != 0) {
        LengthCounts counts;
        if (limit == INT32_MAX) {
            MapAndCount<Pass::All>(order, x, count, nullptr, counts);
        } else {
            MapAndCount<Pass::Lengths>(order, x, count, nullptr, counts);
            const int32_t least = LeastCostWithoutCarries(counts.withLength, count);
            b.codedLength = (least + 7) / 8;
            if (b.codedLength < limit) {
                MapAndCount<Pass::Ones>(order, x, count, nullptr, counts);
            }
        }
        if (b.codedLength < limit) {
            int32_t bits = 0;
            ChooseFromCounts(counts, count, bits);
            b.codedLength = (bits + 7) / 8;
        }
    }
    AdvanceHistory(x, count);
}

QUILLPAK_HOT_LOOPS void BlockCodec::Encode(CodedBlock& b, const uint8_t* bytes) {
    const int32_t count = b.sampleCount;
    const int32_t* x = LoadWithHistory(b, bytes);
    int64_t bestSum = 0;
    const int order = ChooseOrder(x, count, bestSum);
    if (bestSum == 0) {
        // Every residual of this order is 0: the header alone restores the block.
        b.header = static_cast<uint8_t>(kZeroResidualBit | order << 5);
        b.codedLength = 0;
    } else {
        LengthCounts counts;
        uint32_t* mapped = mappedScratch.data();
        MapAndCount<Pass::AllKeepingMapped>(order, x, count, mapped, counts);
        int32_t bits = 0;
        const int k = ChooseFromCounts(counts, count, bits);
        b.header = static_cast<uint8_t>(order << 5 | k);
        // A block of kBlockBytes values of at most 28 bits costs at most about 11 KB at k = 0,
        // and the search never picks a dearer k: the payload buffer always holds it.
        assert((bits + 7) / 8 <= kPayloadCapacity);
        FastBitWriter writer(b.payload);
        for (int32_t i = 0; i < count; ++i) {
            writer.PutCode(mapped[i], k);
        }
        writer.Finish();
        b.codedLength = (bits + 7) / 8;
    }
    AdvanceHistory(x, count);
}

bool BlockCodec::Decode(CodedBlock& b, int32_t readable, uint8_t* output) {
    b.codedLength = 0;
    const Layout layout = LayoutOf(b.format);
    if (layout == Layout::Invalid) {
        return false;
    }
    bool damaged = false;
    const int order = (b.header >> 5) & 3;
    RecentSamples h{static_cast<uint32_t>(prev1), static_cast<uint32_t>(prev2),
                    static_cast<uint32_t>(prev3)};
    if ((b.header & kZeroResidualBit) != 0) {
        RestoreSamples(layout, order, nullptr, 0, b.sampleCount, h, output);
    } else {
        const int k = b.header & 31;
        BitReader reader(b.payload, readable, 0);
        RestoreSamples(layout, order, &reader, k, b.sampleCount, h, output);
        // A coded payload takes at least one byte, even when its codes take no bits.
        b.codedLength = static_cast<int32_t>(std::max<int64_t>(1, (reader.position + 7) / 8));
        damaged = reader.Overran() || b.codedLength > readable;
    }
    prev1 = static_cast<int32_t>(h.x1);
    prev2 = static_cast<int32_t>(h.x2);
    prev3 = static_cast<int32_t>(h.x3);
    return !damaged;
}

}  // namespace quillpak
