// What the two audio coders' members share: little-endian fields, the header's description of
// the samples, and the bytes around the samples, which pass as they are.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "codec/AudioContainer.h"
#include "codec/MemberStream.h"
#include "codec/PieceRunner.h"

namespace quillpak {

inline void PutLittle(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

inline uint64_t GetLittle(const uint8_t* p, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value |= uint64_t{p[i]} << (8 * i);
    }
    return value;
}

// A runner worth handing batches to: one piece codes as fast without it.
inline PieceRunner* SeveralPieces(PieceRunner* runner) {
    return runner != nullptr && runner->Pieces() > 1 ? runner : nullptr;
}

// The sample format in 3 bytes: channels, bytes per sample, bit 0 big-endian, bit 1 unsigned.
inline void PutSampleFormat(std::vector<uint8_t>& out, const AudioLayout& layout) {
    out.push_back(static_cast<uint8_t>(layout.channels));
    out.push_back(static_cast<uint8_t>(layout.sampleBytes));
    out.push_back(
        static_cast<uint8_t>((layout.bigEndian ? 1 : 0) | (layout.unsignedSamples ? 2 : 0)));
}

// False: not a sample format either coder writes.
inline bool ParseSampleFormat(const uint8_t* p, AudioLayout& layout) {
    layout.channels = p[0];
    layout.sampleBytes = p[1];
    layout.bigEndian = (p[2] & 1) != 0;
    layout.unsignedSamples = (p[2] & 2) != 0;
    return layout.channels >= 1 && layout.channels <= kMaxAudioChannels &&
           layout.sampleBytes >= 1 && layout.sampleBytes <= 3 && (p[2] & ~3) == 0;
}

// Where the samples lie in 16 bytes: their offset in the file and their frames.
inline void PutSampleExtent(std::vector<uint8_t>& out, const AudioLayout& layout) {
    PutLittle(out, static_cast<uint64_t>(layout.dataOffset), 8);
    PutLittle(out, static_cast<uint64_t>(layout.frameCount), 8);
}

// False: the samples would not lie inside a file of `fileSize` bytes. The format is parsed first.
inline bool ParseSampleExtent(const uint8_t* p, int64_t fileSize, AudioLayout& layout) {
    const uint64_t offset = GetLittle(p, 8);
    const uint64_t frames = GetLittle(p + 8, 8);
    if (fileSize < 0 || offset > static_cast<uint64_t>(fileSize) ||
        frames > static_cast<uint64_t>(fileSize) / static_cast<uint64_t>(layout.FrameBytes())) {
        return false;
    }
    layout.dataOffset = static_cast<int64_t>(offset);
    layout.frameCount = static_cast<int64_t>(frames);
    return layout.dataOffset + layout.DataBytes() <= fileSize;
}

// Copies `count` bytes from source to sink through `buffer`.
inline CoderStatus CopyBytes(ByteSource& source, ByteSink& sink, int64_t count,
                             std::vector<uint8_t>& buffer) {
    while (count > 0) {
        const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(buffer.size()));
        if (!ReadExactly(source, buffer.data(), n)) {
            return CoderStatus::SourceFailed;
        }
        if (!sink.Write(buffer.data(), n)) {
            return CoderStatus::SinkFailed;
        }
        count -= n;
    }
    return CoderStatus::Ok;
}

}  // namespace quillpak
