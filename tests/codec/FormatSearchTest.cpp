// The sample-format search: which candidates are tried and which wins, the fast mode and when the
// writer uses it, and the writer's batches.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <span>
#include <vector>

#include "codec/FormatSearch.h"
#include "tests/codec/TestSignals.h"

namespace quillpak {

namespace {

// The tests read any rise in this sum across a call as a search having run, because each searched
// block adds one to the count of the code it picked.
int32_t Searches(const FormatSearch& search) {
    return std::accumulate(std::begin(search.formatCounts), std::end(search.formatCounts), 0);
}

class FormatSearchTest : public ::testing::Test {
protected:
    // Starts a member.
    void Load(const std::vector<uint8_t>& bytes) {
        // Resets the read position and the search's per-member state together, so a loop of cases
        // never carries counts or a fast pick from one member into the next.
        member = bytes;
        position = 0;
        search.StartMember();
    }

    // Codes the next block of the member, of which only `available` bytes are at hand, into
    // `record` and moves past it.
    BlockStep CodeNext(bool maximum, bool& fastPicked, size_t available = SIZE_MAX) {
        // Clamping to `rest.size()` lets the default `SIZE_MAX` mean "the whole rest"; a smaller
        // `available` makes the search see a tail, as at the end of a member.
        const std::span<const uint8_t> rest = std::span<const uint8_t>(member).subspan(position);
        const BlockStep step = search.CodeNextBlock(rest.first(std::min(available, rest.size())),
                                                    maximum, fastPicked, record.data());
        // Advances by what the block actually took, which is 1537 rather than 1536 when a raw byte
        // was carried in front of the window.
        position += static_cast<size_t>(step.inputBytes);
        return step;
    }

    // The payload length an 8-bit, 16-bit or 24-bit reading of `window` would get.
    int32_t EstimateAt(const std::vector<uint8_t>& window, uint8_t format) {
        // A separate codec, reset, so the estimate starts from reset state and leaves the
        // fixture's codec untouched.
        BlockCodec fresh;
        fresh.Reset();
        CodedBlock trial;
        trial.format = format;
        // For example, a 1536-byte window holds 1536 8-bit, 768 16-bit or 512 24-bit samples.
        trial.sampleCount = kBlockBytes / BytesPerSample(format);
        fresh.Estimate(trial, window.data());
        return trial.codedLength;
    }

    // Format is the record's byte 1; inputBytes is how much of the member the decoded block
    // covered.
    struct BlockTrace {
        uint8_t format;
        int32_t inputBytes;
    };
    // Searches is the rise in `Searches` over one `CodeBatch` call, so it counts the blocks in
    // that batch that were searched rather than coded in fast mode.
    struct BatchTrace {
        int32_t blocks;
        int32_t searches;
    };

    // Codes a whole member in the writer's batches and notes every block and every batch.
    std::vector<BlockTrace> CodeMember(const std::vector<uint8_t>& bytes, bool maximum,
                                       std::vector<BatchTrace>& batches) {
        std::vector<uint8_t> records(kBatchRecordBytes);
        std::vector<BlockTrace> trace;
        // Each record is decoded here to learn its length and output size, which is how the loop
        // below steps through a batch and through the member.
        BlockCodec decoder;
        decoder.Reset();
        std::vector<uint8_t> area(kDecodeAreaBytes);
        const std::span<const uint8_t> all(bytes);
        size_t consumed = 0;
        search.StartMember();
        // Runs at least once, so even an empty member makes one `CodeBatch` call.
        do {
            const int32_t searches = Searches(search);
            const BatchStep batch =
                search.CodeBatch(all.subspan(consumed), maximum, records.data());
            batches.push_back({batch.blocks, Searches(search) - searches});
            for (int32_t at = 0; at < batch.recordBytes;) {
                DecodedBlock decoded;
                // The member's remaining length bounds what a record may claim to produce.
                EXPECT_TRUE(DecodeBlockRecord(decoder, records.data() + at, batch.recordBytes - at,
                                              static_cast<int64_t>(bytes.size() - consumed),
                                              area.data(), decoded));
                trace.push_back({records[static_cast<size_t>(at) + 1], decoded.outputLength});
                // `consumed` moves by decoded output, so the next batch starts exactly after the
                // last block this one coded.
                consumed += static_cast<size_t>(decoded.outputLength);
                at += decoded.recordLength;
            }
        } while (consumed < bytes.size());
        return trace;
    }

