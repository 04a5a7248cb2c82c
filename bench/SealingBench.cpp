// The sealing layer: how long the Argon2id key derivation takes at a few limits (the writer's
// and the reader's bound among them), and sealing and opening throughput on one chunk and on a
// 16 MiB member, read and written in the engine's 512 KiB pieces.
//
// CPU time, medians of three runs pinned to one core of a loaded 2-core AMD EPYC (2.6 GHz):
//
//   Argon2id passes x memory     1 x 8 KiB   2 x 64 MiB   3 x 64 MiB   2 x 128 MiB   8 x 1 GiB
//   derivation                     0.03 ms        79 ms       106 ms        160 ms       5.8 s
//
//   sealing, 16 MiB    1165 MB/s        opening, 16 MiB    1240 MB/s
//
// The writer's 3 x 64 MiB stays near a tenth of a second; 8 x 1 GiB is the most a reader accepts.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "archive/Sealing.h"

using namespace quillpak;

namespace {

std::vector<uint8_t> RandomBytes(size_t count) {
    std::mt19937 random(5);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

SealKey BenchKey() {
    std::array<uint8_t, kSealKeyBytes> bytes{};
    bytes.fill(7);
    return SealKey(bytes);
}

// Takes the sealed bytes and keeps none: the sink must not be what is measured.
class CountingSink final : public ByteSink {
public:
    bool Write(const uint8_t*, int64_t count) override {
        written += count;
        return true;
    }
    int64_t written = 0;
};

constexpr int64_t kPiece = 512 * 1024;

// Arguments: passes, memory in KiB.
void DeriveKey(benchmark::State& state) {
    KeyDerivation derivation = NewKeyDerivation();
    derivation.opsLimit = static_cast<uint32_t>(state.range(0));
    derivation.memoryKiB = static_cast<uint32_t>(state.range(1));
    SealKey master;
    for (auto _ : state) {
        if (DeriveMasterKey("correct horse", derivation, master) != KeyDerivationStatus::Ok) {
            state.SkipWithError("the derivation failed");
            break;
        }
        benchmark::DoNotOptimize(master.Data());
    }
}

void Seal(benchmark::State& state) {
    const std::vector<uint8_t> plain = RandomBytes(static_cast<size_t>(state.range(0)));
    const SealKey key = BenchKey();
    for (auto _ : state) {
        CountingSink sink;
        SealingSink sealer(sink, key);
        for (size_t at = 0; at < plain.size(); at += kPiece) {
            const int64_t piece =
                std::min<int64_t>(kPiece, static_cast<int64_t>(plain.size() - at));
            if (!sealer.Write(plain.data() + at, piece)) state.SkipWithError("a write failed");
        }
        if (sealer.Finish() != CoderStatus::Ok) state.SkipWithError("sealing failed");
        benchmark::DoNotOptimize(sink.written);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void Open(benchmark::State& state) {
    const std::vector<uint8_t> plain = RandomBytes(static_cast<size_t>(state.range(0)));
    const SealKey key = BenchKey();
    const SealedBytes sealed = SealBytes(key, plain);
    std::vector<uint8_t> out(kPiece);
    for (auto _ : state) {
        SpanSource source(sealed.bytes);
        OpeningSource opener(source, static_cast<int64_t>(sealed.bytes.size()), key, sealed.header);
        while (opener.Read(out.data(), kPiece) > 0) benchmark::DoNotOptimize(out.data());
        if (opener.Finish() != CoderStatus::Ok) state.SkipWithError("opening failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(DeriveKey)
    ->Args({1, 8})
    ->Args({kWriterOpsLimit, kWriterMemoryKiB})
    ->Args({2, 64 * 1024})
    ->Args({2, 128 * 1024})
    ->Args({3, 256 * 1024})
    ->Args({kMaxOpsLimit, kMaxMemoryKiB})  // the most a header may make a reader spend
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Seal)->Arg(kSealChunkBytes)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(Open)->Arg(kSealChunkBytes)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
