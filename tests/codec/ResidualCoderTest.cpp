// Residual bit coding: the mapping, the parameter search and its costs, and the codes the
// encoder's writer puts down and the decoder's loop reads back, each checked against the code's
// definition written out bit by bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "codec/BlockCodec.h"
#include "codec/ResidualCode.h"
#include "tests/codec/TestSignals.h"

namespace quillpak {

namespace {

using residual_code::BitReader;
using residual_code::FastBitWriter;
using residual_code::LengthCounts;
using residual_code::MapResidual;

// Filler that shows which bytes a writer left alone.
constexpr uint8_t kUntouched = 0xA5;

// The code of u with parameter k as a bit string, straight from its definition: q = (u >> k) + 1
// in m bits after m - 1 zeros, then the k low bits of u.
std::string ReferenceCode(uint32_t u, int k) {
    const uint64_t q = (uint64_t{u} >> k) + 1;
    int m = 0;
    while ((q >> m) != 0) {
        ++m;
    }
    std::string bits(static_cast<size_t>(m - 1), '0');
    for (int i = m - 1; i >= 0; --i) {
        bits += ((q >> i) & 1) != 0 ? '1' : '0';
    }
    for (int i = k - 1; i >= 0; --i) {
        bits += ((u >> i) & 1) != 0 ? '1' : '0';
    }
    return bits;
}

std::string ReferenceCodes(const std::vector<int32_t>& residuals, int k) {
    std::string bits;
    for (const int32_t residual : residuals) {
        bits += ReferenceCode(MapResidual(residual), k);
    }
    return bits;
}

// A bit string as the bytes that hold it, the last one padded with zeros.
std::vector<uint8_t> Packed(const std::string& bits) {
    std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] == '1') {
            bytes[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        }
    }
    return bytes;
}

// The encoder's parameter search over the residuals, as Encode runs it: counts, then the k.
int Choose(const std::vector<int32_t>& residuals, int32_t& cost) {
    LengthCounts counts;
    for (const int32_t residual : residuals) {
        counts.Add(MapResidual(residual));
    }
    return residual_code::ChooseFromCounts(counts, static_cast<int32_t>(residuals.size()), cost);
}

// Writes the residuals' codes with the encoder's writer into a filled buffer; the bytes it
// touched come back, and `spill` tells whether it wrote past the bytes the codes need.
std::vector<uint8_t> Written(const std::vector<int32_t>& residuals, int k, bool& spill) {
    const size_t needed = (ReferenceCodes(residuals, k).size() + 7) / 8;
    std::vector<uint8_t> buffer(needed + 16, kUntouched);
    FastBitWriter writer(buffer.data());
    for (const int32_t residual : residuals) {
        writer.PutCode(MapResidual(residual), k);
    }
    writer.Finish();
    spill = std::any_of(buffer.begin() + static_cast<std::ptrdiff_t>(needed), buffer.end(),
                        [](uint8_t byte) { return byte != kUntouched; });
    buffer.resize(needed);
    return buffer;
}

// Reads `count` residuals back with the decoder's loop from exactly the bytes given.
std::vector<int32_t> ReadBack(const std::vector<uint8_t>& bytes, size_t count, int k,
                              BitReader& reader) {
    std::vector<int32_t> residuals;
    reader = BitReader(bytes.data(), static_cast<int32_t>(bytes.size()), 0);
    reader.ForEachResidual(static_cast<int32_t>(count), k,
                           [&](int32_t residual) { residuals.push_back(residual); });
    return residuals;
}

TEST(ResidualCoderTest, MapsResidualsToUnsignedValuesAndTheirLengths) {
    struct Case {
        int32_t residual;
        uint32_t mapped;
        int length;
    };
    const Case cases[] = {
        {0, 0, 0},
        {1, 2, 2},
        {-1, 3, 2},
        {2, 4, 3},
        {-2, 5, 3},
        {-3, 7, 3},
        {127, 254, 8},
        {-128, 257, 9},
        {1 << 26, 1 << 27, 28},
        {-(1 << 26), (1 << 27) + 1, 28},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MapResidual(c.residual), c.mapped) << "residual " << c.residual;
        EXPECT_EQ(LengthCounts::BitWidth(c.mapped), c.length) << "residual " << c.residual;
    }
}

