// Residual bit coding: the mapping, the exact cost, the parameter search and the bit-level codes,
// checked against the code's definition written out bit by bit.
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>
#include <vector>

#include "codec/BlockCodec.h"
#include "tests/codec/TestSignals.h"

namespace {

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

class ResidualCoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        block.payload = payload.data();
        codec.block = &block;
    }

    int64_t BitsUsed() const {
        return codec.byteIndex == 0 && codec.bitPosition == 0
                   ? 0
                   : int64_t{codec.byteIndex} * 8 + codec.bitPosition;
    }

    std::string WrittenBits() const {
        std::string bits;
        for (int64_t i = 0; i < BitsUsed(); ++i) {
            bits += ((payload[static_cast<size_t>(i / 8)] >> (7 - i % 8)) & 1) != 0 ? '1' : '0';
        }
        return bits;
    }

    // Maps the residuals and chooses k as the encoder does.
    int Choose(std::vector<int32_t>& values, std::vector<uint8_t>& lengths, int32_t& cost) {
        lengths.resize(values.size());
        const auto count = static_cast<int32_t>(values.size());
        codec.MapResiduals(count, values.data(), lengths.data());
        return codec.ChooseParameter(count, values.data(), lengths.data(), cost);
    }

    void WriteAll(const std::vector<int32_t>& mapped, const std::vector<uint8_t>& lengths, int k) {
        for (size_t i = 0; i < mapped.size(); ++i) {
            codec.PutCode(static_cast<uint32_t>(mapped[i]), lengths[i], k);
        }
    }

    BlockCodec codec;
    CodedBlock block;
    std::vector<uint8_t> payload = std::vector<uint8_t>(kPayloadCapacity);
};

TEST_F(ResidualCoderTest, MapsResidualsToUnsignedValuesAndTheirLengths) {
    struct Case {
        int32_t residual;
        int32_t mapped;
        uint8_t length;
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
        int32_t value = c.residual;
        uint8_t length = 0xFF;
        codec.MapResiduals(1, &value, &length);
        EXPECT_EQ(value, c.mapped) << "residual " << c.residual;
        EXPECT_EQ(length, c.length) << "residual " << c.residual;
    }
}

TEST_F(ResidualCoderTest, ZeroPlusMinusOneCodeAsB200WithK0) {
    std::vector<int32_t> values = {0, 1, -1};
    std::vector<uint8_t> lengths;
    int32_t cost = 0;
    EXPECT_EQ(Choose(values, lengths, cost), 0);
    EXPECT_EQ(cost, 9);
    EXPECT_EQ(codec.ParameterCost(3, values.data(), lengths.data(), 1), 10);

    WriteAll(values, lengths, 0);
    EXPECT_EQ(WrittenBits(),
              "1"
              "011"
              "00100");
    EXPECT_EQ(codec.byteIndex + 1, 2);
    EXPECT_EQ(payload[0], 0xB2);
    EXPECT_EQ(payload[1], 0x00);
}

TEST_F(ResidualCoderTest, MinusThreeChoosesK3AndCodesAsF0) {
    std::vector<int32_t> values = {-3};
    std::vector<uint8_t> lengths;
    int32_t cost = 0;
    EXPECT_EQ(Choose(values, lengths, cost), 3);
    EXPECT_EQ(cost, 4);
    const int32_t costs[] = {7, 6, 5, 4, 5};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(codec.ParameterCost(1, values.data(), lengths.data(), k), costs[k]) << "k " << k;
    }
    WriteAll(values, lengths, 3);
    EXPECT_EQ(codec.byteIndex + 1, 1);
    EXPECT_EQ(payload[0], 0xF0);
}

TEST_F(ResidualCoderTest, SevenWithK1IsTheSixBits001001) {
    codec.PutCode(7, 3, 1);
    EXPECT_EQ(WrittenBits(), "001001");
}

// Residual 3 (u = 6) costs 5, 6, 5, 4 bits for k = 0 ... 3: k = 3 would be cheaper, but the
// search stops where the cost first fails to fall, and the format depends on that.
TEST_F(ResidualCoderTest, ParameterSearchStopsAtTheFirstNonImprovement) {
    std::vector<int32_t> values = {3};
    std::vector<uint8_t> lengths;
    int32_t cost = 0;
    EXPECT_EQ(Choose(values, lengths, cost), 0);
    EXPECT_EQ(cost, 5);
    EXPECT_EQ(codec.ParameterCost(1, values.data(), lengths.data(), 3), 4);
}

