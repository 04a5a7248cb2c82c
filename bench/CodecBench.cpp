// Codec throughput in MB/s of member bytes: encoding with the maximum search, encoding in fast
// mode, and decoding, over whole members coded in memory by the same block steps as the
// archive writer and reader; and the fast-mode blocks alone coded in runs of a writer's batch on
// 1 and 2 threads. Inputs are synthetic music-like signals of each sample width, and random bytes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "archive/ParallelBlockCoder.h"
#include "codec/FormatSearch.h"

using namespace quillpak;

namespace {

constexpr size_t kMemberBytes = 4 << 20;

enum Input : int64_t { Audio8, Audio16, Audio24, Random };

// Stereo frames: a few tones and some noise, the right channel a slightly delayed and quieter
// copy of the left, as in most recordings. Values are 16-bit scale.
std::vector<double> StereoFrames(size_t frames) {
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0.0, 40.0);
    auto left = [](size_t i) {
        const double t = static_cast<double>(i) / 44100.0;
        return 9000 * std::sin(2 * std::numbers::pi * 110 * t) +
               5000 * std::sin(2 * std::numbers::pi * 440 * t + 0.5 * std::sin(2 * t)) +
               2000 * std::sin(2 * std::numbers::pi * 1760 * t);
    };
    std::vector<double> values;
    values.reserve(2 * frames);
    for (size_t frame = 0; frame < frames; ++frame) {
        values.push_back(left(frame) + noise(random));
        values.push_back(0.8 * left(frame > 3 ? frame - 3 : 0) + noise(random));
    }
    return values;
}

// The frames as signed samples of `bytes` bytes each, low byte first: 8-bit keeps the top of the
// 16-bit scale, 24-bit adds 8 bits below it.
std::vector<uint8_t> Audio(int bytes) {
    const double scale = bytes == 1 ? 1.0 / 256 : bytes == 2 ? 1.0 : 256.0;
    std::vector<uint8_t> out;
    out.reserve(kMemberBytes + 8);
    for (const double value : StereoFrames(kMemberBytes / (2 * bytes) + 1)) {
        const auto sample = static_cast<int32_t>(std::lround(value * scale));
        for (int i = 0; i < bytes; ++i) {
            out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(sample) >> (8 * i)));
        }
    }
    out.resize(kMemberBytes);
    return out;
}

std::vector<uint8_t> RandomBytes() {
    std::mt19937 random(2);
    std::vector<uint8_t> out(kMemberBytes);
    for (uint8_t& byte : out) {
        byte = static_cast<uint8_t>(random());
    }
    return out;
}

const std::vector<uint8_t>& Member(int64_t input) {
    static const std::vector<uint8_t> members[] = {Audio(1), Audio(2), Audio(3), RandomBytes()};
    return members[input];
}

const char* Label(int64_t input) {
    static const char* const labels[] = {"8-bit audio", "16-bit stereo audio",
                                         "24-bit stereo audio", "random bytes"};
    return labels[input];
}

void SetLabels(benchmark::State& state, const std::vector<uint8_t>& member, size_t packed) {
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(member.size()));
    state.SetLabel(Label(state.range(0)));
    state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(member.size());
}

void EncodeMaximum(benchmark::State& state) {
    const std::vector<uint8_t>& member = Member(state.range(0));
    size_t packed = 0;
    for (auto _ : state) {
        packed = EncodeMember(member, true).size();
    }
    SetLabels(state, member, packed);
}

void EncodeFast(benchmark::State& state) {
    const std::vector<uint8_t>& member = Member(state.range(0));
    size_t packed = 0;
    for (auto _ : state) {
        packed = EncodeMember(member, false).size();
    }
    SetLabels(state, member, packed);
}

// Only the fast-mode blocks, in the format the search finds for the input, coded in runs of one
// writer batch by a ParallelBlockCoder with range(1) threads.
void FastBlocks(benchmark::State& state) {
    const std::vector<uint8_t>& member = Member(state.range(0));
    static const uint8_t formats[] = {Format8, Format16LE, Format24, Format8};
    const uint8_t format = formats[state.range(0)];
    ParallelBlockCoder coder(static_cast<int>(state.range(1)), kBlocksPerStep, nullptr);
    const auto blocks = static_cast<int32_t>(member.size() / kBlockBytes);
    size_t packed = 0;
    for (auto _ : state) {
        packed = 0;
        EncoderHistory history;
        for (int32_t first = 0; first < blocks; first += kBlocksPerStep) {
            const int32_t count = std::min(kBlocksPerStep, blocks - first);
            const uint8_t* bytes = member.data() + int64_t{first} * kBlockBytes;
            coder.CodeFast(format, bytes, count, history);
            history = HistoryBefore(format, bytes + int64_t{count} * kBlockBytes);
            for (int piece = 0; piece < coder.Threads(); ++piece) {
                packed += coder.Piece(piece).size();
            }
        }
    }
    SetLabels(state, member, packed);
    state.counters["threads"] = static_cast<double>(coder.Threads());
}

void Decode(benchmark::State& state) {
    const std::vector<uint8_t>& member = Member(state.range(0));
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

BENCHMARK(EncodeMaximum)->DenseRange(Audio8, Random)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeFast)->DenseRange(Audio8, Random)->Unit(benchmark::kMillisecond);
BENCHMARK(FastBlocks)
    ->ArgsProduct({{Audio8, Audio16, Audio24, Random}, {1, 2}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Decode)->DenseRange(Audio8, Random)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
