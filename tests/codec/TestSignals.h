// Generated fixtures for the codec tests: seeded random bytes and sample streams (silence,
// full-scale alternation, ramps, sines, noise) packed in any of the codec's sample layouts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quillpak {

// A seed for a random test: QUILLPAK_TEST_SEED when set (to replay a failure), else a fresh one.
// Prints it, so a failing run can be repeated.
uint32_t TestSeed();

std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed);

// Packs sample values in the layout of a format byte (8-bit, 16-bit either order, 24-bit); each
// value keeps only the bits the layout holds.
std::vector<uint8_t> PackSamples(uint8_t format, const std::vector<int32_t>& values);

enum class Signal { Silence, FullScaleAlternation, Ramp, Sine, Noise };
std::string SignalName(Signal signal);

// `count` samples of `signal` spanning the value range of `format` (24-bit: 0 ... 2^24 - 1).
std::vector<int32_t> MakeSignal(Signal signal, uint8_t format, int32_t count, uint32_t seed);

// A mono 16-bit stream of mixed sines plus noise of `noiseBits`, `count` samples.
std::vector<uint8_t> Audio16(size_t count, bool bigEndian, int noiseBits, uint32_t seed);

// A mono 24-bit stream of mixed sines plus noise, `count` samples.
std::vector<uint8_t> Audio24(size_t count, int noiseBits, uint32_t seed);

// Bytes that end where an inaccessible page begins: reading or writing one byte past them stops
// the test with a fault, in every build.
class GuardedBytes {
public:
    explicit GuardedBytes(std::span<const uint8_t> content);
    // `size` zero bytes.
    explicit GuardedBytes(size_t size) : GuardedBytes(std::vector<uint8_t>(size)) {}
    ~GuardedBytes();
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    uint8_t* data() { return start; }
    size_t size() const { return count; }
    std::span<const uint8_t> bytes() const { return {start, count}; }

private:
    void* mapping = nullptr;
    size_t mappingBytes = 0;
    uint8_t* start = nullptr;
    size_t count = 0;
};

}  // namespace quillpak
