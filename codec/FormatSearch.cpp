// Sample-format search and the member-level block driver. For each block the writer either tries
// every candidate format on the next window by an exact size estimate (the maximum search) or
// reuses the format the maximum search chose most often in this member (the fast mode). The same
// block step, record layout and refill protocol serve the archive writer and the in-memory
// drivers at the end of this file, so both produce the same bytes.
#include "codec/FormatSearch.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>

namespace {

struct Candidate {
    uint8_t format;
    int32_t sampleCount;
    int32_t rawBytes;  // skipped leading bytes, stored uncoded ahead of the payload

    int32_t InputBytes() const { return rawBytes + BytesPerSample(format) * sampleCount; }
};

// Tried after the 8-bit window, in this order; on equal payloads the earlier one stays. A raw
// byte lets a 16- or 24-bit stream that starts at an odd offset fall into step.
constexpr Candidate kLaterCandidates[] = {
    {Format16LE, 768, 0}, {Format16BE, 768, 0}, {Format16LE, 768, 1},
    {Format16BE, 768, 1}, {Format24, 512, 0},   {Format24, 512, 1},
};
constexpr int kCandidateCount = 1 + std::size(kLaterCandidates);

Candidate CandidateAt(int index, int32_t available) {
    return index == 0 ? Candidate{Format8, std::min(available, kBlockBytes), 0}
                      : kLaterCandidates[index - 1];
}

// Returns the index of the candidate with the shortest payload, the earliest on a tie, each
// estimated from the same starting history. The `likely` one (the previous block's choice) is
// estimated first: its length is then a limit that most others are found not to reach by a
// cheaper count. An earlier candidate also wins by equalling it, a later one only by beating it.
int SmallestCandidate(BlockCodec& codec, CodedBlock& block, const uint8_t* window,
                      int32_t available, const EncoderHistory& start, int likely) {
    const auto estimate = [&](int index, int32_t limit) {
        const Candidate candidate = CandidateAt(index, available);
        codec.RestoreHistory(start);
        block.format = candidate.format;
        block.sampleCount = candidate.sampleCount;
        codec.EstimateBelow(block, window + candidate.rawBytes, limit);
        return block.codedLength;
    };
    const auto fits = [&](int index) {
        return CandidateAt(index, available).InputBytes() <= available;
    };
    int best = fits(likely) ? likely : 0;
    int32_t bestLength = estimate(best, INT32_MAX);
    for (int index = 0; index < kCandidateCount; ++index) {
        const int32_t limit = index < best ? bestLength + 1 : bestLength;
        if (index == best || limit == 0 || !fits(index)) {
            continue;
        }
        const int32_t length = estimate(index, limit);
        if (length < limit) {
            best = index;
            bestLength = length;
        }
    }
    return best;
}

// Searches the block at `window` and encodes it with the winner; the codec's history is the
// block's starting history. Returns the winner's index; `block` gets its format and payload.
int SearchAndEncode(BlockCodec& codec, CodedBlock& block, const uint8_t* window, int32_t available,
                    int likely) {
    const EncoderHistory start = codec.SaveHistory();
    const int index = SmallestCandidate(codec, block, window, available, start, likely);
    const Candidate best = CandidateAt(index, available);
    codec.RestoreHistory(start);
    block.format = static_cast<uint8_t>(best.format | best.rawBytes << 3);
    block.sampleCount = best.sampleCount;
    codec.Encode(block, window + best.rawBytes);
    return index;
}

}  // namespace

int32_t EncodeFastBlocks(BlockCodec& codec, uint8_t format, const uint8_t* bytes, int32_t count,
                         uint8_t* records, bool (*stop)()) {
    CodedBlock block;
    block.format = format;
    block.sampleCount = kBlockBytes / BytesPerSample(format);
    int32_t length = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (stop != nullptr && stop()) {
            return -1;
        }
        block.payload = records + length + 2;
        codec.Encode(block, bytes + int64_t{i} * kBlockBytes);
        records[length] = block.header;
        records[length + 1] = block.format;
        length += 2 + block.codedLength;
    }
    return length;
}

