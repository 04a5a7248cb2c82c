#include "tests/pinned/PinnedInputs.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>

namespace quillpak::pinned {

namespace {

using Samples = std::vector<int32_t>;

uint32_t Draw(std::mt19937& random) {
    return static_cast<uint32_t>(random());
}

// sin(2 pi phase / 2^16) scaled to 32767, by Bhaskara's rational approximation: smooth enough
// for the predictors and free of any math library's rounding.
int32_t Sine(uint32_t phase) {
    const int64_t half = 0x8000;
    const int64_t p = phase & 0x7FFF;
    const int64_t q = p * (half - p);
    const auto value = static_cast<int32_t>(16 * q * 32767 / (5 * half * half - 4 * q));
    return (phase & 0x8000) != 0 ? -value : value;
}

// Three tones (steps in 2^-32 turns per sample, seed-dependent) and noise of +-`noise`.
Samples Music(int count, int32_t peak, int32_t noise, uint32_t seed) {
    std::mt19937 random(seed);
    // Braced lists evaluate in order, so the draws are the same on every compiler.
    const uint32_t steps[3] = {30000000 + Draw(random) % 20000000,
                               70000000 + Draw(random) % 40000000,
                               150000000 + Draw(random) % 90000000};
    uint32_t phases[3] = {Draw(random), Draw(random), Draw(random)};
    Samples out(static_cast<size_t>(count));
    for (int32_t& value : out) {
        int64_t sum = 0;
        for (int tone = 0; tone < 3; ++tone) {
            sum += int64_t{Sine(phases[tone] >> 16)} * (peak >> tone) / 32767;
            phases[tone] += steps[tone];
        }
        const uint32_t spread = 2 * static_cast<uint32_t>(noise) + 1;
        value =
            static_cast<int32_t>(sum * 4 / 7) + static_cast<int32_t>(Draw(random) % spread) - noise;
    }
    return out;
}

Samples Uniform(int count, int32_t low, int32_t high, uint32_t seed) {
    std::mt19937 random(seed);
    Samples out(static_cast<size_t>(count));
    const auto spread = static_cast<uint32_t>(high - low + 1);
    for (int32_t& value : out) value = low + static_cast<int32_t>(Draw(random) % spread);
    return out;
}

// Noise that doubles in strength every 512 samples, so the residual's statistics change within
// a frame.
Samples RisingNoise(uint32_t seed) {
    Samples out;
    for (int step = 0; step < 8; ++step) {
        const Samples part =
            Uniform(512, -(2 << step), 2 << step, seed + static_cast<uint32_t>(step));
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// A walk of uniform steps of +-`step`.
Samples Walk(int count, int32_t step, uint32_t seed) {
    Samples out = Uniform(count, -step, step, seed);
    for (size_t i = 1; i < out.size(); ++i) out[i] += out[i - 1];
    return out;
}

// (i - centre)^power * scale + offset: exact polynomials, whose differences of order `power`
// are constant.
Samples Polynomial(int count, int power, int32_t centre, int32_t scale, int32_t offset) {
    Samples out(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        int32_t value = scale;
        for (int p = 0; p < power; ++p) value *= i - centre;
        out[static_cast<size_t>(i)] = value + offset;
    }
    return out;
}

Samples Silence(int count) {
    return Samples(static_cast<size_t>(count), 0);
}

Samples Ramp(int count, int32_t start, int32_t step) {
    Samples out(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) out[static_cast<size_t>(i)] = start + i * step;
    return out;
}

// Every value times 2^shift: samples whose low bits are always zero.
Samples Scaled(Samples values, int shift) {
    for (int32_t& value : values) value *= 1 << shift;
    return values;
}

Samples Plus(const Samples& a, const Samples& b, int sign = 1) {
    Samples out(a.size());
    for (size_t i = 0; i < a.size(); ++i) out[i] = a[i] + sign * b[i];
    return out;
}

Samples Joined(std::initializer_list<Samples> parts) {
    Samples out;
    for (const Samples& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Samples Interleaved(const Samples& left, const Samples& right) {
    Samples out;
    for (size_t i = 0; i < left.size(); ++i) out.insert(out.end(), {left[i], right[i]});
    return out;
}

void Put(std::string& out, uint64_t value, int bytes, bool bigEndian) {
    for (int i = 0; i < bytes; ++i) {
        const int shift = 8 * (bigEndian ? bytes - 1 - i : i);
        out += static_cast<char>(value >> shift);
    }
}

std::string Packed(const Samples& values, int bytes, bool bigEndian) {
    std::string out;
    for (const int32_t value : values) Put(out, static_cast<uint32_t>(value), bytes, bigEndian);
    return out;
}

std::string RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::string out(count, '\0');
    for (char& byte : out) byte = static_cast<char>(Draw(random));
    return out;
}

std::string Text(int words, uint32_t seed) {
    static const char* const kWords[] = {
        "the",    "take",  "second", "mix",   "levels", "left",     "right", "channel",
        "quiet",  "loud",  "intro",  "verse", "chorus", "fade",     "out",   "again",
        "tape",   "hiss",  "room",   "mic",   "close",  "distance", "and",   "with",
        "before", "after", "bridge", "drums", "bass",   "keys",     "vocal", "harmony",
    };
    std::mt19937 random(seed);
    std::string out;
    for (int i = 1; i <= words; ++i) {
        out += kWords[Draw(random) % std::size(kWords)];
        out += i % 11 == 0 ? "\n" : " ";
    }
    return out;
}

// A RIFF/WAVE file; extensible uses WAVE_FORMAT_EXTENSIBLE with the PCM sub-format.
std::string Wave(const std::string& samples, int channels, int sampleBytes, bool extensible,
                 const std::string& trailer = "") {
    std::string format;
    Put(format, extensible ? 0xFFFE : 1, 2, false);
    Put(format, static_cast<uint64_t>(channels), 2, false);
    Put(format, 44100, 4, false);
    Put(format, static_cast<uint64_t>(44100 * channels * sampleBytes), 4, false);
    Put(format, static_cast<uint64_t>(channels * sampleBytes), 2, false);
    Put(format, static_cast<uint64_t>(8 * sampleBytes), 2, false);
    if (extensible) {
        Put(format, 22, 2, false);
        Put(format, static_cast<uint64_t>(8 * sampleBytes), 2, false);
        Put(format, channels == 2 ? 3 : 4, 4, false);
        format +=
            std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
    }
    std::string body = "WAVEfmt ";
    Put(body, format.size(), 4, false);
    body += format + "data";
    Put(body, samples.size(), 4, false);
    body += samples + trailer;
    std::string out = "RIFF";
    Put(out, body.size(), 4, false);
    return out + body;
}

// A FORM/AIFF file at 44.1 kHz with big-endian samples.
std::string Aiff(const std::string& samples, int channels, int sampleBytes) {
    std::string body = "AIFFCOMM";
    Put(body, 18, 4, true);
    Put(body, static_cast<uint64_t>(channels), 2, true);
    Put(body, samples.size() / static_cast<size_t>(channels * sampleBytes), 4, true);
    Put(body, static_cast<uint64_t>(8 * sampleBytes), 2, true);
    body += std::string("\x40\x0E\xAC\x44\x00\x00\x00\x00\x00\x00", 10);
    body += "SSND";
    Put(body, 8 + samples.size(), 4, true);
    Put(body, 0, 8, true);
    body += samples;
    std::string out = "FORM";
    Put(out, body.size(), 4, true);
    return out + body;
}

// Headerless sample streams, each read best in one block format; "odd" ones start one byte in.
std::vector<InputFile> BlockInputs() {
    const Samples music16 = Music(1536, 12000, 60, 11);
    const Samples music24 = Plus(Music(1024, 3000000, 400, 12), Samples(1024, 0x800000));
    const std::string pcm16le = Packed(music16, 2, false);
    const std::string pcm16be = Packed(Music(1536, 12000, 60, 13), 2, true);
    const std::string pcm24 = Packed(music24, 3, false);
    return {
        {"blocks/pcm8.raw", Packed(Music(3000, 100, 1, 10), 1, false)},
        {"blocks/pcm16le.raw", pcm16le},
        {"blocks/pcm16be.raw", pcm16be},
        {"blocks/pcm24.raw", pcm24},
        {"blocks/odd/pcm16le.raw", "\xA7" + pcm16le},
        {"blocks/odd/pcm16be.raw", "\x3C" + pcm16be},
        {"blocks/odd/pcm24.raw", "\x5E" + pcm24},
        {"blocks/silence.raw", std::string(3072, '\0')},
        {"blocks/quiet-noise.raw", Packed(Uniform(1536, -8, 7, 16), 1, false)},
        {"blocks/deep/er/notes.txt", Text(150, 14)},
        {"blocks/noise.bin", RandomBytes(1500, 15)},
        {"blocks/empty", ""},
    };
}

// Recordings for the extended format. Each 4096-frame stretch is one audio frame, made to be
// coded a different way: silence, tones, bounded noise, samples with zero low bits, noise that
// grows within the frame, full-scale noise, a ramp; for stereo, the channel relations that pick
// each mode. Most recordings end in a short frame.
std::vector<InputFile> MediaInputs() {
    const Samples mono16 =
        Joined({Silence(4096), Music(4096, 10000, 30, 20), Uniform(4096, -300, 300, 21),
                Scaled(Music(4096, 150, 2, 22), 6), Plus(Music(4096, 8000, 0, 41), RisingNoise(42)),
                Ramp(1000, -3000, 7)});
    const Samples a = Music(4096, 9000, 20, 23);
    const Samples b = Music(4096, 3000, 10, 24);
    const Samples c = Music(4096, 9000, 20, 25);
    const Samples d = Music(2000, 9000, 0, 26);
    const Samples noise = Uniform(4096, -40, 40, 27);
    const Samples left =
        Joined({a, Plus(a, b), a, c, Plus(d, Samples(noise.begin(), noise.begin() + 2000))});
    const Samples right = Joined({a, Plus(a, b, -1), b, Plus(c, noise), d});
    const Samples mono8 =
        Joined({Music(4096, 100, 1, 28), Uniform(4096, -128, 127, 29), Music(500, 90, 0, 30)});
    const Samples wide24 =
        Joined({Scaled(Music(4096, 20000, 20, 31), 8), Music(1500, 4000000, 500, 32)});
    const Samples wide24Right =
        Joined({Scaled(Music(4096, 15000, 20, 33), 8), Music(1500, 3000000, 500, 34)});
    const Samples aiffLeft = Music(3000, 11000, 16, 35);
    // Shapes that one fixed predictor fits best: a walk (order 1), and a parabola and cubics,
    // which orders 3 and 4 predict without residual.
    const Samples shapesLeft = Joined({Walk(4096, 30, 43), Polynomial(300, 3, 150, 2, 0)});
    const Samples shapesRight =
        Joined({Polynomial(4096, 2, 2048, 1, -(1 << 21)), Polynomial(300, 3, 140, -1, 5000)});
    Samples unsigned8 = mono8;
    for (int32_t& value : unsigned8) value += 128;
    return {
        {"media/mono16.wav", Wave(Packed(mono16, 2, false), 1, 2, false)},
        {"media/stereo16.wav", Wave(Packed(Interleaved(left, right), 2, false), 2, 2, false,
                                    std::string("LIST\x06\x00\x00\x00INFOab", 14))},
        {"media/mono8.wav", Wave(Packed(unsigned8, 1, false), 1, 1, false)},
        {"media/stereo24.wav",
         Wave(Packed(Interleaved(wide24, wide24Right), 3, false), 2, 3, true)},
        {"media/shapes24.wav",
         Wave(Packed(Interleaved(shapesLeft, shapesRight), 3, false), 2, 3, false)},
        {"media/stereo16.aiff",
         Aiff(Packed(Interleaved(aiffLeft, Plus(aiffLeft, Music(3000, 2000, 8, 36))), 2, true), 2,
              2)},
        {"media/mono8.aiff", Aiff(Packed(Music(2000, 100, 1, 37), 1, true), 1, 1)},
        {"media/docs/notes.txt", Text(1000, 38)},
        {"media/raw/pcm16.raw", Packed(Music(3000, 12000, 60, 39), 2, false)},
        {"media/noise.bin", RandomBytes(2000, 40)},
        {"media/empty", ""},
    };
}

// A few members of each extended coding, for the archives with a key, in pieces or behind a stub.
std::vector<InputFile> SmallInputs() {
    const Samples left = Music(6000, 9000, 20, 50);
    return {
        {"small/take.wav",
         Wave(Packed(Interleaved(left, Plus(left, Music(6000, 2000, 8, 51))), 2, false), 2, 2,
              false)},
        {"small/notes.txt", Text(400, 52)},
        {"small/raw/pcm16.raw", Packed(Music(2000, 12000, 60, 53), 2, false)},
        {"small/noise.bin", RandomBytes(1000, 54)},
    };
}

}  // namespace

// A recording longer than one block of the adaptive coding (2^17 sample frames), quiet enough
// to stay small: the filters run through a block's end and start afresh.
std::vector<InputFile> AdaptiveInputs() {
    return {{"adaptive/take.wav", Wave(Packed(Music(140000, 1500, 2, 60), 2, false), 1, 2, false)}};
}

// A short, loud sawtooth: the adaptive coding gives it quick steps.
std::vector<InputFile> QuickInputs() {
    const Samples ramps =
        Joined({Ramp(3000, -32000, 21), Ramp(3000, 30000, -20), Ramp(3000, -32000, 21)});
    return {{"quick/ramps.wav", Wave(Packed(ramps, 2, false), 1, 2, false)}};
}

// Photos other programs wrote, from the codec tests' fixtures: taken apart in several layouts,
// and a progressive one that is coded whole.
std::vector<InputFile> PhotoInputs() {
    std::vector<InputFile> photos;
    for (const char* name : {"jpeg-420-61x37.jpg", "jpeg-444-61x37.jpg", "jpeg-grey-61x37.jpg",
                             "jpeg-restart-420-61x37.jpg", "jpeg-optimised-420-61x37.jpg",
                             "jpeg-progressive-61x37.jpg"}) {
        std::ifstream in(std::string(QUILLPAK_CODEC_FIXTURES) + "/" + name, std::ios::binary);
        photos.push_back(
            {std::string("photos/") + name, std::string(std::istreambuf_iterator<char>(in), {})});
    }
    return photos;
}

std::vector<InputFile> PinnedInputs() {
    std::vector<InputFile> all = BlockInputs();
    for (auto&& part :
         {MediaInputs(), SmallInputs(), AdaptiveInputs(), QuickInputs(), PhotoInputs()}) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

std::string PinnedStub() {
    return "\x7f"
           "ELF stand-in for the self-extractor program\n" +
           RandomBytes(3001, 60) + "xkqhz{ilvqgk";
}

void WritePinnedInputs(const std::filesystem::path& folder) {
    for (const InputFile& input : PinnedInputs()) {
        const std::filesystem::path path = folder / input.path;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << input.bytes;
    }
}

}  // namespace quillpak::pinned
