// Audio files built in memory for the extended-format tests: WAV (plain or
// WAVE_FORMAT_EXTENSIBLE; in RIFF, RF64, BW64 or Wave64), AIFF and AIFF-C (NONE or sowt) around
// generated music-like samples, with optional chunks before and after the samples, a partial last
// frame and a data length in the header that need not be the true one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillpak {

enum class Container { Wave, WaveExtensible, Aiff, AifcNone, AifcSowt, Rf64, Bw64, Wave64 };

// WAV's sample layout (little-endian, 8-bit unsigned) whatever the file around it.
bool IsWaveFamily(Container container);

struct AudioFileSpec {
    Container container = Container::Wave;
    int channels = 2;
    int sampleBytes = 2;
    int64_t frames = 10000;
    bool chunkBefore = false;   // a LIST / NAME chunk between the format and the samples
    bool chunkAfter = false;    // a chunk after the samples
    int oddBytes = 0;           // bytes of a partial frame at the end of the samples
    int64_t declaredDelta = 0;  // added to the true data length in the header (ds64's in RF64)
    bool declareZero = false;   // the header claims no data at all
    uint32_t seed = 1;
};

std::string ContainerName(Container container);

// Music-like samples: a few tones, some noise, channels related as in real recordings.
std::vector<int32_t> MusicSamples(int64_t frames, int channels, int sampleBytes, uint32_t seed);

std::vector<uint8_t> MakeAudioFile(const AudioFileSpec& spec);

}  // namespace quillpak
