// Codec throughput in MB/s of member bytes: encoding with the maximum search, encoding in fast
// mode, and decoding, over whole members coded in memory by the same block steps as the
// archive writer and reader. Inputs are synthetic: stereo-like 16-bit audio and random bytes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "codec/FormatSearch.h"

namespace {

constexpr size_t kMemberBytes = 4 << 20;

// Interleaved left and right 16-bit samples, low byte first: a few tones and some noise, the
// right channel a slightly delayed and quieter copy of the left, as in most recordings.
std::vector<uint8_t> StereoAudio(size_t bytes) {
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0.0, 40.0);
    std::vector<uint8_t> out;
    out.reserve(bytes);
    auto left = [](size_t i) {
        const double t = static_cast<double>(i) / 44100.0;
        return 9000 * std::sin(2 * std::numbers::pi * 110 * t) +
               5000 * std::sin(2 * std::numbers::pi * 440 * t + 0.5 * std::sin(2 * t)) +
               2000 * std::sin(2 * std::numbers::pi * 1760 * t);
    };
    for (size_t frame = 0; out.size() < bytes; ++frame) {
        const double channels[] = {left(frame), 0.8 * left(frame > 3 ? frame - 3 : 0)};
        for (const double value : channels) {
            const auto sample = static_cast<int16_t>(std::lround(value + noise(random)));
            out.push_back(static_cast<uint8_t>(sample));
            out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8));
        }
    }
    out.resize(bytes);
    return out;
}

std::vector<uint8_t> RandomBytes(size_t bytes) {
    std::mt19937 random(2);
    std::vector<uint8_t> out(bytes);
    for (uint8_t& byte : out) {
        byte = static_cast<uint8_t>(random());
    }
    return out;
}

const std::vector<uint8_t>& Input(int64_t which) {
    static const std::vector<uint8_t> audio = StereoAudio(kMemberBytes);
    static const std::vector<uint8_t> random = RandomBytes(kMemberBytes);
    return which == 0 ? audio : random;
}

void SetLabels(benchmark::State& state, const std::vector<uint8_t>& member, size_t packed) {
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(member.size()));
    state.SetLabel(state.range(0) == 0 ? "stereo audio" : "random bytes");
    state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(member.size());
}

void EncodeMaximum(benchmark::State& state) {
    const std::vector<uint8_t>& member = Input(state.range(0));
    size_t packed = 0;
    for (auto _ : state) {
        packed = EncodeMember(member, true).size();
    }
    SetLabels(state, member, packed);
}

void EncodeFast(benchmark::State& state) {
    const std::vector<uint8_t>& member = Input(state.range(0));
    size_t packed = 0;
    for (auto _ : state) {
        packed = EncodeMember(member, false).size();
    }
    SetLabels(state, member, packed);
}

void Decode(benchmark::State& state) {
    const std::vector<uint8_t>& member = Input(state.range(0));
    const std::vector<uint8_t> records = EncodeMember(member, false);
    std::vector<uint8_t> restored;
    for (auto _ : state) {
        if (!DecodeMember(records, static_cast<int32_t>(member.size()), restored)) {
            state.SkipWithError("decoding failed");
            break;
        }
        benchmark::DoNotOptimize(restored.data());
    }
    SetLabels(state, member, records.size());
}

}  // namespace

BENCHMARK(EncodeMaximum)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeFast)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Decode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