SearchedRun SearchBlocks(BlockCodec& codec, const uint8_t* bytes, int32_t count, int likely,
                         uint8_t* records, bool (*stop)()) {
    SearchedRun run;
    run.likelyCandidate = likely;
    CodedBlock block;
    for (int32_t i = 0; i < count; ++i) {
        if (stop != nullptr && stop()) {
            run.recordBytes = -1;
            return run;
        }
        uint8_t* record = records + run.recordBytes;
        // The payload goes after the header, the format and at most one raw byte; the raw
        // byte's slot is closed up below when the block has none.
        block.payload = record + 3;
        const uint8_t* window = bytes + run.inputBytes;
        run.likelyCandidate =
            SearchAndEncode(codec, block, window, kSearchedRunWindow, run.likelyCandidate);
        const int32_t raw = RawByteCount(block.format);
        if (raw == 0) {
            std::memmove(record + 2, record + 3, static_cast<size_t>(block.codedLength));
        } else {
            record[2] = window[0];
        }
        record[0] = block.header;
        record[1] = block.format;
        run.recordBytes += 2 + raw + block.codedLength;
        run.inputBytes += raw + kBlockBytes;
        run.lastFormat = block.format;
        run.formatCounts[block.format & 7] += 1;
    }
    return run;
}

FormatSearch::FormatSearch(BlockCodec& codec) : codec(codec), buffer(kBufferSize) {}

void FormatSearch::StartMember() {
    bufferPos = 0;
    bufferEnd = 0;
    std::fill(std::begin(formatCounts), std::end(formatCounts), 0);
    fastFormat = 0;
    blockCount = 0;
    likelyCandidate = 0;
    codec.Reset();
}

int FormatSearch::SearchFormat(CodedBlock& block) {
    const EncoderHistory start = codec.SaveHistory();
    savedHistory[0] = start.lastSample;
    savedHistory[1] = start.lastDelta1;
    savedHistory[2] = start.lastDelta2;
    likelyCandidate =
        SearchAndEncode(codec, block, buffer.data() + bufferPos, Available(), likelyCandidate);
    formatCounts[block.format & 7] += 1;
    return block.format & 7;
}

// The most used code so far; ties keep the lower code.
void FormatSearch::PickFastFormat() {
    fastFormat = 0;
    for (int code = 1; code < 8; ++code) {
        if (formatCounts[code] > formatCounts[fastFormat]) {
            fastFormat = code;
        }
    }
}

void FormatSearch::EncodeFast(CodedBlock& block) {
    block.format = static_cast<uint8_t>(fastFormat);
    block.sampleCount = kBlockBytes / BytesPerSample(block.format);
    codec.Encode(block, buffer.data() + bufferPos);
}

int32_t FormatSearch::FastBlocksAhead(bool maximumCompression, int32_t limit) const {
    if (maximumCompression || blockCount < kMaximumSearchBlocks) {
        return 0;
    }
    return std::min(limit, Available() / kBlockBytes);
}

int32_t FormatSearch::SearchedBlocksAhead(bool maximumCompression, int32_t limit) const {
    const int32_t due = maximumCompression ? limit : kMaximumSearchBlocks - blockCount;
    const int32_t inBuffer = Available() / kSearchedRunWindow - 1;
    return std::max(0, std::min({limit, due, inBuffer}));
}

void FormatSearch::AddSearchedRun(const SearchedRun& run, int32_t blocks) {
    for (int code = 0; code < 8; ++code) {
        formatCounts[code] += run.formatCounts[code];
    }
    likelyCandidate = run.likelyCandidate;
    blockCount += blocks;
    bufferPos += run.inputBytes;
}

int FormatSearch::LikelyCode() const {
    return CandidateAt(likelyCandidate, kSearchedRunWindow).format;
}

int32_t FormatSearch::CodeNextBlock(CodedBlock& block, bool maximumCompression, bool& fastPicked) {
    if (maximumCompression || blockCount < kMaximumSearchBlocks || Available() < kBlockBytes) {
        SearchFormat(block);
    } else {
        if (!fastPicked) {
            PickFastFormat();
            fastPicked = true;
        }
        EncodeFast(block);
    }
    blockCount += 1;
    return RawByteCount(block.format) + BytesPerSample(block.format) * block.sampleCount;
}

int32_t FormatSearch::BuildRecord(const CodedBlock& block, uint8_t* record) const {
    const int32_t raw = RawByteCount(block.format);
    record[0] = block.header;
    record[1] = block.format;
    std::memcpy(record + 2, buffer.data() + bufferPos, static_cast<size_t>(raw));
    std::memcpy(record + 2 + raw, block.payload, static_cast<size_t>(block.codedLength));
    return 2 + raw + block.codedLength;
}

bool FormatSearch::NeedsRefill(int64_t consumed, int64_t fileSize) const {
    return Available() < kRefillThreshold && consumed + Available() < fileSize;
}