// The search computes every cost from one pass over the block; it must agree with the cost
// taken k by k. Blocks mix magnitudes and favour values whose upper bits are all ones, where a
// code needs one bit more.
TEST_F(ResidualCoderTest, ParameterSearchAgreesWithTheCostOfEveryK) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    for (int round = 0; round < 500; ++round) {
        const int32_t count = 1 + static_cast<int32_t>(random() % kBlockBytes);
        const int magnitude = static_cast<int>(random() % 28);
        std::vector<int32_t> values(static_cast<size_t>(count));
        for (int32_t& value : values) {
            const uint32_t bits = random() & ((uint32_t{1} << magnitude) - 1);
            const uint32_t u = random() % 4 == 0 ? (uint32_t{1} << std::bit_width(bits)) - 1 : bits;
            value = static_cast<int32_t>(u >> 1) * ((u & 1) != 0 ? -1 : 1);
        }
        std::vector<uint8_t> lengths;
        int32_t cost = 0;
        const int k = Choose(values, lengths, cost);

        int expected = 0;
        int32_t expectedCost = codec.ParameterCost(count, values.data(), lengths.data(), 0);
        for (int trial = 1; trial < 32; ++trial) {
            const int32_t trialCost =
                codec.ParameterCost(count, values.data(), lengths.data(), trial);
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

TEST_F(ResidualCoderTest, EveryCodeIsItsDefinitionAndCostsWhatItWrites) {
    for (const int32_t residual : EdgeResiduals()) {
        int32_t u = residual;
        uint8_t length = 0;
        codec.MapResiduals(1, &u, &length);
        for (int k = 0; k < 32; ++k) {
            codec.byteIndex = 0;
            codec.bitPosition = 0;
            codec.PutCode(static_cast<uint32_t>(u), length, k);
            ASSERT_EQ(WrittenBits(), ReferenceCode(static_cast<uint32_t>(u), k))
                << "residual " << residual << " k " << k;
            ASSERT_EQ(BitsUsed(), codec.ParameterCost(1, &u, &length, k))
                << "residual " << residual << " k " << k;
        }
    }
}

TEST_F(ResidualCoderTest, CodesReadBackInSequenceForEveryK) {
    const std::vector<int32_t> residuals = EdgeResiduals();
    for (int k = 0; k < 32; ++k) {
        std::vector<int32_t> mapped = residuals;
        std::vector<uint8_t> lengths(mapped.size());
        const auto count = static_cast<int32_t>(mapped.size());
        codec.MapResiduals(count, mapped.data(), lengths.data());
        codec.byteIndex = 0;
        codec.bitPosition = 0;
        WriteAll(mapped, lengths, k);
        const int64_t written = BitsUsed();
        ASSERT_EQ(written, codec.ParameterCost(count, mapped.data(), lengths.data(), k));

        codec.StartReading(static_cast<int32_t>((written + 7) / 8));
        for (const int32_t residual : residuals) {
            ASSERT_EQ(codec.GetResidual(k), residual) << "k " << k;
        }
        EXPECT_EQ(BitsUsed(), written) << "k " << k;
        EXPECT_FALSE(codec.Overran());
    }
}

TEST_F(ResidualCoderTest, BitsCrossByteBoundariesMostSignificantFirst) {
    codec.PutBits(0b101, 3);
    codec.PutBits(0x1FFFF, 17);    // crosses two boundaries
    codec.PutBits(0xFFFFFFF0, 4);  // only the low four bits count
    EXPECT_EQ(WrittenBits(),
              "101"
              "11111111111111111"
              "0000");
    EXPECT_EQ(codec.byteIndex, 2);
    EXPECT_EQ(codec.bitPosition, 8);  // the full byte is not left until a bit needs the next one
    codec.PutBits(1, 1);
    EXPECT_EQ(codec.byteIndex, 3);
    EXPECT_EQ(payload[3], 0x80);

    codec.StartReading(4);
    EXPECT_EQ(codec.GetBits(3), 0b101u);
    EXPECT_EQ(codec.GetBits(17), 0x1FFFFu);
    EXPECT_EQ(codec.GetBits(5), 0b00001u);
    EXPECT_FALSE(codec.Overran());
}

TEST_F(ResidualCoderTest, ReadingPastTheReadableBytesYieldsZerosAndIsNoted) {
    payload[0] = 0xFF;
    payload[1] = 0xFF;  // present in memory but not readable
    codec.StartReading(1);
    EXPECT_EQ(codec.GetBits(8), 0xFFu);
    EXPECT_FALSE(codec.Overran());
    EXPECT_EQ(codec.GetBits(4), 0u);
    EXPECT_TRUE(codec.Overran());
}

TEST_F(ResidualCoderTest, PrefixLongerThanAnyLegalCodeIsDamage) {
    // 31 zeros then a 1: the longest legal prefix (q of 32 bits), k = 0.
    codec.PutBits(0, 31);
    codec.PutBits(1, 1);
    codec.PutBits(0x7FFFFFFF, 31);
    codec.StartReading(8);
    EXPECT_EQ(codec.GetResidual(0), 0x7FFFFFFF);  // u = 2^32 - 2
    EXPECT_FALSE(codec.Overran());

    // 32 zeros: no legal code starts like that.
    std::fill(payload.begin(), payload.end(), 0);
    payload[4] = 0xFF;
    codec.StartReading(kPayloadCapacity);
    codec.GetResidual(0);
    EXPECT_TRUE(codec.Overran());
}

}  // namespace
