// What the two audio coders' members share: little-endian fields, the header's description of
// the samples, the bytes around the samples, which pass as they are, and the walk through the
// samples a batch of frames or blocks at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "codec/AudioContainer.h"
#include "codec/Base128.h"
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
inline bool SetSampleExtent(uint64_t offset, uint64_t frames, int64_t fileSize,
                            AudioLayout& layout) {
    if (fileSize < 0 || offset > static_cast<uint64_t>(fileSize) ||
        frames > static_cast<uint64_t>(fileSize) / static_cast<uint64_t>(layout.FrameBytes())) {
        return false;
    }
    layout.dataOffset = static_cast<int64_t>(offset);
    layout.frameCount = static_cast<int64_t>(frames);
    return layout.dataOffset + layout.DataBytes() <= fileSize;
}

// The compact sample format: bits 0-2 channels - 1, bits 3-4 bytes per sample - 1, bit 5
// big-endian, bit 6 unsigned.
inline uint8_t CompactSampleFormat(const AudioLayout& layout) {
    return static_cast<uint8_t>((layout.channels - 1) | (layout.sampleBytes - 1) << 3 |
                                (layout.bigEndian ? 0x20 : 0) |
                                (layout.unsignedSamples ? 0x40 : 0));
}

inline bool ParseCompactSampleFormat(uint8_t byte, AudioLayout& layout) {
    const uint8_t format[3] = {static_cast<uint8_t>((byte & 7) + 1),
                               static_cast<uint8_t>(((byte >> 3) & 3) + 1),
                               static_cast<uint8_t>((byte >> 5) & 3)};
    return (byte & 0x80) == 0 && ParseSampleFormat(format, layout);
}

// A member's header: the sample format, the coder's own `middle` bytes, where the samples lie.
inline std::vector<uint8_t> MemberHeader(const AudioLayout& layout, std::span<const uint8_t> middle,
                                         HeaderForm form) {
    std::vector<uint8_t> header;
    if (form == HeaderForm::Fixed) {
        PutSampleFormat(header, layout);
    } else {
        header.push_back(CompactSampleFormat(layout));
    }
    header.insert(header.end(), middle.begin(), middle.end());
    if (form == HeaderForm::Fixed) {
        PutSampleExtent(header, layout);
    } else {
        AppendShortestNumber(header, static_cast<uint64_t>(layout.dataOffset));
        AppendShortestNumber(header, static_cast<uint64_t>(layout.frameCount));
    }
    return header;
}