uint8_t* FormatSearch::PrepareRefill(int64_t consumed, int64_t fileSize, int32_t& count) {
    const int32_t kept = Available();
    std::memmove(buffer.data(), buffer.data() + bufferPos, static_cast<size_t>(kept));
    bufferPos = 0;
    bufferEnd = kept;
    const int64_t unread = fileSize - consumed - bufferEnd;
    count = static_cast<int32_t>(std::min<int64_t>(kBufferSize - bufferEnd, unread));
    return buffer.data() + bufferEnd;
}

bool DecodeBlockRecord(BlockCodec& codec, const uint8_t* record, int32_t available,
                       int64_t remaining, uint8_t* output, DecodedBlock& result) {
    if (available < 2) {
        return false;
    }
    CodedBlock block;
    block.header = record[0];
    block.format = record[1];
    const int32_t raw = RawByteCount(block.format);
    if ((block.format & 3) == 3 || raw > available - 2 || raw > remaining) {
        return false;
    }
    std::memcpy(output, record + 2, static_cast<size_t>(raw));

    // Only a member's last block is short; the writer makes it 8-bit, so its samples are its
    // bytes. A damaged multi-byte one still decodes inside the kDecodeAreaBytes area.
    const int32_t bytesPerSample = BytesPerSample(block.format);
    block.sampleCount = kBlockBytes / bytesPerSample;
    int32_t sampleBytes = bytesPerSample * block.sampleCount;
    if (remaining - raw < sampleBytes) {
        sampleBytes = static_cast<int32_t>(remaining - raw);
        block.sampleCount = sampleBytes;
    }
    // Decode only reads the payload; CodedBlock keeps one pointer type for both directions.
    block.payload = const_cast<uint8_t*>(record + 2 + raw);
    if (!codec.Decode(block, available - 2 - raw, output + raw)) {
        return false;
    }
    result.recordLength = 2 + raw + block.codedLength;
    result.outputLength = raw + sampleBytes;
    return true;
}

namespace {

// The writer's batch: up to kBlocksPerStep blocks, refilling from `bytes` as the writer refills
// from the file. Returns true when the member is complete.
bool EncodeBatch(std::span<const uint8_t> bytes, bool maximumCompression, FormatSearch& search,
                 CodedBlock& block, int64_t& consumed, std::vector<uint8_t>& records) {
    const auto fileSize = static_cast<int64_t>(bytes.size());
    uint8_t record[kMaxRecordBytes];
    bool fastPicked = false;
    for (int i = 0; i < kBlocksPerStep; ++i) {
        if (search.NeedsRefill(consumed, fileSize)) {
            int32_t count = 0;
            uint8_t* to = search.PrepareRefill(consumed, fileSize, count);
            std::memcpy(to, bytes.data() + consumed + search.bufferEnd, static_cast<size_t>(count));
            search.CommitRefill(count);
        }
        const int32_t inputBytes = search.CodeNextBlock(block, maximumCompression, fastPicked);
        const int32_t length = search.BuildRecord(block, record);
        records.insert(records.end(), record, record + length);
        search.bufferPos += inputBytes;
        consumed += inputBytes;
        if (consumed >= fileSize) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<uint8_t> EncodeMember(std::span<const uint8_t> bytes, bool maximumCompression) {
    BlockCodec codec;
    FormatSearch search(codec);
    search.StartMember();
    std::vector<uint8_t> payload(kPayloadCapacity);
    CodedBlock block;
    block.payload = payload.data();
    std::vector<uint8_t> records;
    int64_t consumed = 0;
    bool complete = false;
    while (!complete) {
        complete = EncodeBatch(bytes, maximumCompression, search, block, consumed, records);
    }
    return records;
}

// A member always has at least one block: an empty one is a single block of no samples.
bool DecodeMember(std::span<const uint8_t> records, int32_t fileSize,
                  std::vector<uint8_t>& output) {
    if (fileSize < 0) {
        return false;
    }
    output.assign(static_cast<size_t>(fileSize), 0);
    BlockCodec codec;
    codec.Reset();
    std::vector<uint8_t> area(kDecodeAreaBytes);
    size_t offset = 0;
    int32_t restored = 0;
    do {
        const size_t left = records.size() - offset;
        const auto available = static_cast<int32_t>(std::min<size_t>(left, INT32_MAX));
        DecodedBlock decoded;
        if (!DecodeBlockRecord(codec, records.data() + offset, available, fileSize - restored,
                               area.data(), decoded)) {
            return false;
        }
        std::copy_n(area.begin(), decoded.outputLength, output.begin() + restored);
        offset += static_cast<size_t>(decoded.recordLength);
        restored += decoded.outputLength;
    } while (restored < fileSize);
    return offset == records.size();
}
