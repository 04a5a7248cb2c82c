// Chunk walking for RIFF/WAVE and RF64/BW64 (little-endian sizes), FORM/AIFF or AIFC
// (big-endian sizes), chunks padded to an even length in all of them; and Wave64, whose chunks
// have 16-byte GUID ids and 64-bit sizes and are padded to a multiple of 8. Only the chunk headers
// are trusted as far as the head buffer holds them; lengths are checked against the file size,
// never against memory, and a 64-bit size is compared before it is added to anything.
#include "codec/AudioContainer.h"

#include <cstring>
#include <limits>

namespace quillpak {

namespace {

uint32_t Little16(const uint8_t* p) {
    return p[0] | p[1] << 8;
}
uint32_t Little32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Little64(const uint8_t* p) {
    return Little32(p) | static_cast<uint64_t>(Little32(p + 4)) << 32;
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

// A 64-bit length from a header as MakeLayout takes it: one past int64_t runs to the file's end
// like any other length beyond the file.
int64_t DeclaredLength(uint64_t length) {
    return length > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? 0
               : static_cast<int64_t>(length);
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

// Walks RIFF chunks from `at`. In RF64 a data chunk whose 32-bit size is 0xFFFFFFFF takes
// `longDataSize` from ds64; other chunks that need ds64's table are over 4 GB and so would end
// beyond the head, where no samples can start anyway.
std::optional<AudioLayout> RecogniseWave(std::span<const uint8_t> head, int64_t fileSize, size_t at,
                                         std::optional<uint64_t> longDataSize = std::nullopt) {
    SampleShape shape;
    bool haveFormat = false;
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
            const int64_t declared =
                size == 0xFFFFFFFF && longDataSize ? DeclaredLength(*longDataSize) : int64_t{size};
            return MakeLayout(shape, static_cast<int64_t>(at + 8), declared, fileSize);
        }
        at += 8 + static_cast<size_t>(size) + (size & 1);
    }
    return std::nullopt;
}

// RF64 and BW64: "ds64" comes first after WAVE and holds the 64-bit RIFF size, data size and
// sample count, then a table of other chunks' sizes, which is not needed here.
std::optional<AudioLayout> RecogniseRf64(std::span<const uint8_t> head, int64_t fileSize) {
    constexpr size_t kDs64Body = 20;  // after "RF64", its size, "WAVE", "ds64" and ds64's size
    if (head.size() < kDs64Body || !IsId(head.data() + 12, "ds64")) {
        return std::nullopt;
    }
    const uint32_t size = Little32(head.data() + 16);
    if (size < 24 || kDs64Body + size > head.size()) {
        return std::nullopt;
    }
    const uint64_t dataSize = Little64(head.data() + kDs64Body + 8);
    return RecogniseWave(head, fileSize, kDs64Body + size + (size & 1), dataSize);
}

// Wave64 ids: the RIFF chunk's GUID, then (with the last 12 bytes in common) WAVE, fmt and data.
constexpr uint8_t kWave64Riff[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                     0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr uint8_t kWave64Suffix[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                       0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr size_t kWave64Header = 24;  // GUID and a 64-bit size that counts the header too

bool IsWave64Id(const uint8_t* p, const char* id) {
    return IsId(p, id) && std::memcmp(p + 4, kWave64Suffix, sizeof kWave64Suffix) == 0;
}

bool IsWave64(std::span<const uint8_t> head) {
    return head.size() >= kWave64Header + 16 &&
           std::memcmp(head.data(), kWave64Riff, sizeof kWave64Riff) == 0 &&
           IsWave64Id(head.data() + kWave64Header, "wave");
}

std::optional<AudioLayout> RecogniseWave64(std::span<const uint8_t> head, int64_t fileSize) {
    SampleShape shape;
    bool haveFormat = false;
    size_t at = kWave64Header + 16;
    while (at + kWave64Header <= head.size()) {
        const uint8_t* chunk = head.data() + at;
        const uint64_t size = Little64(chunk + 16);
        if (size < kWave64Header) {
            return std::nullopt;  // a chunk shorter than its header would never move the walk
        }
        if (IsWave64Id(chunk, "data")) {
            if (!haveFormat) {
                return std::nullopt;
            }
            return MakeLayout(shape, static_cast<int64_t>(at + kWave64Header),
                              DeclaredLength(size - kWave64Header), fileSize);
        }
        if (size > head.size() - at) {
            return std::nullopt;  // ends beyond the head: no samples can start inside it
        }
        if (IsWave64Id(chunk, "fmt ")) {
            const auto bodySize = static_cast<uint32_t>(size - kWave64Header);
            if (!ReadWaveFormat(chunk + kWave64Header, bodySize, shape)) {
                return std::nullopt;
            }
            haveFormat = true;
        }
        at += static_cast<size_t>((size + 7) & ~uint64_t{7});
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
        return RecogniseWave(head, fileSize, 12);
    }
    if ((IsId(head.data(), "RF64") || IsId(head.data(), "BW64")) && IsId(head.data() + 8, "WAVE")) {
        return RecogniseRf64(head, fileSize);
    }
    if (IsWave64(head)) {
        return RecogniseWave64(head, fileSize);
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
