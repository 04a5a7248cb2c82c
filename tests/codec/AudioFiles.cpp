/*
 * Builds WAV-family and AIFF test files in memory. MakeAudioFile turns MusicSamples into stored
 * sample bytes through SampleBytes, then hands them to Wave, Wave64 or Aiff. Each builder writes
 * the header chunks, any optional chunks, the samples and their padding. It writes the outer size
 * field last, once the whole length is known. Declared sets the data length the headers claim, so
 * a spec can make a header overstate, understate or omit it.
 */
#include "tests/codec/AudioFiles.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace quillpak {

namespace {

// Writes the low `bytes` bytes of value, most significant first when big: 0x1234 in 2 bytes gives
// 12 34 big-endian and 34 12 little-endian.
void Put(std::vector<uint8_t>& out, uint64_t value, int bytes, bool big) {
    for (int i = 0; i < bytes; ++i) {
        const int shift = 8 * (big ? bytes - 1 - i : i);
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// Copies exactly four bytes, so id needs at least four characters.
void PutId(std::vector<uint8_t>& out, const char* id) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(id[i]));
    }
}

// Only these two store samples big-endian; AifcSowt and every wave container write them
// little-endian.
bool BigEndianSamples(Container c) {
    return c == Container::Aiff || c == Container::AifcNone;
}

std::vector<uint8_t> SampleBytes(const AudioFileSpec& spec) {
    std::vector<uint8_t> bytes;
    // WAV-family 8-bit samples are stored unsigned by adding 128 (-128 becomes 0, 127 becomes
    // 255); AIFF keeps them signed.
    const bool unsignedBytes = spec.sampleBytes == 1 && IsWaveFamily(spec.container);
    for (const int32_t v : MusicSamples(spec.frames, spec.channels, spec.sampleBytes, spec.seed)) {
        const uint32_t stored =
            unsignedBytes ? static_cast<uint32_t>(v + 128) : static_cast<uint32_t>(v);
        Put(bytes, stored, spec.sampleBytes, BigEndianSamples(spec.container));
    }
    // A partial frame after the whole ones, bytes 0x5A, 0x5B and so on.
    for (int i = 0; i < spec.oddBytes; ++i) {
        bytes.push_back(static_cast<uint8_t>(0x5A + i));
    }
    return bytes;
}

// The delta may be negative or push past the file: 24000 true bytes with delta -4000 declare
// 20000.
int64_t Declared(const AudioFileSpec& spec, size_t trueLength) {
    return spec.declareZero ? 0 : static_cast<int64_t>(trueLength) + spec.declaredDelta;
}

void PadTo(std::vector<uint8_t>& out, size_t multiple) {
    while (out.size() % multiple != 0) {
        out.push_back(0);
    }
}

