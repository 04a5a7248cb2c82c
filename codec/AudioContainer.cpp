// Chunk walking for RIFF/WAVE (little-endian sizes) and FORM/AIFF or AIFC (big-endian sizes).
// Chunks are padded to an even length in both. Only the chunk headers are trusted as far as the
// head buffer holds them; lengths are checked against the file size, never against memory.
#include "codec/AudioContainer.h"

#include <cstring>

namespace quillpak {

namespace {

uint32_t Little16(const uint8_t* p) {
    return p[0] | p[1] << 8;
}
uint32_t Little32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint32_t Big16(const uint8_t* p) {
    return p[0] << 8 | p[1];
}
uint32_t Big32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
bool IsId(const uint8_t* p, const char* id) {
    return std::memcmp(p, id, 4) == 0;
}

struct SampleShape {
    int channels = 0;
    int sampleBytes = 0;
    bool bigEndian = false;
    bool unsignedSamples = false;
};

bool Usable(const SampleShape& shape) {
    return shape.channels >= 1 && shape.channels <= kMaxAudioChannels && shape.sampleBytes >= 1 &&
           shape.sampleBytes <= 3;
}

// The samples from `offset` on, `declared` bytes long by the header: cut to the file and to
// whole frames; a declared length of 0 means "to the end of the file".
std::optional<AudioLayout> MakeLayout(const SampleShape& shape, int64_t offset, int64_t declared,
                                      int64_t fileSize) {
    if (!Usable(shape) || offset > fileSize) {
        return std::nullopt;
    }
    const int64_t remaining = fileSize - offset;
    const int64_t length = declared <= 0 || declared > remaining ? remaining : declared;
    AudioLayout layout;
    layout.dataOffset = offset;
    layout.channels = shape.channels;
    layout.sampleBytes = shape.sampleBytes;
    layout.bigEndian = shape.bigEndian;
    layout.unsignedSamples = shape.unsignedSamples;
    layout.frameCount = length / layout.FrameBytes();
    if (layout.frameCount == 0) {
        return std::nullopt;
    }
    return layout;
}

// "fmt " body: tag 1 (PCM) or 0xFFFE with a PCM sub-format; the container width comes from
// the block alignment, so 20 bits in 3 bytes count as 24-bit.
bool ReadWaveFormat(const uint8_t* body, uint32_t size, SampleShape& shape) {
    if (size < 16) {
        return false;
    }
    const uint32_t tag = Little16(body);
    if (tag == 0xFFFE) {
        if (size < 40 || Little16(body + 24) != 1) {
            return false;
        }
    } else if (tag != 1) {
        return false;
    }
    const uint32_t channels = Little16(body + 2);
    const uint32_t blockAlign = Little16(body + 12);
    const uint32_t bits = Little16(body + 14);
    if (channels == 0 || blockAlign % channels != 0) {
        return false;
    }
    shape.channels = static_cast<int>(channels);
    shape.sampleBytes = static_cast<int>(blockAlign / channels);
    shape.unsignedSamples = shape.sampleBytes == 1;
    return bits >= 1 && bits <= static_cast<uint32_t>(8 * shape.sampleBytes);
}

std::optional<AudioLayout> RecogniseWave(std::span<const uint8_t> head, int64_t fileSize) {
    SampleShape shape;
    bool haveFormat = false;
    size_t at = 12;
    while (at + 8 <= head.size()) {
        const uint8_t* chunk = head.data() + at;
        const uint32_t size = Little32(chunk + 4);
        if (IsId(chunk, "fmt ")) {
            if (at + 8 + size > head.size() || !ReadWaveFormat(chunk + 8, size, shape)) {
                return std::nullopt;
            }
            haveFormat = true;
        } else if (IsId(chunk, "data")) {
            if (!haveFormat) {
                return std::nullopt;
            }
            return MakeLayout(shape, static_cast<int64_t>(at + 8), size, fileSize);
        }
        at += 8 + static_cast<size_t>(size) + (size & 1);
    }
    return std::nullopt;
}

// "COMM": channels, frames, bits, an 80-bit rate; AIFC adds the compression type.
bool ReadAiffCommon(const uint8_t* body, uint32_t size, bool compressed, SampleShape& shape) {
    if (size < 18 || (compressed && size < 22)) {
        return false;
    }
    shape.channels = static_cast<int>(Big16(body));
    const uint32_t bits = Big16(body + 6);
    shape.sampleBytes = static_cast<int>((bits + 7) / 8);
    shape.bigEndian = true;
    if (compressed) {
        if (IsId(body + 18, "sowt")) {
            shape.bigEndian = false;
        } else if (!IsId(body + 18, "NONE")) {
            return false;
        }
    }
    return bits >= 1;
}

std::optional<AudioLayout> RecogniseAiff(std::span<const uint8_t> head, int64_t fileSize,
                                         bool compressed) {
    SampleShape shape;
    bool haveCommon = false;
    size_t at = 12;
    while (at + 8 <= head.size()) {
        const uint8_t* chunk = head.data() + at;
        const uint32_t size = Big32(chunk + 4);
        if (IsId(chunk, "COMM")) {
            if (at + 8 + size > head.size() ||
                !ReadAiffCommon(chunk + 8, size, compressed, shape)) {
                return std::nullopt;
            }
            haveCommon = true;
        } else if (IsId(chunk, "SSND")) {
            // The samples follow an offset and a block size, and `offset` bytes of padding.
            if (!haveCommon || size < 8 || at + 16 > head.size()) {
                return std::nullopt;
            }
            const int64_t skip = Big32(chunk + 8);
            const int64_t declared = int64_t{size} - 8 - skip;
            if (declared <= 0) {
                return std::nullopt;
            }
            return MakeLayout(shape, static_cast<int64_t>(at) + 16 + skip, declared, fileSize);
        }
        at += 8 + static_cast<size_t>(size) + (size & 1);
    }
    return std::nullopt;
}

}  // namespace

std::optional<AudioLayout> RecogniseAudio(std::span<const uint8_t> head, int64_t fileSize) {
    if (head.size() > static_cast<size_t>(kAudioHeadScan)) {
        head = head.first(static_cast<size_t>(kAudioHeadScan));
    }
    if (head.size() < 12) {
        return std::nullopt;
    }
    if (IsId(head.data(), "RIFF") && IsId(head.data() + 8, "WAVE")) {
        return RecogniseWave(head, fileSize);
    }
    if (IsId(head.data(), "FORM") && IsId(head.data() + 8, "AIFF")) {
        return RecogniseAiff(head, fileSize, false);
    }
    if (IsId(head.data(), "FORM") && IsId(head.data() + 8, "AIFC")) {
        return RecogniseAiff(head, fileSize, true);
    }
    return std::nullopt;
}

}  // namespace quillpak
