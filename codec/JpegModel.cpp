// The JPEG coefficient model: every component's blocks in raster order; in each block the count
// of nonzero AC values, the AC values in zigzag order up to the last nonzero one, then the DC
// as the error of a prediction from the edges the block shares with its neighbours. All of it
// goes through the shared binary range coder; the coder and the decoder run the same block code, so
// they cannot drift apart. docs/format.md gives the stream layout.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <memory>
#include <type_traits>
#include <vector>

#include "codec/JpegImage.h"
#include "codec/RangeCoder.h"

namespace quillpak {

namespace {

using range_coding::kProbabilityOne;
using range_coding::Probability;
using range_coding::RangeDecoder;
using range_coding::RangeEncoder;

// Image statistics drift across a picture: a quick adaptation measured best.
constexpr int kAdaptShift = 5;
constexpr int kBlockSize = 64;
constexpr int kMaxAcCount = 63;
// A magnitude is its exponent (bit width less one) in unary, at most 15, then the bits below the
// leading one; a DC error may reach 65535, an AC value 32768.
constexpr int kMaxExponent = 15;
constexpr int kAcRungs = 8;  // AC exponents from 7 up share their models
constexpr int kDcRungs = 16;

constexpr int kCountBuckets = 14;
constexpr int kRemainingBuckets = 10;
constexpr int kNeighbourBuckets = 8;
constexpr int kInnerBuckets = 3;
constexpr int kRemainingAfterBuckets = 4;
constexpr int kSignContexts = 27;
constexpr int kSpreadBuckets = 14;

// The zigzag order's positions in the block's 8x8 grid (row * 8 + column).
constexpr std::array<uint8_t, kBlockSize> kNatural = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// For each zigzag position, the zigzag positions of the AC values one row up and one column to
// the left in the same block, both coded before it; kNoPosition where there is none.
constexpr int kNoPosition = kBlockSize;
struct InnerNeighbours {
    uint8_t up;
    uint8_t left;
};
constexpr std::array<InnerNeighbours, kBlockSize> kInner = [] {
    std::array<uint8_t, kBlockSize> zigzag{};
    for (int k = 0; k < kBlockSize; ++k)
        zigzag[kNatural[static_cast<size_t>(k)]] = static_cast<uint8_t>(k);
    std::array<InnerNeighbours, kBlockSize> inner{};
    for (int k = 0; k < kBlockSize; ++k) {
        const int row = kNatural[static_cast<size_t>(k)] / 8;
        const int column = kNatural[static_cast<size_t>(k)] % 8;
        const int up = row > 0 ? zigzag[static_cast<size_t>((row - 1) * 8 + column)] : 0;
        const int left = column > 0 ? zigzag[static_cast<size_t>(row * 8 + column - 1)] : 0;
        inner[static_cast<size_t>(k)] = {static_cast<uint8_t>(up == 0 ? kNoPosition : up),
                                         static_cast<uint8_t>(left == 0 ? kNoPosition : left)};
    }
    return inner;
}();

// Both directions go through the same code: the writer codes the bits it is given and returns
// them, the reader returns the bits it decodes.
class BitWriter {
public:
    static constexpr bool kReading = false;
    explicit BitWriter(RangeEncoder& coder) : coder(coder) {}
    int Bit(Probability& p, int bit) {
        coder.Encode<kAdaptShift>(p, bit);
        return bit;
    }
    uint32_t Direct(uint32_t value, int count) {
        coder.EncodeDirect(value, count);
        return value;
    }
    static bool Overran() { return false; }

private:
    RangeEncoder& coder;
};

class BitReader {
public:
    static constexpr bool kReading = true;
    explicit BitReader(RangeDecoder& coder) : coder(coder) {}
    int Bit(Probability& p, int /*bit*/) { return coder.Decode<kAdaptShift>(p); }
    uint32_t Direct(uint32_t /*value*/, int count) { return coder.DecodeDirect(count); }
    bool Overran() const { return coder.Overran(); }

private:
    RangeDecoder& coder;
};

// The writer reads the blocks it codes, the reader fills them.
template <class Bits>
using BlockOf = std::conditional_t<Bits::kReading, int16_t*, const int16_t*>;

int BitWidth(int v) {
    return static_cast<int>(std::bit_width(static_cast<unsigned>(v)));
}

// A magnitude's models: the exponent's unary rungs and the top bit below the leading one.
template <int Rungs>
struct MagnitudeModel {
    std::array<Probability, Rungs> exponent;
    std::array<Probability, Rungs> topMantissa;
};

// The models of one kind of component (the first, or the others together), all at 1/2 to start.
struct ComponentModels {
    Probability count[kCountBuckets][kBlockSize];
    Probability nonzero[kBlockSize][kRemainingBuckets][kNeighbourBuckets][kInnerBuckets];
    MagnitudeModel<kAcRungs> ac[kBlockSize][kNeighbourBuckets][kInnerBuckets]
                               [kRemainingAfterBuckets];
    Probability acSign[kBlockSize][kSignContexts];
    Probability dcZero[kSpreadBuckets];
    MagnitudeModel<kDcRungs> dc[kSpreadBuckets];
    Probability dcSign[kSpreadBuckets];
};

void FillHalf(Probability& p) {
    p = static_cast<Probability>(kProbabilityOne / 2);
}

template <class Models>
void FillHalf(Models& models);

template <int Rungs>
void FillHalf(MagnitudeModel<Rungs>& m) {
    FillHalf(m.exponent);
    FillHalf(m.topMantissa);
}

template <class Models>
void FillHalf(Models& models) {
    for (auto& m : models) FillHalf(m);
}

std::unique_ptr<ComponentModels[]> FreshModels(size_t kinds) {
    auto models = std::make_unique_for_overwrite<ComponentModels[]>(kinds);
    for (size_t i = 0; i < kinds; ++i) {
        ComponentModels& m = models[i];
        FillHalf(m.count);
        FillHalf(m.nonzero);
        FillHalf(m.ac);
        FillHalf(m.acSign);
        FillHalf(m.dcZero);
        FillHalf(m.dc);
        FillHalf(m.dcSign);
    }
    return models;
}

// Bucket tables: the bucket of n is the number of starts at or below it, less one.
template <size_t Buckets>
constexpr std::array<uint8_t, kBlockSize> BucketTable(const std::array<int, Buckets>& starts) {
    std::array<uint8_t, kBlockSize> table{};
    for (int n = 0, bucket = 0; n < kBlockSize; ++n) {
        while (bucket + 1 < static_cast<int>(Buckets) && n >= starts[bucket + 1]) ++bucket;
        table[static_cast<size_t>(n)] = static_cast<uint8_t>(bucket);
    }
    return table;
}
constexpr auto kCountBucket =
    BucketTable<kCountBuckets>({0, 1, 2, 3, 4, 5, 7, 9, 12, 16, 21, 28, 37, 50});
constexpr auto kRemainingBucket =
    BucketTable<kRemainingBuckets>({0, 2, 3, 4, 5, 7, 10, 15, 23, 36});

// 0, 1, 2, 3-4, 5-8, 9-16, 17-32, more.
constexpr auto kNeighbourBucket = BucketTable<kNeighbourBuckets>({0, 1, 2, 3, 5, 9, 17, 33});
int NeighbourBucket(int sum) {
    return kNeighbourBucket[static_cast<size_t>(std::min(sum, 63))];
}

int SignOf(int v) {
    return (v > 0) - (v < 0);
}

// 0, 1-2, more.
int InnerBucket(int sum) {
    return (sum > 0) + (sum > 2);
}

// Values still to come after a nonzero one: 0-2, 3-6, 7-15, more.
int RemainingAfterBucket(int remaining) {
    return (remaining > 2) + (remaining > 6) + (remaining > 15);
}

constexpr std::array<int16_t, kBlockSize> kNoBlock{};

// A block's already coded neighbours: the block above and the one to the left, or kNoBlock.
struct Neighbours {
    const int16_t* above = kNoBlock.data();
    const int16_t* left = kNoBlock.data();
    bool hasAbove = false;
    bool hasLeft = false;
    int aboveCount = 0;
    int leftCount = 0;
};

// sqrt(2) cos(f pi / 16) times 2^kEdgeBits, f = 1..7: the weight of frequency f in the mean of
// a block's first column or row, relative to the DC's.
constexpr int kEdgeBits = 12;
constexpr std::array<int64_t, 7> kEdgeCosines = {5681, 5352, 4816, 4096, 3218, 2217, 1130};

// The zigzag positions of the first row's AC values (the frequencies across a column's mean)
// and of the first column's.
constexpr std::array<uint8_t, 7> kFirstRow = {1, 5, 6, 14, 15, 27, 28};
constexpr std::array<uint8_t, 7> kFirstColumn = {2, 3, 9, 10, 20, 21, 35};

// What a component's quantisers make of the edge a block shares with a neighbour: per first-row
// (for the left edge) or first-column (top edge) value, its weight in the edge's mean, in
// quantised DC units times 2^kEdgeBits.
struct EdgeWeights {
    std::array<int64_t, 7> leftEdge{};
    std::array<int64_t, 7> topEdge{};
};

EdgeWeights MakeEdgeWeights(const std::array<uint16_t, 64>& quantisers) {
    EdgeWeights w;
    const int64_t dcQuantiser = std::max<int64_t>(quantisers[0], 1);
    for (size_t f = 0; f < 7; ++f) {
        w.leftEdge[f] = quantisers[kFirstRow[f]] * kEdgeCosines[f] / dcQuantiser;
        w.topEdge[f] = quantisers[kFirstColumn[f]] * kEdgeCosines[f] / dcQuantiser;
    }
    return w;
}

// The mean of a block's near (first) or far (last) column or row less its DC's share, in
// quantised DC units times 2^kEdgeBits: on the far side odd frequencies count negative.
int64_t EdgeMean(const int16_t* block, const std::array<uint8_t, 7>& positions,
                 const std::array<int64_t, 7>& weights, bool far) {
    int64_t even = 0;
    int64_t odd = 0;
    for (size_t f = 0; f < 7; f += 2) odd += weights[f] * block[positions[f]];
    for (size_t f = 1; f < 7; f += 2) even += weights[f] * block[positions[f]];
    return far ? even - odd : even + odd;
}

// The DC, times 2^kEdgeBits, that makes the block's near edge mean equal its neighbour's far one.
int64_t DcAcross(const int16_t* neighbour, const int16_t* block,
                 const std::array<uint8_t, 7>& positions, const std::array<int64_t, 7>& weights) {
    return (int64_t{neighbour[0]} << kEdgeBits) + EdgeMean(neighbour, positions, weights, true) -
           EdgeMean(block, positions, weights, false);
}

struct DcPrediction {
    int value = 0;
    int spread = 0;  // bucket of how much the two neighbours' predictions disagree
};

// The DC that continues the block's left and top edges from its neighbours: their average when
// both are there, with how much they disagree as the context.
DcPrediction PredictDc(const Neighbours& n, const int16_t* block, const EdgeWeights& w) {
    const int64_t fromLeft = n.hasLeft ? DcAcross(n.left, block, kFirstRow, w.leftEdge) : 0;
    const int64_t fromAbove = n.hasAbove ? DcAcross(n.above, block, kFirstColumn, w.topEdge) : 0;
    DcPrediction p;
    int64_t predicted = fromLeft + fromAbove;  // times 2^kEdgeBits
    if (n.hasLeft && n.hasAbove) {
        predicted >>= 1;
        const int64_t spread =
            std::min<int64_t>(std::abs(fromLeft - fromAbove) >> kEdgeBits, 1 << 20);
        p.spread = std::min(BitWidth(static_cast<int>(spread)), kSpreadBuckets - 3);
    } else {
        p.spread = n.hasLeft || n.hasAbove ? kSpreadBuckets - 2 : kSpreadBuckets - 1;
    }
    // Rounded to the nearest, halves up; an arithmetic shift floors.
    const int64_t rounded = (predicted + (int64_t{1} << (kEdgeBits - 1))) >> kEdgeBits;
    p.value = static_cast<int>(std::clamp<int64_t>(rounded, -32768, 32767));
    return p;
}

// The signs at position k above and to the left, and of the nearest value before it in the
// block's row (in the first column, its column), each -1, 0 or 1.
int SignContext(const Neighbours& n, int k, int innerSign) {
    return (SignOf(n.above[k]) + 1) * 9 + (SignOf(n.left[k]) + 1) * 3 + innerSign + 1;
}

// Codes a nonzero magnitude's exponent and mantissa and returns the magnitude.
template <int Rungs, class Bits>
uint32_t CodeMagnitude(Bits& bits, MagnitudeModel<Rungs>& m, uint32_t magnitude) {
    // The reader's magnitude is 0 and its bits unused.
    const int exponent = static_cast<int>(std::bit_width(magnitude | 1)) - 1;
    int e = 0;
    while (e < kMaxExponent &&
           bits.Bit(m.exponent[static_cast<size_t>(std::min(e, Rungs - 1))], e < exponent) == 1) {
        ++e;
    }
    if (e == 0) return 1;
    const uint32_t below = magnitude - (1u << exponent);
    Probability& top = m.topMantissa[static_cast<size_t>(std::min(e, Rungs - 1))];
    uint32_t value = 1u << e | static_cast<uint32_t>(bits.Bit(top, (below >> (e - 1)) & 1))
                                   << (e - 1);
    if (e > 1) value |= bits.Direct(below & ((1u << (e - 1)) - 1), e - 1);
    return value;
}

int NonzeroAcCount(const int16_t* block) {
    int count = 0;
    for (int k = 1; k < kBlockSize; ++k) count += block[k] != 0;
    return count;
}

// The count of nonzero AC values, with the neighbours' counts as context: whether there is any,
// then the count less one in six bits down a binary tree. The reader's 64 is refused as -1.
template <class Bits>
int CodeCount(Bits& bits, ComponentModels& m, const Neighbours& n, int count) {
    int predicted = 0;
    if (n.hasAbove && n.hasLeft) {
        predicted = (n.aboveCount + n.leftCount + 1) / 2;
    } else {
        predicted = n.aboveCount + n.leftCount;
    }
    Probability* row = m.count[kCountBucket[static_cast<size_t>(predicted)]];
    // Node 0 of the tree is free: it holds whether the block has any AC value at all.
    if (bits.Bit(row[0], count != 0) == 0) return 0;
    int node = 1;
    for (int bit = 5; bit >= 0; --bit) {
        node = node * 2 + bits.Bit(row[node], ((count - 1) >> bit) & 1);
    }
    const int coded = node - kBlockSize + 1;
    return coded > kMaxAcCount ? -1 : coded;
}

// Codes the AC values of a block holding `count` nonzero ones; false when a value read does
// not fit 16 bits.
template <class Bits>
bool CodeAc(Bits& bits, ComponentModels& m, const Neighbours& n, int count, BlockOf<Bits> block) {
    if (count == 0) return true;  // nearly half the blocks of a photo
    // The values coded so far as magnitudes and signs (-1, 0 or 1); 0 beyond.
    std::array<uint16_t, kBlockSize + 1> magnitudes{};
    std::array<int8_t, kBlockSize + 1> signs{};
    int remaining = count;
    for (int k = 1; remaining > 0; ++k) {
        const int outer = NeighbourBucket(std::abs(n.above[k]) + std::abs(n.left[k]));
        const InnerNeighbours in = kInner[static_cast<size_t>(k)];
        const int inner = InnerBucket(magnitudes[in.up] + magnitudes[in.left]);
        // Once as many positions are left as values, each is nonzero.
        if (remaining < kBlockSize - k) {
            Probability& p =
                m.nonzero[k][kRemainingBucket[static_cast<size_t>(remaining)]][outer][inner];
            if (bits.Bit(p, block[k] != 0) == 0) continue;
        }
        --remaining;
        const int value = block[k];
        const uint32_t magnitude =
            CodeMagnitude(bits, m.ac[k][outer][inner][RemainingAfterBucket(remaining)],
                          static_cast<uint32_t>(std::abs(value)));
        const int innerSign = signs[in.left == kNoPosition ? in.up : in.left];
        const int negative = bits.Bit(m.acSign[k][SignContext(n, k, innerSign)], value < 0);
        if constexpr (Bits::kReading) {
            if (magnitude > 32767u + static_cast<uint32_t>(negative)) return false;
            block[k] = static_cast<int16_t>(negative ? -static_cast<int>(magnitude)
                                                     : static_cast<int>(magnitude));
        }
        magnitudes[static_cast<size_t>(k)] = static_cast<uint16_t>(std::min(magnitude, 1024u));
        signs[static_cast<size_t>(k)] = static_cast<int8_t>(negative ? -1 : 1);
    }
    return true;
}

template <class Bits>
bool CodeDc(Bits& bits, ComponentModels& m, const Neighbours& n, const EdgeWeights& w,
            BlockOf<Bits> block) {
    const DcPrediction prediction = PredictDc(n, block, w);
    const int error = block[0] - prediction.value;
    if (bits.Bit(m.dcZero[prediction.spread], error != 0) == 0) {
        if constexpr (Bits::kReading) block[0] = static_cast<int16_t>(prediction.value);
        return true;
    }
    const uint32_t magnitude =
        CodeMagnitude(bits, m.dc[prediction.spread], static_cast<uint32_t>(std::abs(error)));
    const int negative = bits.Bit(m.dcSign[prediction.spread], error < 0);
    if constexpr (Bits::kReading) {
        const int restored = prediction.value + (negative ? -static_cast<int>(magnitude)
                                                          : static_cast<int>(magnitude));
        if (restored < -32768 || restored > 32767) return false;
        block[0] = static_cast<int16_t>(restored);
    }
    return true;
}

// Codes one component's blocks in raster order; false when the reader meets a value that does
// not fit.
// Blocks coded so far, told to the progress after each row.
struct PlaneProgress {
    const JpegCodingProgress* report = nullptr;
    int64_t coded = 0;
    int64_t total = 0;
};

// The reader's plane grows a row of blocks at a time (its room reserved), each row zeroed just
// before it is decoded, while it is in cache, rather than the whole plane in one pass before.
template <class Bits>
bool CodePlane(Bits& bits, ComponentModels& m, const JpegComponentLayout& layout,
               BlockOf<Bits> plane, PlaneProgress progress = {},
               JpegCoefficients* growing = nullptr) {
    const auto wide = static_cast<size_t>(layout.blocksWide);
    const auto high = static_cast<size_t>(layout.blocksHigh);
    const EdgeWeights weights = MakeEdgeWeights(layout.quantisers);
    std::vector<uint8_t> counts(wide * high);
    for (size_t y = 0; y < high; ++y) {
        // Damaged bytes fail early, not a whole plane of made-up values later.
        if (bits.Overran()) return false;
        if (growing) growing->resize((y + 1) * wide * kBlockSize);
        for (size_t x = 0; x < wide; ++x) {
            const size_t index = y * wide + x;
            const BlockOf<Bits> block = plane + index * kBlockSize;
            Neighbours n;
            if (y > 0) {
                n.above = block - wide * kBlockSize;
                n.hasAbove = true;
                n.aboveCount = counts[index - wide];
            }
            if (x > 0) {
                n.left = block - kBlockSize;
                n.hasLeft = true;
                n.leftCount = counts[index - 1];
            }
            const int count = CodeCount(bits, m, n, Bits::kReading ? 0 : NonzeroAcCount(block));
            if (count < 0) return false;
            counts[index] = static_cast<uint8_t>(count);
            if (!CodeAc(bits, m, n, count, block) || !CodeDc(bits, m, n, weights, block)) {
                return false;
            }
        }
        progress.coded += static_cast<int64_t>(wide);
        if (progress.report && !(*progress.report)(progress.coded, progress.total)) return false;
    }
    return true;
}

// Blocks of a component, or -1 when its dimensions are negative or too large.
int64_t BlockCount(const JpegComponentLayout& c) {
    if (c.blocksWide < 0 || c.blocksHigh < 0) return -1;
    if (c.blocksWide > kMaxJpegBlocks || c.blocksHigh > kMaxJpegBlocks) return -1;
    const int64_t blocks = int64_t{c.blocksWide} * c.blocksHigh;
    return blocks > kMaxJpegBlocks ? -1 : blocks;
}

// The first component has models of its own; the others, coloured alike, share theirs.
size_t ModelKind(size_t component) {
    return component == 0 ? 0 : 1;
}

}  // namespace

bool EncodeJpegCoefficients(const JpegScanLayout& layout,
                            const std::vector<JpegCoefficients>& coefficients,
                            std::vector<uint8_t>& out, const JpegCodingProgress& progress) {
    RangeEncoder coder(out);
    BitWriter bits(coder);
    const std::unique_ptr<ComponentModels[]> models = FreshModels(2);
    PlaneProgress planes{progress ? &progress : nullptr, 0, 0};
    for (const JpegComponentLayout& component : layout.components) {
        planes.total += BlockCount(component);
    }
    for (size_t c = 0; c < layout.components.size(); ++c) {
        if (!CodePlane(bits, models[ModelKind(c)], layout.components[c], coefficients[c].data(),
                       planes)) {
            return false;
        }
        planes.coded += BlockCount(layout.components[c]);
    }
    coder.Finish();
    return true;
}

bool DecodeJpegCoefficients(std::span<const uint8_t> coded, const JpegScanLayout& layout,
                            std::vector<JpegCoefficients>& coefficients) {
    int64_t total = 0;
    for (const JpegComponentLayout& component : layout.components) {
        const int64_t blocks = BlockCount(component);
        if (blocks < 0) return false;
        total += blocks;
        if (total > kMaxJpegBlocks) return false;
    }
    RangeDecoder coder(coded);
    BitReader bits(coder);
    const std::unique_ptr<ComponentModels[]> models = FreshModels(2);
    coefficients.resize(layout.components.size());
    for (size_t c = 0; c < layout.components.size(); ++c) {
        const JpegComponentLayout& component = layout.components[c];
        JpegCoefficients& plane = coefficients[c];
        plane.clear();
        plane.reserve(static_cast<size_t>(BlockCount(component)) * kBlockSize);
        if (!CodePlane(bits, models[ModelKind(c)], component, plane.data(), {}, &plane)) {
            return false;
        }
    }
    return coder.EndedExactly();
}

}  // namespace quillpak