// Worked examples: the k the search picks and its cost, and the bytes the codes become at a
// given k.
TEST(ResidualCoderTest, WorkedExamples) {
    struct Case {
        const char* name;
        std::vector<int32_t> residuals;
        int chosenK;
        int32_t chosenCost;
        int k;
        std::string bits;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"0, +1, -1",
         {0, 1, -1},
         0,
         9,
         0,
         "1"
         "011"
         "00100",
         {0xB2, 0x00}},
        {"-3 at its own k",
         {-3},
         3,
         4,
         3,
         "1"
         "111",
         {0xF0}},
        {"-3 (u = 7) at k = 1",
         {-3},
         3,
         4,
         1,
         "001"
         "001",
         {0x24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t cost = 0;
        EXPECT_EQ(Choose(c.residuals, cost), c.chosenK);
        EXPECT_EQ(cost, c.chosenCost);
        EXPECT_EQ(ReferenceCodes(c.residuals, c.k), c.bits);
        bool spill = true;
        EXPECT_EQ(Written(c.residuals, c.k, spill), c.bytes);
        EXPECT_FALSE(spill);
    }
}

// Residual 3 (u = 6) costs 5, 6, 5, 4 bits for k = 0 ... 3: k = 3 would be cheaper, but the
// search stops where the cost first fails to fall, and the format depends on that.
TEST(ResidualCoderTest, ParameterSearchStopsAtTheFirstNonImprovement) {
    const std::vector<int32_t> residuals = {3};
    int32_t cost = 0;
    EXPECT_EQ(Choose(residuals, cost), 0);
    EXPECT_EQ(cost, 5);
    EXPECT_EQ(ReferenceCodes(residuals, 3).size(), 4u);
}

// The search computes every cost from one pass of counts; it must pick the k that walking the
// costs of the written codes k by k picks. Blocks mix magnitudes and favour values whose upper
// bits are all ones, where a code needs one bit more.
TEST(ResidualCoderTest, ParameterSearchAgreesWithTheCostOfEveryK) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    for (int round = 0; round < 300; ++round) {
        const int32_t count = 1 + static_cast<int32_t>(random() % kBlockBytes);
        const int magnitude = static_cast<int>(random() % 28);
        std::vector<int32_t> residuals(static_cast<size_t>(count));
        for (int32_t& residual : residuals) {
            const uint32_t bits = random() & ((uint32_t{1} << magnitude) - 1);
            const uint32_t u = random() % 4 == 0 ? (uint32_t{1} << std::bit_width(bits)) - 1 : bits;
            residual = static_cast<int32_t>(u >> 1) * ((u & 1) != 0 ? -1 : 1);
        }
        int32_t cost = 0;
        const int k = Choose(residuals, cost);

        int expected = 0;
        auto expectedCost = static_cast<int32_t>(ReferenceCodes(residuals, 0).size());
        for (int trial = 1; trial < 32; ++trial) {
            const auto trialCost = static_cast<int32_t>(ReferenceCodes(residuals, trial).size());
            if (trialCost >= expectedCost) {
                break;
            }
            expected = trial;
            expectedCost = trialCost;
        }
        ASSERT_EQ(k, expected) << "round " << round;
        ASSERT_EQ(cost, expectedCost) << "round " << round;
    }
}

// Values around every power of two, where the gamma prefix changes length, up to the largest
// residual a 24-bit order-3 prediction can produce.
std::vector<int32_t> EdgeResiduals() {
    std::vector<int32_t> residuals = {0, 1, -1, 2, -2, 3, -3};
    for (int j = 2; j <= 27; ++j) {
        for (const int32_t r : {(1 << j) - 1, 1 << j, (1 << j) + 1}) {
            residuals.push_back(r);
            residuals.push_back(-r);
        }
    }
    return residuals;
}

