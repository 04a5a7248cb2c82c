// Throughput of the extended format's member coders in MB/s of member bytes: the audio coder at
// both efforts and its decoder on a 16-bit stereo WAV held in memory, and the general coder at
// both levels and its decoder on text-like bytes. Inputs are synthetic; tools/audio-material.sh
// and the whole-process comparison in the format notes use real recordings.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "codec/AudioCoder.h"
#include "codec/GeneralCoder.h"

using namespace quillpak;

namespace {

constexpr int64_t kFrames = 1 << 20;  // 4 MiB of 16-bit stereo

// Appends the low `bytes` bytes of value, least significant first, as the WAV format stores its
// fields; Put(out, 1000, 2) appends 0xE8 then 0x03.
void Put(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

const std::vector<uint8_t>& Wave() {
    // Built on the first call and kept for the rest of the process, so every benchmark and
    // iteration codes the same bytes; the fixed seed makes runs repeatable.
    static const std::vector<uint8_t> wave = [] {
        std::vector<uint8_t> out;
        for (const char* id : {"RIFF", "", "WAVE", "fmt "}) {
            if (*id == 0) {
                // The empty id stands for the RIFF size field, which counts everything after it:
                // the 36 header bytes that follow plus 4 bytes per frame.
                Put(out, static_cast<uint32_t>(36 + 4 * kFrames), 4);
            } else {
                out.insert(out.end(), id, id + 4);
            }
        }
        // The fmt chunk: its length 16, PCM tag 1 with 2 channels, 44100 Hz, 176400 bytes per
        // second (44100 frames of 4 bytes), and a 4-byte frame of 16-bit samples; each pair of
        // 16-bit fields is packed into one 32-bit value.
        for (const uint32_t field : {16u, 1u | 2u << 16, 44100u, 176400u, 4u | 16u << 16}) {
            Put(out, field, 4);
        }
        out.insert(out.end(), {'d', 'a', 't', 'a'});
        Put(out, static_cast<uint32_t>(4 * kFrames), 4);
        std::mt19937 random(1);
        // Each channel gets its own Gaussian noise (standard deviation 40), so the right channel
        // is never an exact multiple of the left.
        std::normal_distribution<double> noise(0.0, 40.0);
        for (int64_t i = 0; i < kFrames; ++i) {
            const double t = static_cast<double>(i) / 44100.0;
            // The three tones add to at most 16000 in magnitude, so even with noise the samples
            // stay far inside the 16-bit range and no clipping is needed.
            const double left = 9000 * std::sin(2 * std::numbers::pi * 110 * t) +
                                5000 * std::sin(2 * std::numbers::pi * 440 * t) +
                                2000 * std::sin(2 * std::numbers::pi * 1760 * t);
            // A negative sample wraps when cast to uint32_t, and Put keeps its low two bytes,
            // which are its 16-bit two's-complement form: -3 becomes 0xFFFFFFFD and is stored as
            // FD FF.
            Put(out, static_cast<uint32_t>(std::lround(left + noise(random))), 2);
            // The right channel is 0.8 times the left plus independent noise, which gives the
            // coder strongly correlated channels.
            Put(out, static_cast<uint32_t>(std::lround(0.8 * left + noise(random))), 2);
        }
        return out;
    }();
    return wave;
}

const std::vector<uint8_t>& Text() {
    // Each word is drawn uniformly from the 12 and followed by a newline one time in nine,
    // otherwise by a space. Drawing stops once the text reaches 4 MiB, and the last word may carry
    // it a few bytes over.
    static const std::vector<uint8_t> text = [] {
        std::mt19937 random(2);
        const char* words[] = {"archive", "member", "sample", "frame",  "coder", "the",
                               "of",      "a",      "byte",   "window", "key",   "volume"};
        std::string s;
        while (s.size() < (4u << 20)) {
            s += words[random() % 12];
            s += random() % 9 == 0 ? "\n" : " ";
        }
        return std::vector<uint8_t>(s.begin(), s.end());
    }();
    return text;
}

// Recognition gets the whole buffer as its sample and the buffer's length as the member size. An
// unrecognised layout or a failed encode returns an empty vector instead of an error.
std::vector<uint8_t> EncodeAudio(AudioEffort effort) {
    const std::vector<uint8_t>& wave = Wave();
    const auto layout = RecogniseAudio(wave, static_cast<int64_t>(wave.size()));
    SpanSource source(wave);
    VectorSink sink;
    if (!layout || EncodeAudioMember(*layout, source, static_cast<int64_t>(wave.size()), sink,
                                     effort) != CoderStatus::Ok) {
        return {};
    }
    return sink.bytes;
}

void AudioEncode(benchmark::State& state) {
    const auto effort = static_cast<AudioEffort>(state.range(0));
    size_t coded = 0;
    for (auto _ : state) {
        // Each iteration encodes the whole wave from scratch into a fresh sink, so the growth of
        // the sink's vector is part of the measured time.
        coded = EncodeAudio(effort).size();
        benchmark::DoNotOptimize(coded);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Wave().size()));
    // The ratio is the coded size over the original size, taken from the last iteration; a failed
    // encoding shows as 0.
    state.counters["ratio"] = static_cast<double>(coded) / static_cast<double>(Wave().size());
    // Any effort other than Normal and Strongest is labelled fast.
    state.SetLabel(effort == AudioEffort::Normal      ? "normal"
                   : effort == AudioEffort::Strongest ? "strongest"
                                                      : "fast");
}

void AudioDecode(benchmark::State& state) {
    // Encoded once, outside the timed loop, so only decoding is measured, and always on the normal
    // effort's output.
    const std::vector<uint8_t> coded = EncodeAudio(AudioEffort::Normal);
    for (auto _ : state) {
        SpanSource source(coded);
        VectorSink sink;
        // Reserving the original size keeps vector reallocation out of the decode time; the
        // decoder is told both the coded size and the size it must restore.
        sink.bytes.reserve(Wave().size());
        if (DecodeAudioMember(source, static_cast<int64_t>(coded.size()),
                              static_cast<int64_t>(Wave().size()), sink) != CoderStatus::Ok) {
            state.SkipWithError("decoding failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Wave().size()));
}

std::vector<uint8_t> EncodeGeneral(int level) {
    // Works like EncodeAudio for the general coder at the given level, including the empty result
    // on failure.
    SpanSource source(Text());
    VectorSink sink;
    if (EncodeGeneralMember(source, static_cast<int64_t>(Text().size()), sink, level) !=
        CoderStatus::Ok) {
        return {};
    }
    return sink.bytes;
}

void GeneralEncode(benchmark::State& state) {
    const auto level = static_cast<int>(state.range(0));
    size_t coded = 0;
    for (auto _ : state) {
        coded = EncodeGeneral(level).size();
        benchmark::DoNotOptimize(coded);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Text().size()));
    state.counters["ratio"] = static_cast<double>(coded) / static_cast<double>(Text().size());
}

void GeneralDecode(benchmark::State& state) {
    // As with audio, only the normal level's output is decoded.
    const std::vector<uint8_t> coded = EncodeGeneral(kGeneralLevelNormal);
    for (auto _ : state) {
        SpanSource source(coded);
        VectorSink sink;
        sink.bytes.reserve(Text().size());
        if (DecodeGeneralMember(source, static_cast<int64_t>(coded.size()),
                                static_cast<int64_t>(Text().size()), sink) != CoderStatus::Ok) {
            state.SkipWithError("decoding failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Text().size()));
}

}  // namespace

// Each effort is passed as an int benchmark argument, and AudioEncode casts it back to
// AudioEffort.
BENCHMARK(AudioEncode)
    ->Arg(static_cast<int>(AudioEffort::Normal))
    ->Arg(static_cast<int>(AudioEffort::Strongest))
    ->Arg(static_cast<int>(AudioEffort::Fast))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(AudioDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(GeneralEncode)
    ->Arg(kGeneralLevelFast)
    ->Arg(kGeneralLevelNormal)
    ->Arg(kGeneralLevelStrongest)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(GeneralDecode)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
