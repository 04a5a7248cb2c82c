// The sample-format search: which candidates are tried and which wins, the fast mode and when the
// writer uses it, and the buffer refill protocol.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "codec/FormatSearch.h"
#include "tests/codec/TestSignals.h"

namespace {

int32_t Searches(const FormatSearch& search) {
    return std::accumulate(std::begin(search.formatCounts), std::end(search.formatCounts), 0);
}

class FormatSearchTest : public ::testing::Test {
protected:
    void SetUp() override { block.payload = payload.data(); }

    // Starts a member that fits the buffer.
    void Load(const std::vector<uint8_t>& bytes) {
        ASSERT_LE(bytes.size(), search.buffer.size());
        search.StartMember();
        std::memcpy(search.buffer.data(), bytes.data(), bytes.size());
        search.bufferEnd = static_cast<int32_t>(bytes.size());
    }

    // The payload length an 8-bit, 16-bit or 24-bit reading of `window` would get.
    int32_t EstimateAt(const std::vector<uint8_t>& window, uint8_t format) {
        BlockCodec fresh;
        fresh.Reset();
        CodedBlock trial;
        trial.format = format;
        trial.sampleCount = kBlockBytes / BytesPerSample(format);
        fresh.Estimate(trial, window.data());
        return trial.codedLength;
    }

    struct BlockTrace {
        uint8_t format;
        bool searched;
        int32_t inputBytes;
    };

    // Codes a whole member the way the writer does (batches, refills) and notes every block.
    std::vector<BlockTrace> CodeMember(const std::vector<uint8_t>& bytes, bool maximum) {
        std::vector<BlockTrace> trace;
        const auto size = static_cast<int64_t>(bytes.size());
        int64_t consumed = 0;
        search.StartMember();
        while (consumed < size) {
            bool fastPicked = false;
            for (int i = 0; i < kBlocksPerStep && consumed < size; ++i) {
                if (search.NeedsRefill(consumed, size)) {
                    int32_t count = 0;
                    uint8_t* to = search.PrepareRefill(consumed, size, count);
                    std::memcpy(to, bytes.data() + consumed + search.bufferEnd,
                                static_cast<size_t>(count));
                    search.CommitRefill(count);
                }
                const int32_t searches = Searches(search);
                const int32_t inputBytes = search.CodeNextBlock(block, maximum, fastPicked);
                trace.push_back({block.format, Searches(search) > searches, inputBytes});
                search.bufferPos += inputBytes;
                consumed += inputBytes;
            }
        }
        return trace;
    }

    BlockCodec codec;
    FormatSearch search{codec};
    std::vector<uint8_t> payload = std::vector<uint8_t>(kPayloadCapacity);
    CodedBlock block;
};

TEST_F(FormatSearchTest, MemberShorterThanAWindowIsOneEightBitBlock) {
    Load(Audio16(500, false, 6, 1));
    bool fastPicked = false;
    EXPECT_EQ(search.CodeNextBlock(block, false, fastPicked), 1000);
    EXPECT_EQ(block.format, Format8);
    EXPECT_EQ(block.sampleCount, 1000);
    EXPECT_EQ(search.formatCounts[0], 1);
}

TEST_F(FormatSearchTest, EachLayoutOfAudioIsRecognised) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int code;
    };
    const std::vector<Case> cases = {
        {"16-bit low byte first", Audio16(80000, false, 6, 2), 1},
        {"16-bit high byte first", Audio16(80000, true, 6, 3), 5},
        {"24-bit", Audio24(50000, 10, 4), 2},
        {"8-bit", PackSamples(Format8, MakeSignal(Signal::Sine, Format8, 150000, 5)), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load(c.bytes);
        const int32_t blocks = static_cast<int32_t>(c.bytes.size()) / kBlockBytes;
        for (int32_t i = 0; i < blocks; ++i) {
            search.SearchFormat(block);
            search.bufferPos +=
                RawByteCount(block.format) + BytesPerSample(block.format) * block.sampleCount;
        }
        EXPECT_EQ(search.formatCounts[c.code], blocks);
    }
}

