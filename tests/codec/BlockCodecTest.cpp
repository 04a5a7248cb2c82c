// The block encoder and decoder: sample layouts, the order choice, zero-residual blocks, the
// history carried between blocks, byte-exact round trips, and damaged payloads.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "codec/BlockCodec.h"
#include "tests/codec/TestSignals.h"

namespace quillpak {

namespace {

// What a block record keeps of a coded block.
struct Coded {
    uint8_t header = 0;
    uint8_t format = 0;
    int32_t sampleCount = 0;
    std::vector<uint8_t> payload;
};

class BlockCodecTest : public ::testing::Test {
protected:
    void SetUp() override {
        encoder.Reset();
        decoder.Reset();
    }

    // Encodes `bytes` as one block, after checking that Estimate predicts the same length and
    // leaves the same history.
    Coded Encode(uint8_t format, const std::vector<uint8_t>& bytes) {
        CodedBlock block;
        block.format = format;
        block.sampleCount = static_cast<int32_t>(bytes.size()) / BytesPerSample(format);
        const EncoderHistory before = encoder.SaveHistory();
        encoder.Estimate(block, bytes.data());
        const int32_t estimate = block.codedLength;
        const EncoderHistory estimated = encoder.SaveHistory();
        encoder.RestoreHistory(before);

        std::vector<uint8_t> buffer(kPayloadCapacity);
        block.payload = buffer.data();
        encoder.Encode(block, bytes.data());
        EXPECT_EQ(block.codedLength, estimate);
        const EncoderHistory encoded = encoder.SaveHistory();
        EXPECT_EQ(encoded.lastSample, estimated.lastSample);
        EXPECT_EQ(encoded.lastDelta1, estimated.lastDelta1);
        EXPECT_EQ(encoded.lastDelta2, estimated.lastDelta2);
        buffer.resize(static_cast<size_t>(block.codedLength));
        return {block.header, block.format, block.sampleCount, buffer};
    }

    // Decodes from an exactly sized copy of `payload`, so a read past it trips the sanitizer.
    // Checks that the decoder consumed the whole payload and no more.
    std::vector<uint8_t> Decode(const Coded& coded, const std::vector<uint8_t>& payload) {
        std::vector<uint8_t> readable = payload;
        CodedBlock block;
        block.header = coded.header;
        block.format = coded.format;
        block.sampleCount = coded.sampleCount;
        block.payload = readable.data();
        std::vector<uint8_t> out(
            static_cast<size_t>(coded.sampleCount * BytesPerSample(coded.format)));
        EXPECT_TRUE(decoder.Decode(block, static_cast<int32_t>(readable.size()), out.data()));
        EXPECT_EQ(block.codedLength, static_cast<int32_t>(coded.payload.size()));
        return out;
    }

    std::vector<uint8_t> Decode(const Coded& coded) { return Decode(coded, coded.payload); }

    // EstimateBelow with limits around the exact length of one block.
    void ExpectEstimateBelowAgrees(uint8_t format, int32_t count, const uint8_t* bytes) {
        CodedBlock block;
        block.format = format;
        block.sampleCount = count;
        encoder.Reset();
        encoder.Estimate(block, bytes);
        const int32_t exact = block.codedLength;
        for (const int32_t limit : {1, exact - 40, exact - 1, exact, exact + 1, exact + 40}) {
            if (limit < 1) continue;
            encoder.Reset();
            encoder.EstimateBelow(block, bytes, limit);
            if (exact < limit) {
                EXPECT_EQ(block.codedLength, exact) << "limit " << limit;
            } else {
                EXPECT_GE(block.codedLength, limit) << "limit " << limit;
            }
        }
    }

