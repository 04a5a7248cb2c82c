// Sample-format search and the member-level block driver. The caller keeps a member's bytes and
// hands them over a batch at a time: the maximum search estimates every candidate format (8-bit,
// 16-bit either byte order, 24-bit, with or without one raw leading byte) and keeps the smallest;
// the fast mode reuses the format the maximum search chose most.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/BlockCodec.h"

namespace quillpak {

// Raised from any thread to stop a coding run between blocks.
using StopFlag = std::atomic<bool>;

inline constexpr int kBlocksPerStep = 100;
inline constexpr int kMaximumSearchBlocks = 1000;
// Longest block record: header, format, up to 3 raw bytes, payload.
inline constexpr int32_t kMaxRecordBytes = 2 + 3 + kPayloadCapacity;
// Room for the records of one batch.
inline constexpr int32_t kBatchRecordBytes = kBlocksPerStep * kMaxRecordBytes;
// Decoding area: a damaged short block may claim multi-byte samples, so leave room for them.
inline constexpr int32_t kDecodeAreaBytes = 3 + 3 * kBlockBytes;

// Maximum searches with a whole window each: a block then covers 1536 bytes, or 1537 with a raw
// byte, and the next one starts from the history of its last three samples. A run of them can be
// coded from a guessed start (position and the format before it) and kept if the blocks before
// end where and as guessed.
inline constexpr int32_t kSearchedRunWindow = kBlockBytes + 1;
// The input a batch needs unless the member ends sooner: its blocks and one window past them, so
// every block of the batch sees a whole window ahead while the member lasts.
inline constexpr int32_t kBatchInputBytes = (kBlocksPerStep + 1) * kSearchedRunWindow;

struct SearchedRun {
    int32_t inputBytes = 0;
    int32_t recordBytes = 0;  // -1 when stopped
    uint8_t lastFormat = 0;   // the last block's format byte
    int32_t formatCounts[8] = {};
    int likelyCandidate = 0;  // where the next search starts
};

// Codes runs of blocks apart (on other threads), with the same records as coding them in turn.
class BlockRunCoder {
public:
    virtual ~BlockRunCoder() = default;

    virtual int Threads() const = 0;
    // Codes `count` (<= kBlocksPerStep) fast-mode blocks of `format` that lie back to back from
    // `bytes`, the first one from `history`. False, with no records, when stopped.
    virtual bool CodeFast(uint8_t format, const uint8_t* bytes, int32_t count,
                          const EncoderHistory& history) = 0;
    // Codes up to `count` (<= kBlocksPerStep) blocks by the maximum search from `bytes`, for
    // which SearchBlocks' precondition holds, the first from `history` with candidate `likely`
    // tried first; later pieces guess that the block before them had format code
    // `previousCode`. Returns how many pieces, from the first on, hold true records (0 when
    // stopped).
    virtual int CodeSearched(const uint8_t* bytes, int32_t count, const EncoderHistory& history,
                             int previousCode, int likely) = 0;
    // The records of a piece of the last run, the blocks it coded and, for searches, its run.
    virtual std::span<uint8_t> Piece(int piece) const = 0;
    virtual int32_t PieceBlocks(int piece) const = 0;
    virtual const SearchedRun& Searched(int piece) const = 0;
};

// One block coded by FormatSearch::CodeNextBlock.
struct BlockStep {
    int32_t inputBytes = 0;
    int32_t recordBytes = 0;
};

// What one batch coded: blocks, member bytes taken, record bytes laid out; `stopped` when the
// stop test ended it early.
struct BatchStep {
    int32_t blocks = 0;
    int32_t inputBytes = 0;
    int32_t recordBytes = 0;
    bool stopped = false;
};

class FormatSearch {
public:
    explicit FormatSearch(BlockCodec& codec);

    // Starts a member: counts and block count zero, codec history cleared.
    void StartMember();

    // Codes one batch: up to kBlocksPerStep blocks from `input`, the member's bytes from the
    // first uncoded one, at least kBatchInputBytes of them or else all the member has left. The
    // block records go back to back into `records` (kBatchRecordBytes). With `runCoder`, runs
    // of searched or fast-mode blocks go to it; the records are the same. `stop`, when given,
    // is asked before every block or run. Every call codes at least one block unless stopped:
    // an empty member is one block of no samples.
    BatchStep CodeBatch(std::span<const uint8_t> input, bool maximumCompression, uint8_t* records,
                        BlockRunCoder* runCoder = nullptr, const StopFlag* stop = nullptr);

    // Codes the next block of `input` (as CodeBatch's, at least kSearchedRunWindow bytes or the
    // member's rest) into the block record at `record` (kMaxRecordBytes) as the writer decides:
    // the maximum search with `maximumCompression`, for the first kMaximumSearchBlocks blocks
    // and for the tail; otherwise the fast mode, choosing the fast format once per batch
    // (`fastPicked` is false at the start of every batch).
    BlockStep CodeNextBlock(std::span<const uint8_t> input, bool maximumCompression,
                            bool& fastPicked, uint8_t* record);

    // The most used format code so far becomes the fast format; ties keep the lower code.
    void PickFastFormat();