    // `codec` is declared before `search` so that it is already constructed when `search` is built
    // from it, since members initialise in declaration order.
    BlockCodec codec;
    FormatSearch search{codec};
    std::vector<uint8_t> member;
    size_t position = 0;
    std::vector<uint8_t> record = std::vector<uint8_t>(kMaxRecordBytes);
};

// 500 16-bit samples are 1000 bytes, under one window, so the whole member becomes one block of
// code 0, the 8-bit reading.
TEST_F(FormatSearchTest, MemberShorterThanAWindowIsOneEightBitBlock) {
    Load(Audio16(500, false, 6, 1));
    bool fastPicked = false;
    EXPECT_EQ(CodeNext(false, fastPicked).inputBytes, 1000);
    EXPECT_EQ(record[1], Format8);
    EXPECT_EQ(search.formatCounts[0], 1);
}

TEST_F(FormatSearchTest, EachLayoutOfAudioIsRecognised) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int code;
    };
    // Codes as the counts index them: 0 is 8-bit, 1 is 16-bit low byte first, 2 is 24-bit and 5 is
    // 16-bit high byte first.
    const std::vector<Case> cases = {
        {"16-bit low byte first", Audio16(80000, false, 6, 2), 1},
        {"16-bit high byte first", Audio16(80000, true, 6, 3), 5},
        {"24-bit", Audio24(50000, 10, 4), 2},
        {"8-bit", PackSamples(Format8, MakeSignal(Signal::Sine, Format8, 150000, 5)), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load(c.bytes);
        // Integer division drops the partial tail, which is never coded here and so cannot add to
        // a count.
        const int32_t blocks = static_cast<int32_t>(c.bytes.size()) / kBlockBytes;
        bool fastPicked = false;
        for (int32_t i = 0; i < blocks; ++i) {
            CodeNext(true, fastPicked);
        }
        EXPECT_EQ(search.formatCounts[c.code], blocks);
    }
}

TEST_F(FormatSearchTest, RawByteCandidatesNeedOneByteMoreThanAWindow) {
    // A 16-bit stream that starts one byte in.
    std::vector<uint8_t> bytes = Audio16(2000, false, 6, 6);
    bytes.insert(bytes.begin(), 0x5A);
    bool fastPicked = false;

    // 1537 bytes are the skipped byte plus one full window, the least a raw-byte candidate can
    // use.
    bytes.resize(1537);
    Load(bytes);
    CodeNext(true, fastPicked);
    EXPECT_EQ(record[1], Format16LE | FormatRawByte);

    // With only 1536 bytes there is no room for a skipped byte before a window, so no raw-byte
    // reading is tried.
    bytes.resize(1536);
    Load(bytes);
    CodeNext(true, fastPicked);
    EXPECT_EQ(RawByteCount(record[1]), 0);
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
        const BlockStep step = CodeNext(true, fastPicked);
        EXPECT_EQ(step.inputBytes, 1537);
        EXPECT_EQ(record[1], c.format | FormatRawByte);
        EXPECT_EQ(record[2], 0xA7);  // the skipped byte, stored as it is

        // The payload is the stream's own block, coded from the start of the member.
        BlockCodec reference;
        reference.Reset();
        std::vector<uint8_t> payload(kPayloadCapacity);
        CodedBlock expected;
        expected.format = c.format;
        expected.sampleCount = kBlockBytes / BytesPerSample(c.format);
        expected.payload = payload.data();
        reference.Encode(expected, c.stream.data());
        EXPECT_EQ(record[0], expected.header);
        ASSERT_EQ(step.recordBytes, 3 + expected.codedLength);
        EXPECT_EQ(std::memcmp(record.data() + 3, payload.data(),
                              static_cast<size_t>(expected.codedLength)),
                  0);

        // Once the odd byte is taken, the stream is in step and the next block is a plain window.
        EXPECT_EQ(CodeNext(true, fastPicked).inputBytes, 1536);
        EXPECT_EQ(record[1], c.format);
    }
}