TEST_F(FormatSearchTest, RawByteCandidatesNeedOneByteMoreThanAWindow) {
    // A 16-bit stream that starts one byte in.
    std::vector<uint8_t> bytes = Audio16(2000, false, 6, 6);
    bytes.insert(bytes.begin(), 0x5A);
    bool fastPicked = false;

    bytes.resize(1537);
    Load(bytes);
    search.CodeNextBlock(block, true, fastPicked);
    EXPECT_EQ(block.format, Format16LE | FormatRawByte);

    bytes.resize(1536);
    Load(bytes);
    search.CodeNextBlock(block, true, fastPicked);
    EXPECT_EQ(RawByteCount(block.format), 0);
}

TEST_F(FormatSearchTest, StreamAtAnOddOffsetIsBroughtIntoStep) {
    struct Case {
        const char* name;
        std::vector<uint8_t> stream;
        uint8_t format;
    };
    const std::vector<Case> cases = {
        {"16-bit", Audio16(4000, false, 6, 7), Format16LE},
        {"16-bit big-endian", Audio16(4000, true, 6, 8), Format16BE},
        {"24-bit", Audio24(2000, 10, 9), Format24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = c.stream;
        bytes.insert(bytes.begin(), 0xA7);
        Load(bytes);
        bool fastPicked = false;
        EXPECT_EQ(search.CodeNextBlock(block, true, fastPicked), 1537);
        EXPECT_EQ(block.format, c.format | FormatRawByte);
        uint8_t record[kMaxRecordBytes];
        EXPECT_EQ(search.BuildRecord(block, record), 3 + block.codedLength);
        EXPECT_EQ(record[1], block.format);
        EXPECT_EQ(record[2], 0xA7);  // the skipped byte, stored as it is
        EXPECT_EQ(std::memcmp(record + 3, payload.data(), static_cast<size_t>(block.codedLength)),
                  0);

        search.bufferPos += 1537;
        EXPECT_EQ(search.CodeNextBlock(block, true, fastPicked), 1536);
        EXPECT_EQ(block.format, c.format);
    }
}

TEST_F(FormatSearchTest, EqualPayloadsKeepTheEightBitReading) {
    // Random bytes below 100 cost about the same read as 8 or 16 bits; find a window where the
    // two tie and no other reading is shorter.
    std::vector<uint8_t> window;
    for (uint32_t seed = 0; seed < 2000 && window.empty(); ++seed) {
        std::mt19937 random(seed);
        std::vector<uint8_t> candidate(kBlockBytes);
        for (uint8_t& byte : candidate) {
            byte = static_cast<uint8_t>(random() % 100);
        }
        const int32_t eightBit = EstimateAt(candidate, Format8);
        if (EstimateAt(candidate, Format16LE) == eightBit &&
            EstimateAt(candidate, Format16BE) >= eightBit &&
            EstimateAt(candidate, Format24) >= eightBit) {
            window = candidate;
        }
    }
    ASSERT_FALSE(window.empty());
    Load(window);
    EXPECT_EQ(search.SearchFormat(block), 0);
    EXPECT_EQ(block.format, Format8);
}

TEST_F(FormatSearchTest, FastFormatIsTheMostSearchedCodeTiesKeepTheLower) {
    struct Case {
        std::vector<int32_t> counts;  // codes 0 .. 7
        int fastFormat;
    };
    const Case cases[] = {
        {{10, 500, 0, 0, 0, 500, 0, 0}, 1}, {{0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {{3, 0, 3, 0, 0, 0, 0, 0}, 0},      {{0, 1, 4, 0, 0, 5, 0, 0}, 5},
        {{1, 0, 2, 0, 0, 2, 0, 0}, 2},
    };
    for (const Case& c : cases) {
        std::copy(c.counts.begin(), c.counts.end(), search.formatCounts);
        search.PickFastFormat();
        EXPECT_EQ(search.fastFormat, c.fastFormat) << testing::PrintToString(c.counts);
    }
}

TEST_F(FormatSearchTest, WriterSearchesUnlessPastTheFirstThousandBlocksWithAWindowLeft) {
    struct Case {
        const char* name;
        bool maximum;
        int32_t blockCount;
        int32_t available;
        bool fastPickedBefore;
        bool searched;
        uint8_t format;
    };
    // The counts favour code 5; a fast format of 2 is left from an earlier pick.
    const Case cases[] = {
        {"within the first thousand", false, 999, 4000, false, true, Format16LE},
        {"past them: fast, picks once", false, 1000, 4000, false, false, Format16BE},
        {"already picked in this batch", false, 1000, 4000, true, false, Format24},
        {"maximum compression", true, 5000, 4000, false, true, Format16LE},
        {"member's tail", false, 5000, 1535, false, true, Format8},
        {"exactly one window left", false, 5000, 1536, false, false, Format16BE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load(Audio16(2000, false, 6, 10));
        search.bufferEnd = c.available;
        search.blockCount = c.blockCount;
        search.formatCounts[5] = 7;
        search.fastFormat = 2;
        bool fastPicked = c.fastPickedBefore;
        const int32_t searchesBefore = Searches(search);
        search.CodeNextBlock(block, c.maximum, fastPicked);
        EXPECT_EQ(Searches(search) > searchesBefore, c.searched);
        EXPECT_EQ(block.format, c.format);
        EXPECT_EQ(search.blockCount, c.blockCount + 1);
        EXPECT_TRUE(fastPicked || c.searched);
    }
}

TEST_F(FormatSearchTest, EveryMemberStartsWithAThousandSearchesOfItsOwn) {
    // Two members through one search state: low-byte-first audio, then big-endian audio, whose
    // fast format would lose the tie to code 1 if the first member's counts were kept. Each is
    // a thousand windows and a bit, so the tail is a short block.
    const size_t samples = (1001 * kBlockBytes + 100) / 2;
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian member" : "low-byte-first member");
        const std::vector<BlockTrace> trace =
            CodeMember(Audio16(samples, bigEndian, 6, bigEndian ? 11 : 12), false);
        ASSERT_EQ(trace.size(), 1002u);
        for (size_t i = 0; i < 1000; ++i) {
            ASSERT_TRUE(trace[i].searched) << "block " << i;
        }
        EXPECT_FALSE(trace[1000].searched);
        EXPECT_EQ(trace[1000].format, bigEndian ? Format16BE : Format16LE);
        EXPECT_TRUE(trace[1001].searched);
        EXPECT_EQ(trace[1001].format, Format8);
        EXPECT_EQ(trace[1001].inputBytes, 100);
    }
}

TEST_F(FormatSearchTest, MemberOfWholeWindowsCanEndInFastMode) {
    const std::vector<BlockTrace> trace =
        CodeMember(Audio16(1001 * kBlockBytes / 2, false, 6, 13), false);
    ASSERT_EQ(trace.size(), 1001u);
    EXPECT_FALSE(trace.back().searched);
    EXPECT_EQ(trace.back().inputBytes, kBlockBytes);
}

TEST_F(FormatSearchTest, RefillKeepsTheUnusedBytesAndNeverReadsPastTheMember) {
    const int64_t size = 600000;
    search.StartMember();
    ASSERT_TRUE(search.NeedsRefill(0, size));
    int32_t count = 0;
    uint8_t* to = search.PrepareRefill(0, size, count);
    EXPECT_EQ(to, search.buffer.data());
    EXPECT_EQ(count, kBufferSize);
    std::iota(to, to + count, uint8_t{0});
    search.CommitRefill(count);
    EXPECT_FALSE(search.NeedsRefill(0, size));

    // Coded up to one byte short of the threshold.
    const int64_t consumed = kBufferSize - (kRefillThreshold - 1);
    search.bufferPos = static_cast<int32_t>(consumed - 1);
    EXPECT_FALSE(search.NeedsRefill(consumed - 1, size));
    search.bufferPos += 1;
    ASSERT_TRUE(search.NeedsRefill(consumed, size));
    to = search.PrepareRefill(consumed, size, count);
    EXPECT_EQ(search.bufferPos, 0);
    EXPECT_EQ(search.bufferEnd, kRefillThreshold - 1);
    EXPECT_EQ(search.buffer[0], static_cast<uint8_t>(consumed));  // the first unused byte
    EXPECT_EQ(to, search.buffer.data() + kRefillThreshold - 1);
    EXPECT_EQ(count, size - kBufferSize);  // only what the member has left
    search.CommitRefill(count);

    // Everything is buffered now: no more refills however little is left.
    search.bufferPos = search.bufferEnd - 10;
    EXPECT_FALSE(search.NeedsRefill(size - 10, size));
}

}  // namespace
