// Whole members through the writer's and reader's block steps: byte-exact round trips in both
// modes, the record layout, and damaged or truncated record streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <span>
#include <vector>

#include "codec/FormatSearch.h"
#include "tests/codec/TestSignals.h"

namespace quillpak {

namespace {

enum class Content { RandomBytes, Silence, Sine8, Audio16LE, Audio16BE, Audio24, NoisyAudio16 };

const char* ContentName(Content content) {
    switch (content) {
        case Content::RandomBytes:
            return "random bytes";
        case Content::Silence:
            return "silence";
        case Content::Sine8:
            return "8-bit sine";
        case Content::Audio16LE:
            return "16-bit audio, low byte first";
        case Content::Audio16BE:
            return "16-bit audio, high byte first";
        case Content::Audio24:
            return "24-bit audio";
        case Content::NoisyAudio16:
            return "16-bit sines under loud noise";
    }
    return "?";
}

std::vector<uint8_t> MakeMember(Content content, size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes;
    switch (content) {
        case Content::RandomBytes:
            bytes = RandomBytes(size, seed);
            break;
        case Content::Silence:
            bytes.assign(size, 0);
            break;
        case Content::Sine8:
            bytes = PackSamples(
                Format8, MakeSignal(Signal::Sine, Format8, static_cast<int32_t>(size), seed));
            break;
        case Content::Audio16LE:
            bytes = Audio16(size / 2 + 1, false, 4, seed);
            break;
        case Content::Audio16BE:
            bytes = Audio16(size / 2 + 1, true, 4, seed);
            break;
        case Content::Audio24:
            bytes = Audio24(size / 3 + 1, 8, seed);
            break;
        case Content::NoisyAudio16:
            bytes = Audio16(size / 2 + 1, false, 12, seed);
            break;
    }
    bytes.resize(size);
    return bytes;
}

void ExpectRoundTrip(const std::vector<uint8_t>& bytes, bool maximum) {
    const std::vector<uint8_t> records = EncodeMember(bytes, maximum);
    std::vector<uint8_t> restored;
    ASSERT_TRUE(DecodeMember(records, static_cast<int32_t>(bytes.size()), restored));
    ASSERT_TRUE(restored == bytes);
}

TEST(MemberCodingTest, FourBytesAreTheRecord4000BC) {
    const std::vector<uint8_t> bytes = {0x00, 0x01, 0x02, 0x03};
    EXPECT_EQ(EncodeMember(bytes, true), (std::vector<uint8_t>{0x40, 0x00, 0xBC}));
}

TEST(MemberCodingTest, EmptyMemberIsOneBlockOfNoSamples) {
    const std::vector<uint8_t> records = EncodeMember({}, false);
    EXPECT_EQ(records, (std::vector<uint8_t>{0x80, 0x00}));
    std::vector<uint8_t> restored(3, 0xEE);
    EXPECT_TRUE(DecodeMember(records, 0, restored));
    EXPECT_TRUE(restored.empty());
}

TEST(MemberCodingTest, EveryContentAndLengthRoundTripsInBothModes) {
    const Content contents[] = {Content::RandomBytes, Content::Silence,   Content::Sine8,
                                Content::Audio16LE,   Content::Audio16BE, Content::Audio24,
                                Content::NoisyAudio16};
    // Around the window: none, one, one short, exact, one over (a raw byte becomes possible),
    // two windows and one over; then enough for the buffer to be refilled once.
    const size_t lengths[] = {0, 1, 1535, 1536, 1537, 3073, 600001};
    const uint32_t seed = TestSeed();
    for (const Content content : contents) {
        for (const size_t length : lengths) {
            SCOPED_TRACE(testing::Message()
                         << ContentName(content) << ", " << length << " bytes, seed " << seed);
            const std::vector<uint8_t> bytes = MakeMember(content, length, seed);
            const std::vector<uint8_t> records = EncodeMember(bytes, true);
            // The fast mode starts after a thousand windows: shorter members code the same.
            EXPECT_TRUE(EncodeMember(bytes, false) == records);
            std::vector<uint8_t> restored;
            ASSERT_TRUE(DecodeMember(records, static_cast<int32_t>(length), restored));
            ASSERT_TRUE(restored == bytes);
        }
    }
}

TEST(MemberCodingTest, MembersOfSeveralMegabytesRoundTripInBothModes) {
    const uint32_t seed = TestSeed();
    struct Case {
        Content content;
        size_t size;
    };
    const Case cases[] = {
        {Content::Audio16LE, 3'000'000},
        {Content::RandomBytes, 2'500'001},
        {Content::Audio24, 3'000'002},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = MakeMember(c.content, c.size, seed);
        for (const bool maximum : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << ContentName(c.content) << (maximum ? ", maximum" : ", fast")
                         << ", seed " << seed);
            ExpectRoundTrip(bytes, maximum);
        }
    }
}

TEST(MemberCodingTest, SampleDataCodesSmallerAndRandomBytesGrowLittle) {
    const uint32_t seed = TestSeed();
    struct Case {
        Content content;
        double most;  // largest acceptable coded size / member size
    };
    const Case cases[] = {
        {Content::Audio16LE, 0.6}, {Content::Audio16BE, 0.6},   {Content::Audio24, 0.7},
        {Content::Silence, 0.01},  {Content::RandomBytes, 1.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << ContentName(c.content) << ", seed " << seed);
        const size_t size = 300'000;
        const std::vector<uint8_t> records = EncodeMember(MakeMember(c.content, size, seed), true);
        EXPECT_LT(static_cast<double>(records.size()), c.most * size);
    }
}

// A member with a raw byte, whole windows and a short tail, as the reader sees it cut short
// anywhere: every cut must be refused, reading only the bytes that are there.
TEST(MemberCodingTest, TruncatedOrOverlongRecordStreamsAreRefused) {
    std::vector<uint8_t> bytes = MakeMember(Content::Audio16LE, 6000, 21);
    bytes.insert(bytes.begin(), 0x42);
    const std::vector<uint8_t> records = EncodeMember(bytes, true);
    const auto size = static_cast<int32_t>(bytes.size());
    for (size_t cut = 0; cut < records.size(); ++cut) {
        const std::vector<uint8_t> truncated(records.begin(),
                                             records.begin() + static_cast<ptrdiff_t>(cut));
        std::vector<uint8_t> restored;
        ASSERT_FALSE(DecodeMember(truncated, size, restored)) << "cut at " << cut;
    }
    std::vector<uint8_t> overlong = records;
    overlong.push_back(0x80);
    std::vector<uint8_t> restored;
    EXPECT_FALSE(DecodeMember(overlong, size, restored));
    EXPECT_TRUE(DecodeMember(records, size, restored));
}

TEST(MemberCodingTest, BlockRecordsAreCheckedAgainstTheBytesAndTheMember) {
    struct Case {
        const char* name;
        std::vector<uint8_t> record;  // exactly the bytes available
        int64_t remaining;
        bool ok;
        int32_t recordLength;
        std::vector<uint8_t> output;  // ok cases: the restored bytes
    };
    const std::vector<Case> cases = {
        {"order 2, k = 0, 8-bit, payload BC", {0x40, 0x00, 0xBC}, 4, true, 3, {0, 1, 2, 3}},
        {"nothing there", {}, 4, false, 0, {}},
        {"header without format", {0x80}, 4, false, 0, {}},
        {"raw byte announced but missing", {0x80, 0x08}, 4, false, 0, {}},
        {"raw byte beyond the member", {0x80, 0x08, 0x11}, 0, false, 0, {}},
        {"sample size code 3", {0x80, 0x03}, 4, false, 0, {}},
        {"codes run past the bytes", {0x00, 0x00, 0x00}, 4, false, 0, {}},
        // A short block that is not 8-bit: decoded as samples, only the member's bytes kept.
        {"short 16-bit tail", {0xA0, 0x01}, 5, true, 2, {0, 0, 0, 0, 0}},
        {"raw byte, short 24-bit tail", {0x80, 0x0A, 0x33}, 3, true, 3, {0x33, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlockCodec codec;
        codec.Reset();
        std::vector<uint8_t> record = c.record;
        std::vector<uint8_t> area(kDecodeAreaBytes);
        DecodedBlock decoded;
        const bool ok = DecodeBlockRecord(codec, record.data(), static_cast<int32_t>(record.size()),
                                          c.remaining, area.data(), decoded);
        ASSERT_EQ(ok, c.ok);
        if (ok) {
            EXPECT_EQ(decoded.recordLength, c.recordLength);
            ASSERT_EQ(decoded.outputLength, static_cast<int32_t>(c.output.size()));
            EXPECT_TRUE(std::equal(c.output.begin(), c.output.end(), area.begin()));
        }
    }
}

// The largest area a damaged record can claim: three raw bytes and a 24-bit block one byte
// short of a window.
TEST(MemberCodingTest, LargestDamagedShortBlockStaysInsideTheDecodeArea) {
    std::vector<uint8_t> record = {0xA0, 0x1A, 1, 2, 3};
    std::vector<uint8_t> area(kDecodeAreaBytes);
    BlockCodec codec;
    codec.Reset();
    DecodedBlock decoded;
    ASSERT_TRUE(
        DecodeBlockRecord(codec, record.data(), 5, 3 + kBlockBytes - 1, area.data(), decoded));
    EXPECT_EQ(decoded.outputLength, 3 + kBlockBytes - 1);
}

// Block records handed over as the reader's read-ahead does: a window of at most `window`
// bytes from the next record on, topped up before every block. From fill number `failingFill`
// on (0: never) the source fails.
class WindowedRecords final : public RecordSource {
public:
    WindowedRecords(std::span<const uint8_t> records, size_t window, int failingFill = 0)
        : records(records), window(window), failingFill(failingFill) {}

    bool FillRecords() override {
        ++fills;
        if (failingFill > 0 && fills >= failingFill) return false;
        end = std::min(records.size(), taken + window);
        return true;
    }
    std::span<const uint8_t> BufferedRecords() const override {
        return records.subspan(taken, end - taken);
    }
    void TakeRecords(int32_t count) override { taken += static_cast<size_t>(count); }

    size_t Taken() const { return taken; }

private:
    std::span<const uint8_t> records;
    size_t window;
    int failingFill;
    int fills = 0;
    size_t taken = 0;
    size_t end = 0;
};

// Whatever the step size, the steps restore the member back to back, each but the last ends
// after exactly its count of blocks, and the last takes the final record.
TEST(MemberCodingTest, MemberDecoderRestoresAMemberInStepsOfAnySize) {
    std::vector<uint8_t> bytes = MakeMember(Content::Audio16LE, 20000, 5);
    bytes.insert(bytes.begin(), 0x42);  // a raw byte, so that blocks are not all one length
    const std::vector<uint8_t> records = EncodeMember(bytes, true);
    const auto size = static_cast<int64_t>(bytes.size());
    int64_t blocks = 0;
    for (const int64_t stepBlocks : {1, 2, 5, 13, 100}) {
        SCOPED_TRACE(testing::Message() << stepBlocks << " blocks a step");
        BlockCodec codec;
        MemberDecoder decoder(codec);
        decoder.StartMember(size);
        WindowedRecords source(records, kMaxRecordBytes);
        std::vector<uint8_t> area((stepBlocks - 1) * (kBlockBytes + 3) + kDecodeAreaBytes);
        std::vector<uint8_t> restored;
        int64_t steps = 0;
        DecodeStep step;
        do {
            step = decoder.DecodeBlocks(source, stepBlocks, area.data());
            restored.insert(restored.end(), area.begin(), area.begin() + step.outputBytes);
            ++steps;
        } while (step.outcome == DecodeOutcome::StepDone);
        ASSERT_EQ(step.outcome, DecodeOutcome::MemberDone);
        EXPECT_TRUE(restored == bytes);
        EXPECT_EQ(source.Taken(), records.size());
        if (stepBlocks == 1) blocks = steps;
        EXPECT_EQ(steps, (blocks + stepBlocks - 1) / stepBlocks);
    }
    EXPECT_GT(blocks, 13);
}

// The bytes each block of a member restores, decoded one block a step.
std::vector<int32_t> BlockOutputs(std::span<const uint8_t> records, int64_t fileSize) {
    BlockCodec codec;
    MemberDecoder decoder(codec);
    decoder.StartMember(fileSize);
    WindowedRecords source(records, records.size());
    std::vector<uint8_t> area(kDecodeAreaBytes);
    std::vector<int32_t> outputs;
    DecodeStep step;
    do {
        step = decoder.DecodeBlocks(source, 1, area.data());
        outputs.push_back(step.outputBytes);
    } while (step.outcome == DecodeOutcome::StepDone);
    return outputs;
}

// How a step ends early: a stop before a block, a source that cannot buffer more records, a
// record cut short. The blocks before the end stay counted.
TEST(MemberCodingTest, MemberDecoderStepsEndOnStopFailureOrDamage) {
    const std::vector<uint8_t> bytes = MakeMember(Content::Audio16LE, 4 * kBlockBytes, 6);
    const std::vector<uint8_t> records = EncodeMember(bytes, true);
    const auto size = static_cast<int64_t>(bytes.size());
    const std::vector<int32_t> outputs = BlockOutputs(records, size);
    ASSERT_GE(outputs.size(), 3u);
    const std::span<const uint8_t> cut(records.data(), records.size() - 1);
    struct Case {
        const char* name;
        std::span<const uint8_t> records;
        int failingFill;
        const StopFlag* stop;
        DecodeOutcome outcome;
        size_t blocks;  // decoded before the step ended
    };
    const StopFlag raised{true};
    const Case cases[] = {
        {"stopped", records, 0, &raised, DecodeOutcome::Stopped, 0},
        {"source fails at once", records, 1, nullptr, DecodeOutcome::SourceFailed, 0},
        {"source fails at the third block", records, 3, nullptr, DecodeOutcome::SourceFailed, 2},
        {"last record cut", cut, 0, nullptr, DecodeOutcome::Damaged, outputs.size() - 1},
        {"whole", records, 0, nullptr, DecodeOutcome::MemberDone, outputs.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlockCodec codec;
        MemberDecoder decoder(codec);
        decoder.StartMember(size);
        WindowedRecords source(c.records, c.records.size(), c.failingFill);
        std::vector<uint8_t> area(bytes.size() + kDecodeAreaBytes);
        const DecodeStep step = decoder.DecodeBlocks(source, 100, area.data(), c.stop);
        EXPECT_EQ(step.outcome, c.outcome);
        const auto blocksEnd = outputs.begin() + static_cast<ptrdiff_t>(c.blocks);
        EXPECT_EQ(step.outputBytes, std::accumulate(outputs.begin(), blocksEnd, 0));
        EXPECT_EQ(static_cast<size_t>(step.recordBytes), source.Taken());
        EXPECT_TRUE(std::equal(area.begin(), area.begin() + step.outputBytes, bytes.begin()));
    }
}

// Walks records with the reader's decoder, one block a step into a decoding area that ends at
// a guard page. Every record taken must lie inside the stream and restore no more than the
// member has left.
void WalkRecords(std::span<const uint8_t> records, int64_t fileSize) {
    GuardedBytes area(kDecodeAreaBytes);
    BlockCodec codec;
    MemberDecoder decoder(codec);
    decoder.StartMember(fileSize);
    WindowedRecords source(records, records.size());
    int64_t restored = 0;
    for (;;) {
        const size_t left = records.size() - source.Taken();
        const DecodeStep step = decoder.DecodeBlocks(source, 1, area.data());
        ASSERT_LE(static_cast<size_t>(step.recordBytes), left);
        ASSERT_LE(step.outputBytes, fileSize - restored);
        restored += step.outputBytes;
        if (step.outcome != DecodeOutcome::StepDone) break;
    }
}

// Damaged and random record streams, each ending at a guard page so that a read past it
// faults: a damaged stream may decode to wrong bytes (the CRC catches those) but never to the
// wrong length.
TEST(MemberCodingTest, DamagedRecordStreamsNeverReadOrWriteOutOfBounds) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    const std::vector<uint8_t> bytes = MakeMember(Content::Audio24, 20000, seed);
    const std::vector<uint8_t> records = EncodeMember(bytes, true);
    const auto size = static_cast<int32_t>(bytes.size());
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> damaged = records;
        for (int flips = 1 + static_cast<int>(random() % 3); flips > 0; --flips) {
            damaged[random() % damaged.size()] ^= static_cast<uint8_t>(1 + random() % 255);
        }
        const GuardedBytes guardedDamage(damaged);
        std::vector<uint8_t> restored;
        if (DecodeMember(guardedDamage.bytes(), size, restored)) {
            EXPECT_EQ(restored.size(), bytes.size());
        }
        WalkRecords(guardedDamage.bytes(), size);

        const GuardedBytes noise(RandomBytes(random() % 3000, random()));
        const auto noiseSize = static_cast<int32_t>(random() % 5000);
        if (DecodeMember(noise.bytes(), noiseSize, restored)) {
            EXPECT_EQ(restored.size(), static_cast<size_t>(noiseSize));
        }
        WalkRecords(noise.bytes(), noiseSize);
    }
}

}  // namespace

}  // namespace quillpak
