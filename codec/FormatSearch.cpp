// Sample-format search and the member-level block driver. For each block the writer either tries
// every candidate format on the next window by an exact size estimate (the maximum search) or
// reuses the format the maximum search chose most often in this member (the fast mode). The same
// batch step serves the archive writer and the in-memory drivers at the end of this file, so both
// produce the same bytes.
#include "codec/FormatSearch.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>

namespace quillpak {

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

// Searches the block at `window` and lays out its record at `record`: header, format, the raw
// bytes skipped, then the payload of the winner, encoded in place. The codec's history is the
// block's starting history. Returns the winner's index; `block` gets its format and lengths.
int SearchAndEncode(BlockCodec& codec, CodedBlock& block, const uint8_t* window, int32_t available,
                    int likely, uint8_t* record) {
    const EncoderHistory start = codec.SaveHistory();
    const int index = SmallestCandidate(codec, block, window, available, start, likely);
    const Candidate best = CandidateAt(index, available);
    codec.RestoreHistory(start);
    block.format = static_cast<uint8_t>(best.format | best.rawBytes << 3);
    block.sampleCount = best.sampleCount;
    block.payload = record + 2 + best.rawBytes;
    codec.Encode(block, window + best.rawBytes);
    record[0] = block.header;
    record[1] = block.format;
    if (best.rawBytes > 0) {
        std::memcpy(record + 2, window, static_cast<size_t>(best.rawBytes));
    }
    return index;
}

int32_t RecordBytes(const CodedBlock& block) {
    return 2 + RawByteCount(block.format) + block.codedLength;
}

int32_t InputBytes(const CodedBlock& block) {
    return RawByteCount(block.format) + BytesPerSample(block.format) * block.sampleCount;
}

}  // namespace

int32_t EncodeFastBlocks(BlockCodec& codec, uint8_t format, const uint8_t* bytes, int32_t count,
                         uint8_t* records, const StopFlag* stop) {
    CodedBlock block;
    block.format = format;
    block.sampleCount = kBlockBytes / BytesPerSample(format);
    int32_t length = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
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
                         uint8_t* records, const StopFlag* stop) {
    SearchedRun run;
    run.likelyCandidate = likely;
    CodedBlock block;
    for (int32_t i = 0; i < count; ++i) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
            run.recordBytes = -1;
            return run;
        }
        const uint8_t* window = bytes + run.inputBytes;
        run.likelyCandidate = SearchAndEncode(codec, block, window, kSearchedRunWindow,
                                              run.likelyCandidate, records + run.recordBytes);
        run.recordBytes += RecordBytes(block);
        run.inputBytes += InputBytes(block);
        run.lastFormat = block.format;
        run.formatCounts[block.format & 7] += 1;
    }
    return run;
}

FormatSearch::FormatSearch(BlockCodec& codec) : codec(codec) {}

void FormatSearch::StartMember() {
    std::fill(std::begin(formatCounts), std::end(formatCounts), 0);
    fastFormat = 0;
    blockCount = 0;
    likelyCandidate = 0;
    codec.Reset();
}

void FormatSearch::PickFastFormat() {
    fastFormat = 0;
    for (int code = 1; code < 8; ++code) {
        if (formatCounts[code] > formatCounts[fastFormat]) {
            fastFormat = code;
        }
    }
}

BlockStep FormatSearch::CodeNextBlock(std::span<const uint8_t> input, bool maximumCompression,
                                      bool& fastPicked, uint8_t* record) {
    const auto available = static_cast<int32_t>(std::min<size_t>(input.size(), kBatchInputBytes));
    CodedBlock block;
    if (maximumCompression || blockCount < kMaximumSearchBlocks || available < kBlockBytes) {
        likelyCandidate =
            SearchAndEncode(codec, block, input.data(), available, likelyCandidate, record);
        formatCounts[block.format & 7] += 1;
    } else {
        if (!fastPicked) {
            PickFastFormat();
            fastPicked = true;
        }
        block.format = static_cast<uint8_t>(fastFormat);
        block.sampleCount = kBlockBytes / BytesPerSample(block.format);
        block.payload = record + 2;
        codec.Encode(block, input.data());
        record[0] = block.header;
        record[1] = block.format;
    }
    blockCount += 1;
    return {InputBytes(block), RecordBytes(block)};
}