TEST(ResidualCoderTest, EveryCodeIsItsDefinition) {
    for (const int32_t residual : EdgeResiduals()) {
        for (int k = 0; k < 32; ++k) {
            bool spill = true;
            ASSERT_EQ(Written({residual}, k, spill), Packed(ReferenceCodes({residual}, k)))
                << "residual " << residual << " k " << k;
            ASSERT_FALSE(spill) << "residual " << residual << " k " << k;
        }
    }
}

// The decoder's loop reads words while eight bytes remain and single codes near the end: the
// stream ends exactly where the written bytes do.
TEST(ResidualCoderTest, CodesReadBackInSequenceForEveryK) {
    const std::vector<int32_t> residuals = EdgeResiduals();
    for (int k = 0; k < 32; ++k) {
        const auto bits = static_cast<int64_t>(ReferenceCodes(residuals, k).size());
        bool spill = true;
        const std::vector<uint8_t> bytes = Written(residuals, k, spill);
        BitReader reader(nullptr, 0, 0);
        ASSERT_EQ(ReadBack(bytes, residuals.size(), k, reader), residuals) << "k " << k;
        EXPECT_EQ(reader.position, bits) << "k " << k;
        EXPECT_FALSE(reader.Overran()) << "k " << k;
    }
}

TEST(ResidualCoderTest, BitsCrossByteBoundariesMostSignificantFirst) {
    std::vector<uint8_t> bytes(4 + 16, kUntouched);
    FastBitWriter writer(bytes.data());
    writer.Put(0b101, 3);
    writer.Put(0x1FFFF, 17);  // crosses two boundaries
    writer.Put(0, 4);
    writer.Put(1, 1);
    writer.Finish();
    EXPECT_EQ(Packed("101"
                     "11111111111111111"
                     "0000"
                     "1"),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4));
    EXPECT_EQ(bytes[4], kUntouched);

    BitReader reader(bytes.data(), 4, 0);
    EXPECT_EQ(reader.Get(3), 0b101u);
    EXPECT_EQ(reader.Get(17), 0x1FFFFu);
    EXPECT_EQ(reader.Get(5), 0b00001u);
    EXPECT_FALSE(reader.Overran());
}

TEST(ResidualCoderTest, ReadingPastTheReadableBytesYieldsZerosAndIsNoted) {
    const uint8_t bytes[2] = {0xFF, 0xFF};  // the second is in memory but not readable
    BitReader reader(bytes, 1, 0);
    EXPECT_EQ(reader.Get(8), 0xFFu);
    EXPECT_FALSE(reader.Overran());
    EXPECT_EQ(reader.Get(4), 0u);
    EXPECT_TRUE(reader.Overran());
}

TEST(ResidualCoderTest, PrefixLongerThanAnyLegalCodeIsDamage) {
    // 31 zeros then a 1: the longest legal prefix (q of 32 bits), k = 0.
    std::vector<uint8_t> longest(8 + 16, 0);
    FastBitWriter writer(longest.data());
    writer.Put(0, 31);
    writer.Put(1, 1);
    writer.Put(0x7FFFFFFF, 31);
    writer.Finish();
    longest.resize(8);
    BitReader reader(nullptr, 0, 0);
    EXPECT_EQ(ReadBack(longest, 1, 0, reader), std::vector<int32_t>{0x7FFFFFFF});  // 2^32 - 2
    EXPECT_FALSE(reader.Overran());

    // 32 zeros: no legal code starts like that.
    std::vector<uint8_t> tooLong(kPayloadCapacity, 0);
    tooLong[4] = 0xFF;
    ReadBack(tooLong, 1, 0, reader);
    EXPECT_TRUE(reader.Overran());
}

}  // namespace

}  // namespace quillpak