TEST_F(FormatSearchTest, EqualPayloadsKeepTheEightBitReading) {
    // Random bytes below 100 cost about the same read as 8 or 16 bits; find a window where the
    // two tie and no other reading is shorter.
    std::vector<uint8_t> window;
    // Seeds are tried until one gives an exact 8-bit/16-bit tie; the `ASSERT` stops the test if
    // none of the 2000 does.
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
    bool fastPicked = false;
    CodeNext(true, fastPicked);
    EXPECT_EQ(search.formatCounts[0], 1);
    EXPECT_EQ(record[1], Format8);
}

TEST_F(FormatSearchTest, FastFormatIsTheMostSearchedCodeTiesKeepTheLower) {
    struct Case {
        std::vector<int32_t> counts;  // codes 0 .. 7
        int fastFormat;
    };
    // For example, in {1,0,2,0,0,2,0,0} codes 2 and 5 tie at 2, and the lower, 2, wins; all zeros
    // give 0.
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
        search.blockCount = c.blockCount;
        // The counts make 5 (16-bit high byte first) the pick, and a stale fastFormat of 2
        // (24-bit) shows whether a fresh pick was made or the earlier one reused.
        search.formatCounts[5] = 7;
        search.fastFormat = 2;
        bool fastPicked = c.fastPickedBefore;
        const int32_t searchesBefore = Searches(search);
        CodeNext(c.maximum, fastPicked, static_cast<size_t>(c.available));
        EXPECT_EQ(Searches(search) > searchesBefore, c.searched);
        EXPECT_EQ(record[1], c.format);
        // The block count rises on every call, whether the block was searched or fast-coded.
        EXPECT_EQ(search.blockCount, c.blockCount + 1);
        // A fast-coded block must leave `fastPicked` set, so later blocks of the batch reuse the
        // pick instead of picking again.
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
        std::vector<BatchTrace> batches;
        const std::vector<BlockTrace> trace =
            CodeMember(Audio16(samples, bigEndian, 6, bigEndian ? 11 : 12), false, batches);
        ASSERT_EQ(trace.size(), 1002u);
        ASSERT_EQ(batches.size(), 11u);
        for (size_t i = 0; i < 10; ++i) {
            EXPECT_EQ(batches[i].blocks, 100) << "batch " << i;
            EXPECT_EQ(batches[i].searches, 100) << "batch " << i;
        }
        // Of the last two blocks one is searched: the short tail, which fast mode cannot code.
        EXPECT_EQ(batches[10].blocks, 2);
        EXPECT_EQ(batches[10].searches, 1);
        // Block 1000 is the first past the thousand, fast-coded with its own member's most
        // searched format.
        EXPECT_EQ(trace[1000].format, bigEndian ? Format16BE : Format16LE);
        EXPECT_EQ(trace[1000].inputBytes, kBlockBytes);
        EXPECT_EQ(trace[1001].format, Format8);
        EXPECT_EQ(trace[1001].inputBytes, 100);
    }
}

// With exactly 1001 windows the last batch is a single full window, coded in fast mode with no
// search.
TEST_F(FormatSearchTest, MemberOfWholeWindowsCanEndInFastMode) {
    std::vector<BatchTrace> batches;
    const std::vector<BlockTrace> trace =
        CodeMember(Audio16(1001 * kBlockBytes / 2, false, 6, 13), false, batches);
    ASSERT_EQ(trace.size(), 1001u);
    ASSERT_EQ(batches.size(), 11u);
    EXPECT_EQ(batches[10].blocks, 1);
    EXPECT_EQ(batches[10].searches, 0);
    EXPECT_EQ(trace.back().inputBytes, kBlockBytes);
}

}  // namespace

}  // namespace quillpak