// How many of the next `limit` blocks CodeNextBlock would code in fast mode, all of them lying in
// the input: 0 while the maximum search is still due.
int32_t FormatSearch::FastBlocksAhead(bool maximumCompression, int32_t available,
                                      int32_t limit) const {
    if (maximumCompression || blockCount < kMaximumSearchBlocks) {
        return 0;
    }
    return std::min(limit, available / kBlockBytes);
}

// How many of the next `limit` blocks CodeNextBlock would code by the maximum search with a whole
// window each, none of them at the member's tail (SearchBlocks' precondition).
int32_t FormatSearch::SearchedBlocksAhead(bool maximumCompression, int32_t available,
                                          int32_t limit) const {
    const int32_t due = maximumCompression ? limit : kMaximumSearchBlocks - blockCount;
    const int32_t inInput = available / kSearchedRunWindow - 1;
    return std::max(0, std::min({limit, due, inInput}));
}

// Codes `blocks` fast-mode blocks from `bytes` on the run coder and appends their records. False,
// with nothing added, when the run was stopped.
bool FormatSearch::CodeFastRun(BlockRunCoder& runCoder, const uint8_t* bytes, int32_t blocks,
                               bool& fastPicked, uint8_t* records, BatchStep& batch) {
    if (!fastPicked) {
        PickFastFormat();
        fastPicked = true;
    }
    const auto format = static_cast<uint8_t>(fastFormat);
    if (!runCoder.CodeFast(format, bytes, blocks, codec.SaveHistory())) {
        return false;
    }
    const int32_t inputBytes = blocks * kBlockBytes;
    codec.RestoreHistory(HistoryBefore(format, bytes + inputBytes));
    blockCount += blocks;
    for (int piece = 0; piece < runCoder.Threads(); ++piece) {
        const std::span<uint8_t> pieceRecords = runCoder.Piece(piece);
        std::memcpy(records + batch.recordBytes, pieceRecords.data(), pieceRecords.size());
        batch.recordBytes += static_cast<int32_t>(pieceRecords.size());
    }
    batch.blocks += blocks;
    batch.inputBytes += inputBytes;
    return true;
}

// Codes up to `blocks` blocks by the maximum search on the run coder and appends the records of
// the pieces whose start held, taking their counts as if CodeNextBlock had coded them. False when
// the run was stopped.
bool FormatSearch::CodeSearchedRun(BlockRunCoder& runCoder, const uint8_t* bytes, int32_t blocks,
                                   uint8_t* records, BatchStep& batch) {
    const int likelyCode = CandidateAt(likelyCandidate, kSearchedRunWindow).format;
    const int held =
        runCoder.CodeSearched(bytes, blocks, codec.SaveHistory(), likelyCode, likelyCandidate);
    int32_t runBytes = 0;
    for (int piece = 0; piece < held; ++piece) {
        const int32_t pieceBlocks = runCoder.PieceBlocks(piece);
        if (pieceBlocks == 0) {
            continue;
        }
        const SearchedRun& run = runCoder.Searched(piece);
        runBytes += run.inputBytes;
        codec.RestoreHistory(HistoryBefore(run.lastFormat, bytes + runBytes));
        for (int code = 0; code < 8; ++code) {
            formatCounts[code] += run.formatCounts[code];
        }
        likelyCandidate = run.likelyCandidate;
        blockCount += pieceBlocks;
        const std::span<uint8_t> pieceRecords = runCoder.Piece(piece);
        std::memcpy(records + batch.recordBytes, pieceRecords.data(), pieceRecords.size());
        batch.recordBytes += static_cast<int32_t>(pieceRecords.size());
        batch.blocks += pieceBlocks;
    }
    batch.inputBytes += runBytes;
    return held > 0;
}

