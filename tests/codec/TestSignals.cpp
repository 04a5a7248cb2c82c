// Generated fixtures for the codec tests.
#include "tests/codec/TestSignals.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <numbers>
#include <random>
#include <stdexcept>

#include "codec/BlockCodec.h"

namespace quillpak {

// QUILLPAK_TEST_SEED is read by strtoul with base 0, so decimal, 0x-prefixed hex and 0-prefixed
// octal all work; a larger value keeps only its low 32 bits.
uint32_t TestSeed() {
    uint32_t seed = 0;
    if (const char* text = std::getenv("QUILLPAK_TEST_SEED")) {
        seed = static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
    } else {
        seed = std::random_device{}();
    }
    std::cout << "[   SEED   ] QUILLPAK_TEST_SEED=" << seed << "\n";
    return seed;
}

// The same seed and count always give the same bytes; each byte is the low 8 bits of one mt19937
// draw.
std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& byte : bytes) {
        byte = static_cast<uint8_t>(random());
    }
    return bytes;
}

std::vector<uint8_t> PackSamples(uint8_t format, const std::vector<int32_t>& values) {
    const int width = BytesPerSample(format);
    // Only a 2-byte layout has a byte order, and bit 2 of the format chooses big-endian.
    const bool bigEndian = width == 2 && (format & 4) != 0;
    std::vector<uint8_t> bytes;
    bytes.reserve(values.size() * static_cast<size_t>(width));
    for (const int32_t value : values) {
        for (int i = 0; i < width; ++i) {
            // With width 2 and value 0x1234, big-endian shifts 8 then 0 and gives 12 34, while
            // little-endian gives 34 12; a negative value goes through uint32_t, so -1 at width 3
            // packs as FF FF FF.
            const int shift = 8 * (bigEndian ? width - 1 - i : i);
            bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> shift));
        }
    }
    return bytes;
}

std::string SignalName(Signal signal) {
    switch (signal) {
        case Signal::Silence:
            return "silence";
        case Signal::FullScaleAlternation:
            return "full-scale alternation";
        case Signal::Ramp:
            return "ramp";
        case Signal::Sine:
            return "sine";
        case Signal::Noise:
            return "noise";
    }
    return "?";
}

namespace {

struct Range {
    int64_t low, high;
};

// The 24-bit range is unsigned (0 to 16777215), unlike the signed 8- and 16-bit ranges; any width
// other than 1 or 2 takes it.
Range RangeOf(uint8_t format) {
    switch (BytesPerSample(format)) {
        case 1:
            return {-128, 127};
        case 2:
            return {-32768, 32767};
        default:
            return {0, (1 << 24) - 1};
    }
}

}  // namespace

std::vector<int32_t> MakeSignal(Signal signal, uint8_t format, int32_t count, uint32_t seed) {
    const Range range = RangeOf(format);
    // For 16-bit samples, middle is -0.5 and half is 32767.5.
    const double middle = (static_cast<double>(range.low) + static_cast<double>(range.high)) / 2;
    const double half = (static_cast<double>(range.high) - static_cast<double>(range.low)) / 2;
    std::mt19937 random(seed);
    std::uniform_int_distribution<int64_t> anyValue(range.low, range.high);
    std::vector<int32_t> values(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        double value = 0;
        switch (signal) {
            case Signal::Silence:
                value = 0;
                break;
            case Signal::FullScaleAlternation:
                value = static_cast<double>(i % 2 == 0 ? range.low : range.high);
                break;
            case Signal::Ramp:
                // The ramp rises by (high - low) / count per sample and never reaches high: 8-bit
                // with count 4 gives -128, -64.25, -0.5 and 63.25, rounded to -128, -64, -1 and
                // 63.
                value = static_cast<double>(range.low) + 2 * half * i / std::max(count, 1);
                break;
            case Signal::Sine:
                // The period is 97 samples, and the 0.9 factor keeps peaks inside the range: the
                // 16-bit peak is -0.5 + 0.9 * 32767.5 = 29490.25.
                value = middle + 0.9 * half * std::sin(2 * std::numbers::pi * i / 97.0);
                break;
            case Signal::Noise:
                value = static_cast<double>(anyValue(random));
                break;
        }
        // lround rounds halves away from zero, so -0.5 becomes -1.
        values[static_cast<size_t>(i)] = static_cast<int32_t>(std::lround(value));
    }
    return values;
}

namespace {

// Two tones, one slowly bent, at the given sample rate; -1 ... 1.
double Tones(size_t i, double rate, double low, double high) {
    // The amplitudes 0.6 and 0.3 keep the sum within -0.9 to 0.9; the high tone's phase wobbles by
    // 0.3 * sin(3t).
    const double t = static_cast<double>(i) / rate;
    return 0.6 * std::sin(2 * std::numbers::pi * low * t) +
           0.3 * std::sin(2 * std::numbers::pi * high * t + 0.3 * std::sin(3 * t));
}

int32_t Noise(std::mt19937& random, int bits) {
    // The top `bits` bits of a draw, minus 2^(bits-1): bits = 4 gives 0..15 minus 8, so -8..7;
    // bits <= 0 gives 0 and uses no draw.
    return bits > 0 ? static_cast<int32_t>(random() >> (32 - bits)) - (1 << (bits - 1)) : 0;
}

}  // namespace

std::vector<uint8_t> Audio16(size_t count, bool bigEndian, int noiseBits, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<int32_t> values(count);
    for (size_t i = 0; i < count; ++i) {
        // The tones peak at 30000 * 0.9 = 27000, which leaves room for small noise below the
        // 16-bit limit.
        values[i] = static_cast<int32_t>(std::lround(30000 * Tones(i, 44100, 110, 440))) +
                    Noise(random, noiseBits);
    }
    return PackSamples(bigEndian ? Format16BE : Format16LE, values);
}

std::vector<uint8_t> Audio24(size_t count, int noiseBits, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<int32_t> values(count);
    for (size_t i = 0; i < count; ++i) {
        // The tones are centred on 2^23, and with a peak of 7.2e6 they span about 1188608 to
        // 15588608, inside 0 to 2^24 - 1.
        values[i] = (1 << 23) +
                    static_cast<int32_t>(std::lround(8e6 * Tones(i, 48000, 220, 1250))) +
                    Noise(random, noiseBits);
    }
    return PackSamples(Format24, values);
}

GuardedBytes::GuardedBytes(std::span<const uint8_t> content) : count(content.size()) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // With a 4096-byte page and count 5000, dataBytes is 8192, the mapping is 12288 bytes, and
    // start lands at offset 3192.
    const size_t dataBytes = (count + page - 1) / page * page;
    mappingBytes = dataBytes + page;
    mapping =
        mmap(nullptr, mappingBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        throw std::runtime_error("no memory for a guarded buffer");
    }
    auto* guard = static_cast<uint8_t*>(mapping) + dataBytes;
    // The mapping is released here because the destructor does not run when the constructor
    // throws.
    if (mprotect(guard, page, PROT_NONE) != 0) {
        munmap(mapping, mappingBytes);
        throw std::runtime_error("cannot protect the guard page");
    }
    // The last byte sits just before the guard page; with count 0, start is the guard page itself.
    start = guard - count;
    if (count > 0) {
        std::memcpy(start, content.data(), count);
    }
}

GuardedBytes::~GuardedBytes() {
    // A single munmap releases both the data pages and the guard page, and because copying is
    // deleted this runs once per mapping.
    munmap(mapping, mappingBytes);
}

}  // namespace quillpak
