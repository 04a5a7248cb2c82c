// Sample-format search and the member-level block driver. The writer keeps a member's bytes in a
// 512 KiB buffer and asks for one coded block at a time: the maximum search estimates every
// candidate format (8-bit, 16-bit either byte order, 24-bit, with or without one raw leading
// byte) and keeps the smallest; the fast mode reuses the format the maximum search chose most.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codec/BlockCodec.h"

inline constexpr int32_t kBufferSize = 524288;
// Refilled below this, so the search always sees at least 64 KiB while the member lasts.
inline constexpr int32_t kRefillThreshold = 65536;
inline constexpr int kBlocksPerStep = 100;
inline constexpr int kMaximumSearchBlocks = 1000;
// Longest block record: header, format, up to 3 raw bytes, payload.
inline constexpr int32_t kMaxRecordBytes = 2 + 3 + kPayloadCapacity;
// Decoding area: a damaged short block may claim multi-byte samples, so leave room for them.
inline constexpr int32_t kDecodeAreaBytes = 3 + 3 * kBlockBytes;

// Maximum searches with a whole window each: a block then covers 1536 bytes, or 1537 with a raw
// byte, and the next one starts from the history of its last three samples. A run of them can be
// coded from a guessed start (position and the format before it) and kept if the blocks before
// end where and as guessed.
inline constexpr int32_t kSearchedRunWindow = kBlockBytes + 1;

struct SearchedRun {
    int32_t inputBytes = 0;
    int32_t recordBytes = 0;  // -1 when stopped
    uint8_t lastFormat = 0;   // the last block's format byte
    int32_t formatCounts[8] = {};
    int likelyCandidate = 0;  // where the next search starts
};

class FormatSearch {
public:
    explicit FormatSearch(BlockCodec& codec);

    // Starts a member: buffer empty, counts and block count zero, codec history cleared.
    void StartMember();

    // Tries the candidate formats at bufferPos and encodes the block with the smallest one.
    // Returns the format code without its raw-byte bit (0, 1, 2 or 5).
    int SearchFormat(CodedBlock& block);
    void PickFastFormat();
    // Precondition: at least kBlockBytes bytes available.
    void EncodeFast(CodedBlock& block);

    // Codes the next block as the writer decides: the maximum search with `maximumCompression`,
    // for the first kMaximumSearchBlocks blocks and for the tail; otherwise the fast mode,
    // choosing the fast format once per batch (`fastPicked` is cleared by the caller at the
    // start of every batch). Returns the input bytes the block stands for; bufferPos is not moved.
    int32_t CodeNextBlock(CodedBlock& block, bool maximumCompression, bool& fastPicked);

    // Lays out the block record of a coded block (header, format, raw bytes from bufferPos,
    // payload) in `record` (kMaxRecordBytes) and returns its length.
    int32_t BuildRecord(const CodedBlock& block, uint8_t* record) const;

    int32_t Available() const { return bufferEnd - bufferPos; }

    // How many of the next `limit` blocks CodeNextBlock would code in fast mode, all of them
    // lying in the buffer: 0 while the maximum search is still due.
    int32_t FastBlocksAhead(bool maximumCompression, int32_t limit) const;
    // How many of the next `limit` blocks CodeNextBlock would code by the maximum search with a
    // whole window each, none of them at the member's tail (SearchBlocks' precondition).
    int32_t SearchedBlocksAhead(bool maximumCompression, int32_t limit) const;
    // Takes the counts and position of a run of `blocks` searches that SearchBlocks coded from
    // bufferPos, as if CodeNextBlock had coded them. The codec's history is the caller's.
    void AddSearchedRun(const SearchedRun& run, int32_t blocks);
    // The format code of likelyCandidate: the last search's choice.
    int LikelyCode() const;

    // Refill protocol: when NeedsRefill, PrepareRefill moves the unconsumed bytes to the front
    // and says where and how much to read (never past the member's end); CommitRefill(n) adds n.
    bool NeedsRefill(int64_t consumed, int64_t fileSize) const;
    uint8_t* PrepareRefill(int64_t consumed, int64_t fileSize, int32_t& count);
    void CommitRefill(int32_t count) { bufferEnd += count; }

    BlockCodec& codec;
    std::vector<uint8_t> buffer;
    int32_t bufferPos = 0;
    int32_t bufferEnd = 0;
    int32_t formatCounts[8] = {};
    int32_t fastFormat = 0;
    int32_t blockCount = 0;
    int32_t savedHistory[3] = {};
    // The candidate the last search chose, tried first by the next one (an index in the order
    // of the search: 8-bit, 16-bit LE, 16-bit BE, each 16-bit with a raw byte, 24-bit, 24-bit
    // with a raw byte).
    int likelyCandidate = 0;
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
                         uint8_t* records, bool (*stop)() = nullptr);

// Codes `count` blocks by the maximum search from `bytes`, the first from the codec's history and
// `likely` tried first, laying their records back to back in `records` (count * kMaxRecordBytes
// bytes). Precondition: (count + 1) * kSearchedRunWindow bytes are readable from `bytes`, so no
// block is a member's tail. `stop`, when given, is asked before every block.
SearchedRun SearchBlocks(BlockCodec& codec, const uint8_t* bytes, int32_t count, int likely,
                         uint8_t* records, bool (*stop)() = nullptr);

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

// Whole-member drivers over memory, sharing the writer's and reader's block steps: used by the
// tests and the benchmarks. EncodeMember returns the member's block records back to back.
std::vector<uint8_t> EncodeMember(std::span<const uint8_t> bytes, bool maximumCompression);
[[nodiscard]] bool DecodeMember(std::span<const uint8_t> records, int32_t fileSize,
                                std::vector<uint8_t>& output);