    BlockCodec encoder;
    BlockCodec decoder;
};

TEST_F(BlockCodecTest, FirstFourBytesRampCodesAsHeader40PayloadBC) {
    const std::vector<uint8_t> bytes = {0x00, 0x01, 0x02, 0x03};
    const Coded coded = Encode(Format8, bytes);
    EXPECT_EQ(coded.header, 0x40);  // order 2, k = 0
    EXPECT_EQ(coded.payload, std::vector<uint8_t>{0xBC});
    EXPECT_EQ(Decode(coded), bytes);
}

// Blocks whose chosen order predicts every sample exactly: header only, no payload.
TEST_F(BlockCodecTest, ExactlyPredictedBlocksAreHeaderOnly) {
    struct Case {
        const char* name;
        std::vector<int32_t> before;  // earlier 8-bit blocks of the member
        std::vector<int32_t> block;
        uint8_t header;
    };
    const std::vector<Case> cases = {
        {"silence at the start", {}, std::vector<int32_t>(1536, 0), 0x80},
        {"repeats the last sample", {1, 3, 5, 5, 5}, std::vector<int32_t>(1536, 5), 0xA0},
        {"continues a ramp", {-20, -17, -14}, {-11, -8, -5, -2, 1, 4, 7, 10}, 0xC0},
        {"continues a parabola", {0, 1, 4, 9, 16, 25}, {36, 49, 64, 81, 100, 121}, 0xE0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const std::vector<uint8_t> before = PackSamples(Format8, c.before);
        const std::vector<uint8_t> bytes = PackSamples(Format8, c.block);
        Coded first;
        if (!before.empty()) {
            first = Encode(Format8, before);
        }
        const Coded coded = Encode(Format8, bytes);
        EXPECT_EQ(coded.header, c.header);
        EXPECT_TRUE(coded.payload.empty());
        if (!before.empty()) {
            EXPECT_EQ(Decode(first), before);
        }
        EXPECT_EQ(Decode(coded), bytes);
    }
}

TEST_F(BlockCodecTest, SamplesReadSignedExceptTwentyFourBitAndWriteBackTheirBytes) {
    struct Case {
        uint8_t format;
        std::vector<uint8_t> bytes;
        int32_t value;
    };
    const Case cases[] = {
        {Format8, {0x80}, -128},
        {Format8, {0x7F}, 127},
        {Format16BE, {0xFF, 0xFE}, -2},
        {Format16LE, {0xFF, 0xFE}, -257},
        {Format16LE, {0x00, 0x80}, -32768},
        {Format24, {0xFF, 0xFF, 0xFF}, 16777215},
        {Format24, {0x00, 0x00, 0x80}, 8388608},
        // Bit 2 counts for 16-bit samples only.
        {Format24 | 4, {0x01, 0x02, 0x03}, 0x030201},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << int{c.format} << " value " << c.value);
        SetUp();
        const Coded coded = Encode(c.format, c.bytes);
        EXPECT_EQ(encoder.SaveHistory().lastSample, c.value);
        EXPECT_EQ(Decode(coded), c.bytes);
    }
}

TEST_F(BlockCodecTest, EqualSumsKeepTheLowerOrder) {
    struct Case {
        std::vector<int32_t> samples;  // first block of a member, 8-bit
        int order;                     // sums S0 .. S3 in the comment
    };
    const Case cases[] = {
        {{0, -4}, 0},       // 4 4 4 4
        {{-4, -2}, 0},      // 6 6 10 14
        {{-1, 0, 3}, 0},    // 4 5 5 4
        {{-2, -3}, 1},      // 5 3 3 5
        {{-1, -3, -4}, 2},  // 8 4 3 3
        {{0, 1, 2, 3}, 2},  // 6 3 1 2
    };
    for (const Case& c : cases) {
        SetUp();
        const Coded coded = Encode(Format8, PackSamples(Format8, c.samples));
        EXPECT_EQ(coded.header >> 5, c.order) << testing::PrintToString(c.samples);
    }
}

TEST_F(BlockCodecTest, EveryLayoutAndSignalRoundTripsBlockByBlock) {
    const uint8_t formats[] = {Format8, Format16LE, Format16BE, Format24};
    const Signal signals[] = {Signal::Silence, Signal::FullScaleAlternation, Signal::Ramp,
                              Signal::Sine, Signal::Noise};
    const uint32_t seed = TestSeed();
    std::set<int> orders;
    std::set<bool> zeroResidual;
    for (const uint8_t format : formats) {
        for (const Signal signal : signals) {
            SCOPED_TRACE(testing::Message() << "format " << int{format} << ", "
                                            << SignalName(signal) << ", seed " << seed);
            SetUp();
            // Three full blocks and a short one, one member.
            const int32_t perBlock = kBlockBytes / BytesPerSample(format);
            const std::vector<uint8_t> bytes =
                PackSamples(format, MakeSignal(signal, format, 3 * perBlock + 77, seed));
            const auto blockBytes = static_cast<size_t>(kBlockBytes);
            for (size_t at = 0; at < bytes.size(); at += blockBytes) {
                const std::vector<uint8_t> part(
                    bytes.begin() + static_cast<ptrdiff_t>(at),
                    bytes.begin() +
                        static_cast<ptrdiff_t>(std::min(at + blockBytes, bytes.size())));
                const Coded coded = Encode(format, part);
                orders.insert(coded.header >> 5 & 3);
                zeroResidual.insert((coded.header & kZeroResidualBit) != 0);
                // Whatever follows the payload is left alone.
                std::vector<uint8_t> followed = coded.payload;
                followed.insert(followed.end(), {0x00, 0xFF, 0x5A});
                ASSERT_EQ(Decode(coded, followed), part) << "block at " << at;
            }
        }
    }
    EXPECT_EQ(orders, (std::set<int>{0, 1, 2, 3})) << "the table should reach every predictor";
    EXPECT_EQ(zeroResidual, (std::set<bool>{false, true}));
}

// The format search asks for a candidate's length only below the best so far: EstimateBelow must
// give the exact length whenever it is below the limit, and never a length below the limit
// otherwise, or a candidate could win or lose wrongly. Limits around the exact length, for every
// layout read over sample data of each width and over noise.
TEST_F(BlockCodecTest, EstimateBelowIsExactUnderItsLimitAndNeverUnderstatesAboveIt) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const std::vector<std::vector<uint8_t>> inputs = {
        Audio16(800, false, 6, seed),
        Audio16(800, true, 2, seed + 1),
        Audio24(600, 10, seed + 2),
        PackSamples(Format8, MakeSignal(Signal::Sine, Format8, 1600, seed + 3)),
        RandomBytes(1600, seed + 4),
    };
    const uint8_t formats[] = {Format8, Format16LE, Format16BE, Format24};
    for (size_t input = 0; input < inputs.size(); ++input) {
        for (const uint8_t format : formats) {
            // Short blocks too: with few values the bound is often the exact length.
            for (const int32_t count : {7, 60, kBlockBytes / BytesPerSample(format)}) {
                SCOPED_TRACE(testing::Message() << "input " << input << ", format " << int{format}
                                                << ", " << count << " samples");
                ExpectEstimateBelowAgrees(format, count, inputs[input].data());
            }
        }
    }
}

TEST_F(BlockCodecTest, HistoryRunsOnAcrossFormats) {
    // One ramp 10, 11, 12, ... cut into blocks of four formats: after the first block every
    // block continues the slope exactly.
    const uint8_t formats[] = {Format8, Format16LE, Format16BE, Format24, Format8};
    int32_t next = 10;
    std::vector<Coded> coded;
    std::vector<std::vector<uint8_t>> blocks;
    for (const uint8_t format : formats) {
        std::vector<int32_t> values(8);
        for (int32_t& value : values) {
            value = next++;
        }
        blocks.push_back(PackSamples(format, values));
        coded.push_back(Encode(format, blocks.back()));
    }
    for (size_t i = 0; i < coded.size(); ++i) {
        if (i > 0) {
            EXPECT_EQ(coded[i].header, 0xC0) << "block " << i;
        }
        EXPECT_EQ(Decode(coded[i]), blocks[i]) << "block " << i;
    }
}

TEST_F(BlockCodecTest, DecodingWithAnotherMembersHistoryDoesNotRestoreTheBytes) {
    const uint32_t seed = TestSeed();
    const std::vector<uint8_t> first = Audio16(768, false, 4, seed);
    const std::vector<uint8_t> second = Audio16(768, false, 4, seed + 1);
    const Coded firstCoded = Encode(Format16LE, first);
    encoder.Reset();
    const Coded secondCoded = Encode(Format16LE, second);

    EXPECT_EQ(Decode(firstCoded), first);
    // No Reset: the decoder still holds the first member's last samples.
    CodedBlock block{secondCoded.header, secondCoded.format, secondCoded.sampleCount, 0,
                     const_cast<uint8_t*>(secondCoded.payload.data())};
    std::vector<uint8_t> out(second.size());
    const auto readable = static_cast<int32_t>(secondCoded.payload.size());
    ASSERT_TRUE(decoder.Decode(block, readable, out.data()));
    EXPECT_NE(out, second);

    decoder.Reset();
    EXPECT_EQ(Decode(secondCoded), second);
}

// Damaged payloads, built by hand or cut short: Decode must say so and stay inside the bytes.
TEST_F(BlockCodecTest, DamagedPayloadsAreRefused) {
    const Coded noise = Encode(Format16LE, RandomBytes(1536, 7));
    std::vector<uint8_t> cut = noise.payload;
    cut.pop_back();
    struct Case {
        const char* name;
        Coded block;
        std::vector<uint8_t> payload;
    };
    const std::vector<Case> cases = {
        // Order 0, k = 0, four 8-bit samples: the first code's prefix runs off the only byte.
        {"prefix runs past the payload", {0x00, Format8, 4, {}}, {0x00}},
        // 40 zeros before the first 1: longer than any legal code.
        {"prefix too long", {0x00, Format8, 4, {}}, {0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}},
        {"payload one byte short", noise, cut},
        {"no payload at all", noise, {}},
        {"size code 3 is never written", {0x80, 0x03, 4, {}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        decoder.Reset();
        std::vector<uint8_t> payload = c.payload;
        CodedBlock block{c.block.header, c.block.format, c.block.sampleCount, 0, payload.data()};
        std::vector<uint8_t> out(static_cast<size_t>(4 * c.block.sampleCount));
        EXPECT_FALSE(decoder.Decode(block, static_cast<int32_t>(payload.size()), out.data()));
    }
}

// Payload and output each end at a guard page, so a read or write past either faults.
TEST_F(BlockCodecTest, RandomPayloadsNeverReadOrWriteOutOfBounds) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    for (int round = 0; round < 3000; ++round) {
        const auto header = static_cast<uint8_t>(random());
        const auto format = static_cast<uint8_t>(random() % 3 | (random() & 4));
        const int32_t count = static_cast<int32_t>(random() % 1537) / BytesPerSample(format);
        std::vector<uint8_t> noise = RandomBytes(random() % 200, random());
        // Mostly-zero payloads make long prefixes.
        if (round % 3 == 0) {
            std::fill(noise.begin(), noise.begin() + static_cast<ptrdiff_t>(noise.size() / 2), 0);
        }
        GuardedBytes payload(noise);
        GuardedBytes out(static_cast<size_t>(count * BytesPerSample(format)));
        CodedBlock block{header, format, count, 0, payload.data()};
        const auto readable = static_cast<int32_t>(payload.size());
        if (decoder.Decode(block, readable, out.data())) {
            ASSERT_LE(block.codedLength, readable);
        }
    }
}

}  // namespace

}  // namespace quillpak