    BlockCodec& codec;
    int32_t formatCounts[8] = {};
    int32_t fastFormat = 0;
    int32_t blockCount = 0;
    // The candidate the last search chose, tried first by the next one (an index in the order
    // of the search: 8-bit, 16-bit LE, 16-bit BE, each 16-bit with a raw byte, 24-bit, 24-bit
    // with a raw byte).
    int likelyCandidate = 0;

private:
    int32_t FastBlocksAhead(bool maximumCompression, int32_t available, int32_t limit) const;
    int32_t SearchedBlocksAhead(bool maximumCompression, int32_t available, int32_t limit) const;
    bool CodeFastRun(BlockRunCoder& runCoder, const uint8_t* bytes, int32_t blocks,
                     bool& fastPicked, uint8_t* records, BatchStep& batch);
    bool CodeSearchedRun(BlockRunCoder& runCoder, const uint8_t* bytes, int32_t blocks,
                         uint8_t* records, BatchStep& batch);
};

// Fast-mode blocks of one format lie back to back, 1536 bytes each, with no raw byte, and each
// starts from the history that the three samples before it leave (HistoryBefore): a run of them
// can be cut anywhere and its pieces coded apart, giving the same records.
//
// Codes `count` fast-mode blocks of `format` from `bytes`, the first one from the codec's
// history, and lays their block records back to back in `records`, which must hold
// count * kMaxRecordBytes bytes. Returns the records' length; the codec's history ends as after
// the last block. `stop`, when given, is asked before every block; once it says true the run
// ends and -1 is returned.
int32_t EncodeFastBlocks(BlockCodec& codec, uint8_t format, const uint8_t* bytes, int32_t count,
                         uint8_t* records, const StopFlag* stop = nullptr);

// Codes `count` blocks by the maximum search from `bytes`, the first from the codec's history and
// `likely` tried first, laying their records back to back in `records` (count * kMaxRecordBytes
// bytes). Precondition: (count + 1) * kSearchedRunWindow bytes are readable from `bytes`, so no
// block is a member's tail. `stop`, when given, is asked before every block.
SearchedRun SearchBlocks(BlockCodec& codec, const uint8_t* bytes, int32_t count, int likely,
                         uint8_t* records, const StopFlag* stop = nullptr);

// One decoded block record: its length in the archive and the member bytes it restored (raw
// bytes first, then samples) at the front of the caller's area.
struct DecodedBlock {
    int32_t recordLength = 0;
    int32_t outputLength = 0;
};

// Decodes the block record at `record`, of which `available` bytes may be read, for a member
// with `remaining` bytes still to restore; `output` holds kDecodeAreaBytes. Returns false when
// the record runs past `available` or cannot belong to the member (damaged data).
[[nodiscard]] bool DecodeBlockRecord(BlockCodec& codec, const uint8_t* record, int32_t available,
                                     int64_t remaining, uint8_t* output, DecodedBlock& result);

// Where a member decoder reads block records from: the bytes buffered from the next record on.
class RecordSource {
public:
    virtual ~RecordSource() = default;

    // Called before every block: buffers enough for a whole record while the member's records
    // last. False when that failed (the source has reported why).
    [[nodiscard]] virtual bool FillRecords() = 0;
    virtual std::span<const uint8_t> BufferedRecords() const = 0;
    virtual void TakeRecords(int32_t count) = 0;
};

enum class DecodeOutcome {
    MemberDone,    // every byte of the member is restored
    StepDone,      // the step's count of blocks is decoded; the member goes on
    Stopped,       // the stop test said so before a block
    Damaged,       // a record runs past the records or cannot belong to the member
    SourceFailed,  // the source could not buffer more records
};

// What one DecodeBlocks call did: its outcome, the bytes it restored at the front of the
// output and the record bytes it took.
struct DecodeStep {
    DecodeOutcome outcome = DecodeOutcome::StepDone;
    int32_t outputBytes = 0;
    int64_t recordBytes = 0;
};

// Restores one member from its block records, the reader's and DecodeMember's one loop.
class MemberDecoder {
public:
    explicit MemberDecoder(BlockCodec& codec) : codec(codec) {}

    // Starts a member of `fileSize` bytes: codec history cleared, nothing restored.
    void StartMember(int64_t fileSize);

    // Decodes up to `maxBlocks` blocks from `source`, restoring their bytes back to back from
    // `output`, which must hold (maxBlocks - 1) * (kBlockBytes + 3) + kDecodeAreaBytes bytes
    // or the member's rest and kDecodeAreaBytes. Decodes at least one block unless stopped or
    // failed: an empty member is one block of no samples. `stop`, when given, is asked before
    // every block.
    DecodeStep DecodeBlocks(RecordSource& source, int64_t maxBlocks, uint8_t* output,
                            const StopFlag* stop = nullptr);

private:
    BlockCodec& codec;
    int64_t fileSize = 0;
    int64_t restored = 0;
};

// Whole-member drivers over memory, sharing the writer's and reader's block steps: used by the
// tests and the benchmarks. EncodeMember returns the member's block records back to back.
std::vector<uint8_t> EncodeMember(std::span<const uint8_t> bytes, bool maximumCompression);
[[nodiscard]] bool DecodeMember(std::span<const uint8_t> records, int32_t fileSize,
                                std::vector<uint8_t>& output);

}  // namespace quillpak
