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
};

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
