// CRC-32 throughput: the engine's Crc32 (libdeflate behind the class), libdeflate called directly
// and zlib, on a short run (22 bytes), one coded block (1536), 16 KiB and the engine's 512 KiB
// read buffer.
//
// Why Crc32 is libdeflate's: CPU time per call, medians of three runs pinned to one core of a
// loaded 2-core AMD EPYC (2.6 GHz, PCLMULQDQ), against the engine's own code it replaced (slicing
// by 8, and 64-byte PCLMUL folding from 64 bytes on):
//
//   bytes        own PCLMUL   own tables   libdeflate 1.14   zlib 1.2.13
//   22              22.5 ns      22.2 ns           11.7 ns         50 ns
//   1536             121 ns       798 ns            118 ns        484 ns
//   16384           1.38 us      8.46 us           1.24 us       4.87 us
//   524288          38.2 us       270 us           37.7 us        154 us
//   524288, GB/s       13.7          1.9              13.9           3.4
//
// libdeflate matches the PCLMUL code on the buffers the engine feeds and is twice as fast on
// short runs; zlib has no carry-less path and runs at a quarter of the speed.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "archive/ArchiveFormat.h"

using namespace quillpak;

namespace {

std::vector<uint8_t> RandomBytes(size_t count) {
    std::mt19937 random(3);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

template <typename Update>
void RunCrc(benchmark::State& state, Update update) {
    const std::vector<uint8_t> bytes = RandomBytes(static_cast<size_t>(state.range(0)));
    uint32_t crc = 0;
    for (auto _ : state) {
        crc = update(crc, bytes.data(), bytes.size());
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void EngineCrc32(benchmark::State& state) {
    RunCrc(state, [](uint32_t crc, const uint8_t* bytes, size_t count) {
        Crc32 register32;
        register32.value = ~crc;
        register32.Update(bytes, count);
        return register32.Final();
    });
}

void Libdeflate(benchmark::State& state) {
    RunCrc(state, [](uint32_t crc, const uint8_t* bytes, size_t count) {
        return libdeflate_crc32(crc, bytes, count);
    });
}

void Zlib(benchmark::State& state) {
    RunCrc(state, [](uint32_t crc, const uint8_t* bytes, size_t count) {
        return static_cast<uint32_t>(crc32_z(crc, bytes, count));
    });
}

void Sizes(benchmark::internal::Benchmark* bench) {
    for (int64_t size : {22, 1536, 16 << 10, 512 << 10}) bench->Arg(size);
}

}  // namespace

BENCHMARK(EngineCrc32)->Apply(Sizes);
BENCHMARK(Libdeflate)->Apply(Sizes);
BENCHMARK(Zlib)->Apply(Sizes);

BENCHMARK_MAIN();