// Reads the header of a member of `fileSize` bytes coded in `codedSize`, reading none of the
// bytes after it; `middle` takes the coder's own bytes and `headerBytes` the header's length.
// Damaged when it is not such a header.
inline CoderStatus ReadMemberHeader(ByteSource& coded, int64_t codedSize, int64_t fileSize,
                                    HeaderForm form, std::span<uint8_t> middle, AudioLayout& layout,
                                    int64_t& headerBytes) {
    headerBytes = 0;
    bool readFailed = false;
    const auto take = [&](uint8_t* out, int64_t count) {
        if (count > codedSize - headerBytes) return false;
        readFailed = !ReadExactly(coded, out, count);
        headerBytes += count;
        return !readFailed;
    };
    const auto middleBytes = static_cast<int64_t>(middle.size());
    uint8_t format[3];
    uint64_t offset = 0;
    uint64_t frames = 0;
    bool parsed = false;
    if (form == HeaderForm::Fixed) {
        uint8_t extent[16] = {};
        parsed = take(format, 3) && ParseSampleFormat(format, layout) &&
                 take(middle.data(), middleBytes) && take(extent, 16);
        offset = GetLittle(extent, 8);
        frames = GetLittle(extent + 8, 8);
    } else {
        const auto byte = [&](uint8_t& b) { return take(&b, 1); };
        parsed = take(format, 1) && ParseCompactSampleFormat(format[0], layout) &&
                 take(middle.data(), middleBytes) && ReadNumber(byte, offset) &&
                 ReadNumber(byte, frames);
    }
    if (readFailed) return CoderStatus::SourceFailed;
    return parsed && SetSampleExtent(offset, frames, fileSize, layout) ? CoderStatus::Ok
                                                                       : CoderStatus::Damaged;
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

// The batches of the coders: an encoder offers Samples() (also the buffer for the bytes around
// them), SampleFrames(), Code(frames), CodedBytes() and WriteTo(sink); a decoder Samples(),
// RecordBytes() (read so far by this batch), Read(coded, remaining, available, sampleFrames) and
// DecodeTo(sink).

// Writes `header`, then the member's bytes before the samples.
inline CoderStatus StartEncodedMember(const AudioLayout& layout, ByteSource& member,
                                      int64_t fileSize, std::span<const uint8_t> header,
                                      ByteSink& out, std::vector<uint8_t>& buffer) {
    if (layout.dataOffset + layout.DataBytes() > fileSize) {
        return CoderStatus::SourceFailed;
    }
    if (!out.Write(header.data(), static_cast<int64_t>(header.size()))) {
        return CoderStatus::SinkFailed;
    }
    return CopyBytes(member, out, layout.dataOffset, buffer);
}

// Writes `header`, then the member's bytes before the samples, the samples' records and the
// bytes after them.
template <typename Encoder>
CoderStatus EncodeInBatches(const AudioLayout& layout, ByteSource& member, int64_t fileSize,
                            std::span<const uint8_t> header, ByteSink& out, Encoder& batch) {
    std::vector<uint8_t>& buffer = batch.Samples();
    CoderStatus status = StartEncodedMember(layout, member, fileSize, header, out, buffer);
    for (int64_t done = 0; status == CoderStatus::Ok && done < layout.frameCount;) {
        const int64_t n = std::min(batch.SampleFrames(), layout.frameCount - done);
        if (!ReadExactly(member, buffer.data(), n * layout.FrameBytes())) {
            return CoderStatus::SourceFailed;
        }
        batch.Code(n);
        status = batch.WriteTo(out);
        done += n;
    }
    if (status != CoderStatus::Ok) {
        return status;
    }
    return CopyBytes(member, out, fileSize - layout.dataOffset - layout.DataBytes(), buffer);
}

// EncodeInBatches over two batches, whose coder also offers Code(frames, alongside): the calling
// thread reads the next batch and writes the one before while the others code this one, so the
// reads and writes cost no coding time.
template <typename Encoder>
CoderStatus EncodeInOverlappedBatches(const AudioLayout& layout, ByteSource& member,
                                      int64_t fileSize, std::span<const uint8_t> header,
                                      ByteSink& out, Encoder& first, Encoder& second) {
    Encoder* coding = &first;
    Encoder* other = &second;
    CoderStatus status = StartEncodedMember(layout, member, fileSize, header, out, first.Samples());
    const int64_t frameBytes = layout.FrameBytes();
    int64_t n = std::min(first.SampleFrames(), layout.frameCount);
    if (status == CoderStatus::Ok && !ReadExactly(member, first.Samples().data(), n * frameBytes)) {
        return CoderStatus::SourceFailed;
    }
    for (int64_t done = 0; status == CoderStatus::Ok && done < layout.frameCount;) {
        const int64_t next = std::min(other->SampleFrames(), layout.frameCount - done - n);
        bool read = true;
        coding->Code(n, [&, wrote = done > 0] {
            if (wrote) status = other->WriteTo(out);
            if (status == CoderStatus::Ok && next > 0) {
                read = ReadExactly(member, other->Samples().data(), next * frameBytes);
            }
        });
        if (!read) {
            return CoderStatus::SourceFailed;
        }
        done += n;
        n = next;
        std::swap(coding, other);
    }
    if (status == CoderStatus::Ok && layout.frameCount > 0) {
        status = other->WriteTo(out);
    }
    if (status != CoderStatus::Ok) {
        return status;
    }
    return CopyBytes(member, out, fileSize - layout.dataOffset - layout.DataBytes(),
                     first.Samples());
}

// Restores the member whose header gave `layout` from the `left` coded bytes after the header:
// the bytes before the samples, the samples' records, which must take exactly what the bytes
// after the samples leave, and those bytes.
template <typename Decoder>
CoderStatus DecodeInBatches(const AudioLayout& layout, ByteSource& coded, int64_t left,
                            int64_t fileSize, ByteSink& out, Decoder& batch) {
    const int64_t tail = fileSize - layout.dataOffset - layout.DataBytes();
    left -= layout.dataOffset;
    if (left < tail) {
        return CoderStatus::Damaged;
    }
    CoderStatus status = CopyBytes(coded, out, layout.dataOffset, batch.Samples());
    for (int64_t done = 0; status == CoderStatus::Ok && done < layout.frameCount;) {
        int64_t sampleFrames = 0;
        status = batch.Read(coded, layout.frameCount - done, left - tail, sampleFrames);
        if (status == CoderStatus::Ok) {
            status = batch.DecodeTo(out);
        }
        done += sampleFrames;
    }
    if (status != CoderStatus::Ok) {
        return status;
    }
    if (batch.RecordBytes() != left - tail) {
        return CoderStatus::Damaged;
    }
    return CopyBytes(coded, out, tail, batch.Samples());
}

// DecodeInBatches over two batches, whose decoder also offers Decode(alongside) and WriteTo(sink):
// the calling thread writes the batch before and reads the next while the others decode this
// one. What reaches the sink is what DecodeInBatches gives it, also on damage.
template <typename Decoder>
CoderStatus DecodeInOverlappedBatches(const AudioLayout& layout, ByteSource& coded, int64_t left,
                                      int64_t fileSize, ByteSink& out, Decoder& first,
                                      Decoder& second) {
    const int64_t tail = fileSize - layout.dataOffset - layout.DataBytes();
    left -= layout.dataOffset;
    if (left < tail) {
        return CoderStatus::Damaged;
    }
    const int64_t records = left - tail;
    CoderStatus status = CopyBytes(coded, out, layout.dataOffset, first.Samples());
    Decoder* decoding = &first;
    Decoder* other = &second;
    int64_t frames = 0;
    if (status == CoderStatus::Ok && layout.frameCount > 0) {
        status = first.Read(coded, layout.frameCount, records, frames);
    }
    for (int64_t done = 0; status == CoderStatus::Ok && done < layout.frameCount;) {
        const int64_t remaining = layout.frameCount - done - frames;
        int64_t nextFrames = 0;
        CoderStatus written = CoderStatus::Ok;
        CoderStatus read = CoderStatus::Ok;
        decoding->Decode([&, wrote = done > 0] {
            if (wrote) written = other->WriteTo(out);
            if (written == CoderStatus::Ok && remaining > 0) {
                read = other->Read(coded, remaining, records - decoding->RecordBytes(), nextFrames);
            }
        });
        if (written != CoderStatus::Ok) {
            return written;
        }
        if (read != CoderStatus::Ok) {
            status = decoding->WriteTo(out);
            return status != CoderStatus::Ok ? status : read;
        }
        done += frames;
        frames = nextFrames;
        std::swap(decoding, other);
    }
    if (status == CoderStatus::Ok && layout.frameCount > 0) {
        status = other->WriteTo(out);
    }
    if (status != CoderStatus::Ok) {
        return status;
    }
    if (first.RecordBytes() + second.RecordBytes() != records) {
        return CoderStatus::Damaged;
    }
    return CopyBytes(coded, out, tail, first.Samples());
}

// The coded size of whole frames of samples, without any header.
template <typename Encoder>
int64_t CodedSizeInBatches(const AudioLayout& layout, std::span<const uint8_t> samples,
                           Encoder& batch) {
    const int64_t frames = static_cast<int64_t>(samples.size()) / layout.FrameBytes();
    int64_t total = 0;
    for (int64_t done = 0; done < frames;) {
        const int64_t n = std::min(batch.SampleFrames(), frames - done);
        std::memcpy(batch.Samples().data(), samples.data() + done * layout.FrameBytes(),
                    static_cast<size_t>(n * layout.FrameBytes()));
        batch.Code(n);
        total += batch.CodedBytes();
        done += n;
    }
    return total;
}

}  // namespace quillpak