BatchStep FormatSearch::CodeBatch(std::span<const uint8_t> input, bool maximumCompression,
                                  uint8_t* records, BlockRunCoder* runCoder, const StopFlag* stop) {
    // No batch looks further ahead; this keeps every count inside 32 bits.
    input = input.first(std::min<size_t>(input.size(), kBatchInputBytes));
    const auto size = static_cast<int32_t>(input.size());
    BatchStep batch;
    bool fastPicked = false;
    do {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
            batch.stopped = true;
            break;
        }
        const int32_t left = kBlocksPerStep - batch.blocks;
        const int32_t available = size - batch.inputBytes;
        const uint8_t* next = input.data() + batch.inputBytes;
        const int32_t fast = runCoder ? FastBlocksAhead(maximumCompression, available, left) : 0;
        const int32_t searched =
            runCoder ? SearchedBlocksAhead(maximumCompression, available, left) : 0;
        if (fast > 1) {
            batch.stopped = !CodeFastRun(*runCoder, next, fast, fastPicked, records, batch);
        } else if (runCoder && searched >= 2 * runCoder->Threads()) {
            batch.stopped = !CodeSearchedRun(*runCoder, next, searched, records, batch);
        } else {
            const BlockStep step =
                CodeNextBlock(input.subspan(batch.inputBytes), maximumCompression, fastPicked,
                              records + batch.recordBytes);
            batch.blocks += 1;
            batch.inputBytes += step.inputBytes;
            batch.recordBytes += step.recordBytes;
        }
    } while (!batch.stopped && batch.blocks < kBlocksPerStep && batch.inputBytes < size);
    return batch;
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

std::vector<uint8_t> EncodeMember(std::span<const uint8_t> bytes, bool maximumCompression) {
    BlockCodec codec;
    FormatSearch search(codec);
    search.StartMember();
    std::vector<uint8_t> records;
    std::vector<uint8_t> batchRecords(kBatchRecordBytes);
    size_t consumed = 0;
    do {
        const BatchStep batch =
            search.CodeBatch(bytes.subspan(consumed), maximumCompression, batchRecords.data());
        records.insert(records.end(), batchRecords.begin(),
                       batchRecords.begin() + batch.recordBytes);
        consumed += static_cast<size_t>(batch.inputBytes);
    } while (consumed < bytes.size());
    return records;
}

void MemberDecoder::StartMember(int64_t size) {
    codec.Reset();
    fileSize = size;
    restored = 0;
}

DecodeStep MemberDecoder::DecodeBlocks(RecordSource& source, int64_t maxBlocks, uint8_t* output,
                                       const StopFlag* stop) {
    DecodeStep step;
    for (int64_t blocks = 0;;) {
        if (stop && stop->load(std::memory_order_relaxed)) {
            step.outcome = DecodeOutcome::Stopped;
            return step;
        }
        if (!source.FillRecords()) {
            step.outcome = DecodeOutcome::SourceFailed;
            return step;
        }
        const std::span<const uint8_t> records = source.BufferedRecords();
        const auto available = static_cast<int32_t>(std::min<size_t>(records.size(), INT32_MAX));
        DecodedBlock block;
        if (!DecodeBlockRecord(codec, records.data(), available, fileSize - restored,
                               output + step.outputBytes, block)) {
            step.outcome = DecodeOutcome::Damaged;
            return step;
        }
        source.TakeRecords(block.recordLength);
        step.recordBytes += block.recordLength;
        step.outputBytes += block.outputLength;
        restored += block.outputLength;
        if (restored >= fileSize) {
            step.outcome = DecodeOutcome::MemberDone;
            return step;
        }
        if (++blocks == maxBlocks) {
            step.outcome = DecodeOutcome::StepDone;
            return step;
        }
    }
}

namespace {

// Records that lie whole in memory.
class MemoryRecords final : public RecordSource {
public:
    explicit MemoryRecords(std::span<const uint8_t> records) : records(records) {}

    bool FillRecords() override { return true; }
    std::span<const uint8_t> BufferedRecords() const override { return records; }
    void TakeRecords(int32_t count) override { records = records.subspan(count); }

private:
    std::span<const uint8_t> records;
};

}  // namespace

// The last block may be a damaged one that writes a whole decoding area past the member's end.
bool DecodeMember(std::span<const uint8_t> records, int32_t fileSize,
                  std::vector<uint8_t>& output) {
    if (fileSize < 0) {
        return false;
    }
    output.assign(static_cast<size_t>(fileSize) + kDecodeAreaBytes, 0);
    BlockCodec codec;
    MemberDecoder decoder(codec);
    decoder.StartMember(fileSize);
    MemoryRecords source(records);
    const DecodeStep step = decoder.DecodeBlocks(source, INT64_MAX, output.data());
    output.resize(static_cast<size_t>(fileSize));
    return step.outcome == DecodeOutcome::MemberDone &&
           static_cast<size_t>(step.recordBytes) == records.size();
}

}  // namespace quillpak
