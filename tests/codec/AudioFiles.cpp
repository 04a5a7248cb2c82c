#include "tests/codec/AudioFiles.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace quillpak {

namespace {

void Put(std::vector<uint8_t>& out, uint64_t value, int bytes, bool big) {
    for (int i = 0; i < bytes; ++i) {
        const int shift = 8 * (big ? bytes - 1 - i : i);
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

void PutId(std::vector<uint8_t>& out, const char* id) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(id[i]));
    }
}

bool BigEndianSamples(Container c) {
    return c == Container::Aiff || c == Container::AifcNone;
}
bool IsAiff(Container c) {
    return c == Container::Aiff || c == Container::AifcNone || c == Container::AifcSowt;
}

std::vector<uint8_t> SampleBytes(const AudioFileSpec& spec) {
    std::vector<uint8_t> bytes;
    const bool unsignedBytes = spec.sampleBytes == 1 && !IsAiff(spec.container);
    for (const int32_t v : MusicSamples(spec.frames, spec.channels, spec.sampleBytes, spec.seed)) {
        const uint32_t stored =
            unsignedBytes ? static_cast<uint32_t>(v + 128) : static_cast<uint32_t>(v);
        Put(bytes, stored, spec.sampleBytes, BigEndianSamples(spec.container));
    }
    for (int i = 0; i < spec.oddBytes; ++i) {
        bytes.push_back(static_cast<uint8_t>(0x5A + i));
    }
    return bytes;
}

uint32_t Declared(const AudioFileSpec& spec, size_t trueLength) {
    return spec.declareZero
               ? 0
               : static_cast<uint32_t>(static_cast<int64_t>(trueLength) + spec.declaredDelta);
}

std::vector<uint8_t> Wave(const AudioFileSpec& spec, const std::vector<uint8_t>& samples) {
    const bool extensible = spec.container == Container::WaveExtensible;
    std::vector<uint8_t> out;
    PutId(out, "RIFF");
    Put(out, 0, 4, false);  // patched below
    PutId(out, "WAVE");
    PutId(out, "fmt ");
    Put(out, extensible ? 40 : 16, 4, false);
    Put(out, extensible ? 0xFFFE : 1, 2, false);
    Put(out, static_cast<uint64_t>(spec.channels), 2, false);
    Put(out, 44100, 4, false);
    Put(out, static_cast<uint64_t>(44100 * spec.channels * spec.sampleBytes), 4, false);
    Put(out, static_cast<uint64_t>(spec.channels * spec.sampleBytes), 2, false);
    Put(out, static_cast<uint64_t>(8 * spec.sampleBytes), 2, false);
    if (extensible) {
        Put(out, 22, 2, false);
        Put(out, static_cast<uint64_t>(8 * spec.sampleBytes), 2, false);
        Put(out, 3, 4, false);
        Put(out, 1, 2, false);  // PCM sub-format GUID, first two bytes
        const uint8_t rest[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        out.insert(out.end(), rest, rest + 14);
    }
    if (spec.chunkBefore) {
        PutId(out, "LIST");
        Put(out, 7, 4, false);
        out.insert(out.end(), {'I', 'N', 'F', 'O', 'a', 'b', 'c', 0});  // odd size, padded
    }
    PutId(out, "data");
    Put(out, Declared(spec, samples.size()), 4, false);
    out.insert(out.end(), samples.begin(), samples.end());
    if (samples.size() % 2 != 0) {
        out.push_back(0);
    }
    if (spec.chunkAfter) {
        PutId(out, "id3 ");
        Put(out, 10, 4, false);
        out.insert(out.end(), {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0});
    }
    const auto riff = static_cast<uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i) {
        out[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(riff >> (8 * i));
    }
    return out;
}

std::vector<uint8_t> Aiff(const AudioFileSpec& spec, const std::vector<uint8_t>& samples) {
    const bool compressed = spec.container != Container::Aiff;
    std::vector<uint8_t> out;
    PutId(out, "FORM");
    Put(out, 0, 4, true);
    PutId(out, compressed ? "AIFC" : "AIFF");
    if (compressed) {
        PutId(out, "FVER");
        Put(out, 4, 4, true);
        Put(out, 0xA2805140, 4, true);
    }
    PutId(out, "COMM");
    Put(out, compressed ? 24 : 18, 4, true);
    Put(out, static_cast<uint64_t>(spec.channels), 2, true);
    Put(out, static_cast<uint64_t>(spec.frames), 4, true);
    Put(out, static_cast<uint64_t>(8 * spec.sampleBytes), 2, true);
    const uint8_t rate[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};  // 44100
    out.insert(out.end(), rate, rate + 10);
    if (compressed) {
        PutId(out, spec.container == Container::AifcSowt ? "sowt" : "NONE");
        Put(out, 0, 2, true);  // empty name, padded
    }
    if (spec.chunkBefore) {
        PutId(out, "NAME");
        Put(out, 5, 4, true);
        out.insert(out.end(), {'t', 'e', 's', 't', 's', 0});
    }
    PutId(out, "SSND");
    Put(out, Declared(spec, samples.size()) + (spec.declareZero ? 0 : 8), 4, true);
    Put(out, 0, 4, true);
    Put(out, 0, 4, true);
    out.insert(out.end(), samples.begin(), samples.end());
    if (samples.size() % 2 != 0) {
        out.push_back(0);
    }
    if (spec.chunkAfter) {
        PutId(out, "ANNO");
        Put(out, 4, 4, true);
        out.insert(out.end(), {'n', 'o', 't', 'e'});
    }
    const auto form = static_cast<uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i) {
        out[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(form >> (24 - 8 * i));
    }
    return out;
}

}  // namespace

std::string ContainerName(Container container) {
    switch (container) {
        case Container::Wave:
            return "Wave";
        case Container::WaveExtensible:
            return "WaveExtensible";
        case Container::Aiff:
            return "Aiff";
        case Container::AifcNone:
            return "AifcNone";
        case Container::AifcSowt:
            return "AifcSowt";
    }
    return "?";
}

std::vector<int32_t> MusicSamples(int64_t frames, int channels, int sampleBytes, uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 30.0);
    const double scale = std::ldexp(1.0, 8 * sampleBytes - 16);
    const double limit = std::ldexp(1.0, 8 * sampleBytes - 1) - 1;
    std::vector<int32_t> values;
    for (int64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / 44100.0;
        const double base = 9000 * std::sin(2 * std::numbers::pi * 110 * t) +
                            5000 * std::sin(2 * std::numbers::pi * 440 * t + std::sin(3 * t)) +
                            2000 * std::sin(2 * std::numbers::pi * 1760 * t);
        for (int c = 0; c < channels; ++c) {
            const double v = (base * (1.0 - 0.15 * c) + noise(random)) * scale;
            values.push_back(static_cast<int32_t>(std::clamp(std::round(v), -limit - 1, limit)));
        }
    }
    return values;
}

std::vector<uint8_t> MakeAudioFile(const AudioFileSpec& spec) {
    const std::vector<uint8_t> samples = SampleBytes(spec);
    return spec.container == Container::Wave || spec.container == Container::WaveExtensible
               ? Wave(spec, samples)
               : Aiff(spec, samples);
}

}  // namespace quillpak