// The "fmt " chunk's body: plain PCM or WAVE_FORMAT_EXTENSIBLE with the PCM sub-format.
std::vector<uint8_t> WaveFormat(const AudioFileSpec& spec) {
    const bool extensible = spec.container == Container::WaveExtensible;
    std::vector<uint8_t> out;
    // Format tag 0xFFFE marks the extensible form, 1 plain PCM.
    Put(out, extensible ? 0xFFFE : 1, 2, false);
    Put(out, static_cast<uint64_t>(spec.channels), 2, false);
    Put(out, 44100, 4, false);
    // Byte rate and block align: stereo 16-bit gives 176400 and 4.
    Put(out, static_cast<uint64_t>(44100 * spec.channels * spec.sampleBytes), 4, false);
    Put(out, static_cast<uint64_t>(spec.channels * spec.sampleBytes), 2, false);
    Put(out, static_cast<uint64_t>(8 * spec.sampleBytes), 2, false);
    if (extensible) {
        // cbSize 22 covers valid bits, channel mask and the 16-byte sub-format GUID.
        Put(out, 22, 2, false);
        Put(out, static_cast<uint64_t>(8 * spec.sampleBytes), 2, false);
        // Channel mask 3 whatever the channel count.
        Put(out, 3, 4, false);
        Put(out, 1, 2, false);  // PCM sub-format GUID, first two bytes
        const uint8_t rest[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        out.insert(out.end(), rest, rest + 14);
    }
    return out;
}

// RIFF, or RF64 and BW64: the same chunks after a ds64 that holds the 64-bit RIFF and data
// sizes, with 0xFFFFFFFF in their 32-bit places.
std::vector<uint8_t> Wave(const AudioFileSpec& spec, const std::vector<uint8_t>& samples) {
    const bool rf64 = spec.container == Container::Rf64 || spec.container == Container::Bw64;
    std::vector<uint8_t> out;
    PutId(out, spec.container == Container::Bw64 ? "BW64" : rf64 ? "RF64" : "RIFF");
    // RIFF's 0 is a placeholder; RF64's 0xFFFFFFFF stays, since its size lives in ds64.
    Put(out, rf64 ? 0xFFFFFFFF : 0, 4, false);  // RIFF's patched below
    PutId(out, "WAVE");
    if (rf64) {
        PutId(out, "ds64");
        // The ds64 body is 28 bytes: RIFF size and data size (8 each), sample count (8) and table
        // length (4).
        Put(out, 28, 4, false);
        Put(out, 0, 8, false);  // patched below
        Put(out, static_cast<uint64_t>(Declared(spec, samples.size())), 8, false);
        Put(out, static_cast<uint64_t>(spec.frames), 8, false);
        Put(out, 0, 4, false);  // no table
    }
    const std::vector<uint8_t> format = WaveFormat(spec);
    PutId(out, "fmt ");
    Put(out, format.size(), 4, false);
    out.insert(out.end(), format.begin(), format.end());
    if (spec.chunkBefore) {
        PutId(out, "LIST");
        Put(out, 7, 4, false);
        // The LIST body is 7 bytes; the trailing 0 is the pad to an even length, not counted in
        // the size.
        out.insert(out.end(), {'I', 'N', 'F', 'O', 'a', 'b', 'c', 0});  // odd size, padded
    }
    PutId(out, "data");
    // A declared length outside 32 bits is truncated here for plain RIFF.
    Put(out, rf64 ? 0xFFFFFFFF : static_cast<uint32_t>(Declared(spec, samples.size())), 4, false);
    out.insert(out.end(), samples.begin(), samples.end());
    // Pad byte after odd-length data, not counted in the data size.
    PadTo(out, 2);
    if (spec.chunkAfter) {
        PutId(out, "id3 ");
        Put(out, 10, 4, false);
        out.insert(out.end(), {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0});
    }
    // The RIFF size excludes its own 8-byte id and size. In RF64 it goes at offset 20, inside ds64
    // after the 12-byte file header and ds64's 8-byte header, as 8 bytes.
    const uint64_t riff = out.size() - 8;
    for (size_t i = 0; i < (rf64 ? 8 : 4); ++i) {
        out[(rf64 ? 20 : 4) + i] = static_cast<uint8_t>(riff >> (8 * i));
    }
    return out;
}

// A Wave64 id: the GUID whose first four bytes are `id`.
void PutWave64Id(std::vector<uint8_t>& out, const char* id) {
    static constexpr uint8_t kRiffTail[12] = {0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6,
                                              0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    static constexpr uint8_t kWaveTail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                              0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    static constexpr uint8_t kListTail[12] = {0x2F, 0x91, 0xCF, 0x11, 0xA5, 0xD6,
                                              0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    const std::string name(id, 4);
    // Any id other than "riff" and "list" takes the wave tail, including "wave", "fmt " and
    // "data".
    const uint8_t* tail = name == "riff" ? kRiffTail : name == "list" ? kListTail : kWaveTail;
    PutId(out, id);
    out.insert(out.end(), tail, tail + 12);
}

// A Wave64 chunk's size counts its 24-byte header.
void PutWave64Chunk(std::vector<uint8_t>& out, const char* id, uint64_t bodySize) {
    PutWave64Id(out, id);
    // The 24 counted bytes are the 16-byte GUID and the 8-byte size; with declareZero the data
    // chunk's size is 24.
    Put(out, bodySize + 24, 8, false);
}

std::vector<uint8_t> Wave64(const AudioFileSpec& spec, const std::vector<uint8_t>& samples) {
    std::vector<uint8_t> out;
    PutWave64Id(out, "riff");
    Put(out, 0, 8, false);  // patched below
    PutWave64Id(out, "wave");
    const std::vector<uint8_t> format = WaveFormat(spec);
    PutWave64Chunk(out, "fmt ", format.size());
    out.insert(out.end(), format.begin(), format.end());
    PadTo(out, 8);
    if (spec.chunkBefore) {
        PutWave64Chunk(out, "list", 7);
        out.insert(out.end(), {'I', 'N', 'F', 'O', 'a', 'b', 'c'});
        PadTo(out, 8);
    }
    PutWave64Chunk(out, "data", static_cast<uint64_t>(Declared(spec, samples.size())));
    out.insert(out.end(), samples.begin(), samples.end());
    PadTo(out, 8);
    if (spec.chunkAfter) {
        PutWave64Chunk(out, "list", 10);
        out.insert(out.end(), {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0});
        PadTo(out, 8);
    }
    // Unlike RIFF, the Wave64 riff size counts the whole file; it sits at offset 16, after the
    // riff GUID.
    const uint64_t riff = out.size();
    for (size_t i = 0; i < 8; ++i) {
        out[16 + i] = static_cast<uint8_t>(riff >> (8 * i));
    }
    return out;
}

std::vector<uint8_t> Aiff(const AudioFileSpec& spec, const std::vector<uint8_t>& samples) {
    // AifcNone and AifcSowt both take the AIFC path.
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
    // The COMM body is 18 bytes; AIFC adds a 4-byte compression type and a 2-byte empty name,
    // giving 24.
    Put(out, compressed ? 24 : 18, 4, true);
    Put(out, static_cast<uint64_t>(spec.channels), 2, true);
    Put(out, static_cast<uint64_t>(spec.frames), 4, true);
    Put(out, static_cast<uint64_t>(8 * spec.sampleBytes), 2, true);
    const uint8_t rate[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};  // 44100
    out.insert(out.end(), rate, rate + 10);
    if (compressed) {
        PutId(out, spec.container == Container::AifcSowt ? "sowt" : "NONE");
        // A zero name length and one pad byte keep the chunk even.
        Put(out, 0, 2, true);  // empty name, padded
    }
    if (spec.chunkBefore) {
        PutId(out, "NAME");
        // The NAME body is 5 bytes, padded by the trailing 0.
        Put(out, 5, 4, true);
        out.insert(out.end(), {'t', 'e', 's', 't', 's', 0});
    }
    PutId(out, "SSND");
    // The SSND size counts its 8 bytes of offset and block size before the samples, but with
    // declareZero the whole field is 0; a negative declared length wraps in the cast.
    Put(out, static_cast<uint32_t>(Declared(spec, samples.size())) + (spec.declareZero ? 0 : 8u), 4,
        true);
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
    // The FORM size excludes its 8-byte header and is written big-endian at offset 4.
    const auto form = static_cast<uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i) {
        out[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(form >> (24 - 8 * i));
    }
    return out;
}

}  // namespace

// True for every container but the three AIFF ones, so Rf64, Bw64 and Wave64 count as WAV.
bool IsWaveFamily(Container c) {
    return c != Container::Aiff && c != Container::AifcNone && c != Container::AifcSowt;
}

// "?" only for values outside the enum.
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
        case Container::Rf64:
            return "Rf64";
        case Container::Bw64:
            return "Bw64";
        case Container::Wave64:
            return "Wave64";
    }
    return "?";
}

// Deterministic for a seed, interleaved frame by frame. Three tones (110, 1760 and a slowly
// phase-wobbled 440 Hz) reach a peak near 16000 on a 16-bit scale. Channel c is that times 1 -
// 0.15c, plus its own noise with deviation 30. Scale is 2^(8·sampleBytes-16): 1/256 for 8-bit, 256
// for 24-bit. The result is rounded and clamped to the signed range, [-32768, 32767] for 2 bytes.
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
    // Wave64 is checked first because IsWaveFamily also holds for it, but it has its own builder.
    if (spec.container == Container::Wave64) {
        return Wave64(spec, samples);
    }
    return IsWaveFamily(spec.container) ? Wave(spec, samples) : Aiff(spec, samples);
}

}  // namespace quillpak
