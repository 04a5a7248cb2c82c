// Recognises PCM sample data inside WAV (plain and WAVE_FORMAT_EXTENSIBLE, in RIFF, RF64, BW64
// and Wave64 files), AIFF and AIFF-C (NONE and sowt) files: where the samples start, how many whole
// sample frames follow and how a sample is laid out. Everything else of the file (its header, a
// partial last frame, trailing chunks) is left to the caller to keep byte for byte, so a file whose
// header is wrong or that only looks like audio still comes back exactly: the layout only decides
// how well it codes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace quillpak {

inline constexpr int kMaxAudioChannels = 8;

// How an audio member's header gives the sample format and where the samples lie: in fields of 3
// and 16 bytes, or compact, in one byte and two base-128 numbers (a tiny recording's archive is
// smaller by a dozen bytes).
enum class HeaderForm { Fixed, Compact };
// The recogniser looks at this many leading bytes at most; the samples must start inside them.
inline constexpr int64_t kAudioHeadScan = 1 << 16;

struct AudioLayout {
    int64_t dataOffset = 0;  // bytes before the first sample
    int64_t frameCount = 0;  // whole sample frames (one sample of every channel)
    int channels = 1;        // 1 ... kMaxAudioChannels
    int sampleBytes = 2;     // 1, 2 or 3
    bool bigEndian = false;
    bool unsignedSamples = false;  // 8-bit WAV samples are offset by 128

    int64_t FrameBytes() const { return int64_t{channels} * sampleBytes; }
    int64_t DataBytes() const { return frameCount * FrameBytes(); }
    bool operator==(const AudioLayout&) const = default;
};

// `head` holds the file's first bytes (up to kAudioHeadScan), `fileSize` its length. The data
// length is the data chunk's, cut to what the file holds and to whole frames; a chunk that
// claims nothing (a stream header written before its length was known) runs to the file's end.
std::optional<AudioLayout> RecogniseAudio(std::span<const uint8_t> head, int64_t fileSize);

}  // namespace quillpak
