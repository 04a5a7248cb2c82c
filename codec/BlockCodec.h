// The media block codec: one block of up to 1536 bytes read as 8-, 16- or 24-bit samples,
// predicted by a fixed polynomial predictor of order 0 to 3, and its residuals written with a
// gamma-prefixed split code. Pure computation on byte buffers; no file, thread or window.
#pragma once

#include <cstdint>
#include <vector>

namespace quillpak {

// Window of one block in bytes, and the largest payload a legal block can need (1536 samples of
// 8-bit data at the worst order need about 4.5 KB; the writer's buffer leaves room to spare).
inline constexpr int32_t kBlockBytes = 1536;
inline constexpr int32_t kPayloadCapacity = 12288;

// The block's format byte: bits 0-1 bytes per sample - 1, bit 2 big-endian (16-bit only),
// bits 3-4 raw leading bytes (handled by the caller).
enum SampleFormat : uint8_t {
    Format8 = 0x00,
    Format16LE = 0x01,
    Format24 = 0x02,
    Format16BE = 0x05,
    FormatRawByte = 0x08,
};

inline int BytesPerSample(uint8_t format) {
    return (format & 3) + 1;
}
inline int RawByteCount(uint8_t format) {
    return (format >> 3) & 3;
}

// Header byte: bit 7 zero-residual block, bits 5-6 predictor order, bits 0-4 code parameter k.
inline constexpr uint8_t kZeroResidualBit = 0x80;

struct CodedBlock {
    uint8_t header = 0;
    uint8_t format = 0;
    int32_t sampleCount = 0;
    int32_t codedLength = 0;
    uint8_t* payload = nullptr;  // writing: kPayloadCapacity bytes; reading: the input bytes
};

// The encoder's predictor history: the previous sample and its first and second differences.
struct EncoderHistory {
    int32_t lastSample = 0;
    int32_t lastDelta1 = 0;
    int32_t lastDelta2 = 0;
};

// The encoder history after the samples that end at `end`, read in `format`: the same as
// coding blocks up to there leaves, when the last of them has that format and at least three
// samples.
EncoderHistory HistoryBefore(uint8_t format, const uint8_t* end);

class BlockCodec {
public:
    virtual ~BlockCodec() = default;

    // Starts a member: both histories back to zero.
    void Reset();

    // Sets block.codedLength to the exact payload size Encode would write; advances the
    // encoder history. `samples` holds sampleCount samples of block.format.
    void Estimate(CodedBlock& block, const uint8_t* samples);
    // Estimate for a candidate that matters only if its payload is shorter than `limit` bytes:
    // when it cannot be, codedLength gets some value not below `limit` and the exact count is
    // skipped. The history advances as in Estimate.
    void EstimateBelow(CodedBlock& block, const uint8_t* samples, int32_t limit);

    // Chooses the order and k, writes the payload (block.payload must hold kPayloadCapacity
    // bytes), sets header and codedLength; advances the encoder history.
    void Encode(CodedBlock& block, const uint8_t* samples);

    // Restores sampleCount samples into `output` from block.payload, of which only `readable`
    // bytes may be read. Sets codedLength to the payload bytes consumed. Returns false when the
    // codes run past `readable` or a prefix is longer than any legal code: the block is damaged.
    [[nodiscard]] bool Decode(CodedBlock& block, int32_t readable, uint8_t* output);

    EncoderHistory SaveHistory() const { return {lastSample, lastDelta1, lastDelta2}; }
    void RestoreHistory(const EncoderHistory& h);

private:
    int32_t* LoadWithHistory(const CodedBlock& b, const uint8_t* bytes);
    int ChooseOrder(const int32_t* x, int32_t count, int64_t& bestSum) const;
    void AdvanceHistory(const int32_t* x, int32_t count);
    void EnsureScratch(int32_t count);

    // The decoder's last three samples, most recent first, and the encoder's history.
    int32_t prev1 = 0, prev2 = 0, prev3 = 0;
    int32_t lastSample = 0, lastDelta1 = 0, lastDelta2 = 0;
    // Reused by every block: samples after three rebuilt from the history, and the mapped
    // residuals of the chosen order.
    std::vector<int32_t> sampleScratch = std::vector<int32_t>(3 + kBlockBytes);
    std::vector<uint32_t> mappedScratch = std::vector<uint32_t>(kBlockBytes);
};

}  // namespace quillpak
