// The adaptive audio coding: blocks of every width and channel count round trip exactly, a
// block that would grow falls back to verbatim, golden streams of both forms pin the integer
// arithmetic, each block takes the shape that pays and malformed shapes are refused,
// members code the same side by side as in turn and whatever their files' sample layout, a short
// member takes short blocks where they pay, and damaged or cut members fail cleanly without a
// read beyond their bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "codec/AdaptiveAudio.h"
#include "tests/codec/AudioFiles.h"
#include "tests/codec/PaddedDecoding.h"
#include "tests/codec/TestSignals.h"

namespace quillpak {

namespace {

using Bytes = std::vector<uint8_t>;

// Pieces run in reverse order on the calling thread, or on threads of their own.
class TestRunner final : public PieceRunner {
public:
    TestRunner(int pieces, bool threads) : pieces(pieces), threads(threads) {}
    int Pieces() const override { return pieces; }
    void Run(const std::function<void(int piece)>& work) override {
        std::vector<std::thread> helpers;
        for (int piece = pieces - 1; piece >= 1; --piece) {
            if (threads) {
                helpers.emplace_back(work, piece);
            } else {
                work(piece);
            }
        }
        work(0);
        for (std::thread& helper : helpers) helper.join();
    }

private:
    int pieces;
    bool threads;
};

// Interleaved samples of `bits` bits: `frames` frames of `channels` related channels.
std::vector<int32_t> Samples(Signal signal, int frames, int channels, int bits, uint32_t seed) {
    const uint8_t format = static_cast<uint8_t>(bits / 8 - 1);
    std::vector<int32_t> out;
    for (int c = 0; c < channels; ++c) {
        std::vector<int32_t> channel = MakeSignal(signal, format, frames, seed + c);
        if (bits == 24) {
            for (int32_t& v : channel) v -= 1 << 23;  // MakeSignal gives 24-bit values unsigned
        }
        out.resize(static_cast<size_t>(frames * channels));
        for (int f = 0; f < frames; ++f) {
            out[static_cast<size_t>(f * channels + c)] = channel[static_cast<size_t>(f)];
        }
    }
    return out;
}

void ExpectBlockRoundTrip(const std::vector<int32_t>& samples, int channels, int bits) {
    const Bytes coded = EncodeAdaptiveBlock(samples, channels, bits);
    ASSERT_LE(coded.size(), 1 + samples.size() * static_cast<size_t>(bits / 8));
    std::vector<int32_t> restored(samples.size(), 12345);
    ASSERT_TRUE(DecodeAdaptiveBlock(coded, channels, bits, restored));
    EXPECT_TRUE(restored == samples);
}

TEST(AdaptiveBlock, EveryWidthChannelCountAndSignalRoundTrips) {
    const Signal signals[] = {Signal::Silence, Signal::FullScaleAlternation, Signal::Ramp,
                              Signal::Sine, Signal::Noise};
    const uint32_t seed = TestSeed();
    for (const int bits : {8, 16, 24}) {
        for (const int channels : {1, 2, 3}) {
            for (const Signal signal : signals) {
                SCOPED_TRACE(testing::Message() << bits << "-bit, " << channels << " channels, "
                                                << SignalName(signal));
                ExpectBlockRoundTrip(Samples(signal, 3000, channels, bits, seed), channels, bits);
            }
        }
    }
}

// Music-like samples code small; shifted left they keep their size (the zero low bits are not
// coded); the extremes of a 24-bit stereo pair (a side signal of 25 bits) round trip.
TEST(AdaptiveBlock, MusicCodesSmallAndZeroLowBitsCostNothing) {
    for (const int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        const std::vector<int32_t> music = MusicSamples(20000, channels, 2, 7);
        const Bytes coded = EncodeAdaptiveBlock(music, channels, 16);
        EXPECT_LT(coded.size(), music.size() * 2 / 2);
        std::vector<int32_t> shifted = music;
        for (int32_t& v : shifted) v *= 256;
        const Bytes shiftedCoded = EncodeAdaptiveBlock(shifted, channels, 24);
        EXPECT_LE(shiftedCoded.size(), coded.size() + 2);
        ExpectBlockRoundTrip(shifted, channels, 24);
    }
    std::vector<int32_t> extremes;
    for (int i = 0; i < 4000; ++i) {
        const int32_t high = (1 << 23) - 1;
        const int32_t low = -(1 << 23);
        extremes.push_back(i % 3 == 0 ? high : low);
        extremes.push_back(i % 2 == 0 ? low : high);
    }
    ExpectBlockRoundTrip(extremes, 2, 24);
}

// White noise at full scale cannot be predicted: the block is kept verbatim, one byte larger.
TEST(AdaptiveBlock, NoiseFallsBackToVerbatim) {
    const Bytes noise = RandomBytes(2 * 5000, 3);
    std::vector<int32_t> samples;
    for (size_t i = 0; i < noise.size(); i += 2) {
        samples.push_back(static_cast<int16_t>(noise[i] | noise[i + 1] << 8));
    }
    const Bytes coded = EncodeAdaptiveBlock(samples, 2, 16);
    EXPECT_EQ(coded.size(), 1 + noise.size());
    EXPECT_EQ(coded[0], 0x80);
    ExpectBlockRoundTrip(samples, 2, 16);
}

uint64_t Fnv1a(std::span<const uint8_t> bytes) {
    uint64_t hash = 0xCBF29CE484222325u;
    for (const uint8_t b : bytes) hash = (hash ^ b) * 0x100000001B3u;
    return hash;
}

// The coded bytes are the format: any change in the filters, the stage order, the models or the
// range coder changes them, in every form (archives of version 13 hold the first, 14 to 16 the
// shaped one). Music takes no quick steps, so its stepped blocks are its shaped ones. The short
// block is spelled out; the long ones, which run every filter through many history moves, are
// pinned by their hash and size. In the shaped form the short block is too short for linear
// predictors, and the long ones are longer than the trial's first part, so they pin the probe
// and the final choice too.
TEST(AdaptiveBlock, GoldenStreams) {
    std::vector<int32_t> tiny;
    for (int i = 0; i < 24; ++i) {
        tiny.push_back(i * i - 100);
        tiny.push_back(50 - 3 * i);
    }
    // No zero low bits, then the range coder's bytes (the first always 0).
    const Bytes firstTiny = {0x00, 0x00, 0xE1, 0xFF, 0xF7, 0xD6, 0x11, 0xDC, 0x63, 0x46,
                             0x0E, 0xD1, 0xEF, 0xFF, 0x7B, 0x6A, 0x05, 0x5F, 0x06, 0x24,
                             0xD5, 0xCF, 0xD6, 0x18, 0xAA, 0xE6, 0x85, 0x5D, 0xCE, 0xD9,
                             0xB8, 0xBF, 0xCE, 0x6B, 0x0E, 0x27, 0x1C, 0xF4, 0x00};
    EXPECT_EQ(EncodeAdaptiveBlock(tiny, 2, 16, AdaptiveForm::First), firstTiny);
    // Left and right as they are, no predictors (an order byte of 0 per signal), then the range
    // coder's bytes.
    const Bytes shapedTiny = {0x00, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xF3, 0xFD, 0x78, 0xF8,
                              0xB0, 0x95, 0xDE, 0xBD, 0xEB, 0xDE, 0x57, 0xF9, 0x5A, 0x3C,
                              0x7D, 0xA2, 0x0A, 0x9F, 0xE2, 0x55, 0x9A, 0xE3, 0xF0, 0x72,
                              0xF9, 0x2C, 0x6B, 0xFD, 0xDF, 0x4F, 0xB0, 0xC2, 0xC0, 0xE9};
    EXPECT_EQ(EncodeAdaptiveBlock(tiny, 2, 16, AdaptiveForm::Shaped), shapedTiny);
    // The stepped form reads the shaped form's blocks as they are.
    std::vector<int32_t> restored(tiny.size());
    ASSERT_TRUE(DecodeAdaptiveBlock(shapedTiny, 2, 16, restored, AdaptiveForm::Stepped));
    EXPECT_EQ(restored, tiny);
    // Blocks in quick steps (bit 1 of the second byte): a full-scale alternation longer than the
    // trial's first part, and a short stereo ramp.
    const struct {
        Signal signal;
        int frames;
        int channels;
        size_t size;
        uint64_t hash;
    } quick[] = {{Signal::FullScaleAlternation, 40000, 1, 448, 0x2D1E9CA926E0DB06u},
                 {Signal::Ramp, 3000, 2, 359, 0x9602A58787AEAEABu}};
    for (const auto& row : quick) {
        SCOPED_TRACE(SignalName(row.signal));
        const std::vector<int32_t> samples = Samples(row.signal, row.frames, row.channels, 16, 5);
        const Bytes coded = EncodeAdaptiveBlock(samples, row.channels, 16, AdaptiveForm::Stepped);
        ASSERT_GE(coded.size(), 2u);
        EXPECT_EQ(coded[1], 0x02);
        EXPECT_EQ(coded.size(), row.size);
        EXPECT_EQ(Fnv1a(coded), row.hash);
    }

    constexpr AdaptiveForm kFirst = AdaptiveForm::First;
    constexpr AdaptiveForm kShaped = AdaptiveForm::Shaped;
    const struct {
        AdaptiveForm form;
        int channels;
        int bits;
        size_t size;
        uint64_t hash;
    } rows[] = {
        {kFirst, 1, 16, 27616, 0x1BB74131FDDB155Eu},  {kFirst, 2, 16, 54839, 0xFB7E1ED2C0E30825u},
        {kFirst, 2, 24, 114870, 0x09F09C975AF869E4u}, {kFirst, 2, 8, 10873, 0xDA8BF0827F5AAEDDu},
        {kFirst, 3, 16, 82699, 0xF0792794385CEE4Au},  {kShaped, 1, 16, 27618, 0x020866438AADD486u},
        {kShaped, 2, 16, 54842, 0x80EACF120C68BAAFu}, {kShaped, 2, 24, 114873, 0x87499E632C0F7F92u},
        {kShaped, 2, 8, 9713, 0x7DC8738F3511464Eu},   {kShaped, 3, 16, 82703, 0x5A34D25233DC955Au},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << (row.form == kFirst ? "first form, " : "shaped form, ")
                                        << row.bits << "-bit, " << row.channels << " channels");
        const std::vector<int32_t> music = MusicSamples(30000, row.channels, row.bits / 8, 11);
        const Bytes coded = EncodeAdaptiveBlock(music, row.channels, row.bits, row.form);
        EXPECT_EQ(coded.size(), row.size);
        EXPECT_EQ(Fnv1a(coded), row.hash);
    }
}

// Each block is coded in the shape that pays for it: a tone through a linear predictor, a
// full-scale alternation without the longest filter (which only adds noise to it) and in quick
// steps, and every such block restores exactly.
TEST(AdaptiveBlock, EachBlockTakesTheShapeThatPays) {
    const struct {
        Signal signal;
        bool linear;
        bool shortCascade;
        bool quickSteps;
    } rows[] = {
        {Signal::Sine, true, false, false},
        {Signal::FullScaleAlternation, true, true, true},
        {Signal::Silence, false, false, false},
    };
    for (const auto& row : rows) {
        for (const int channels : {1, 2}) {
            SCOPED_TRACE(testing::Message() << SignalName(row.signal) << ", " << channels);
            const std::vector<int32_t> samples = Samples(row.signal, 40000, channels, 16, 5);
            const Bytes coded = EncodeAdaptiveBlock(samples, channels, 16);
            ASSERT_GE(coded.size(), 3u);
            EXPECT_EQ((coded[0] & 0x40) != 0, row.shortCascade);
            EXPECT_EQ((coded[1] & 0x02) != 0, row.quickSteps);
            EXPECT_EQ(coded[2] != 0, row.linear) << "the first signal's predictor order";
            ExpectBlockRoundTrip(samples, channels, 16);
        }
    }
}

// A shape that no writer makes is damage, and so is the short cascade in the first form.
TEST(AdaptiveBlock, MalformedShapesAreRefused) {
    const std::vector<int32_t> tone = Samples(Signal::Sine, 3000, 1, 16, 5);
    const Bytes linear = EncodeAdaptiveBlock(tone, 1, 16);
    ASSERT_EQ(linear[2], 16) << "a mono block with a predictor of order 16";
    const std::vector<int32_t> alternation = Samples(Signal::FullScaleAlternation, 3000, 1, 16, 5);
    const Bytes shortCascade = EncodeAdaptiveBlock(alternation, 1, 16);
    ASSERT_EQ(shortCascade[0] & 0x40, 0x40);
    const struct {
        const char* what;
        const Bytes& block;
        std::function<void(Bytes&)> damage;
        AdaptiveForm form;
    } rows[] = {
        {"quick steps in the shaped form", linear, [](Bytes& b) { b[1] = 2; },
         AdaptiveForm::Shaped},
        {"a second byte of 4", linear, [](Bytes& b) { b[1] = 4; }, AdaptiveForm::Stepped},
        {"left and right for one channel", linear, [](Bytes& b) { b[1] = 1; },
         AdaptiveForm::Shaped},
        {"left and right for one channel, stepped", linear, [](Bytes& b) { b[1] = 3; },
         AdaptiveForm::Stepped},
        {"a predictor of order 33", linear, [](Bytes& b) { b[2] = 33; }, AdaptiveForm::Shaped},
        {"a shift of 32", linear, [](Bytes& b) { b[3] = 32; }, AdaptiveForm::Shaped},
        {"cut in the coefficients", linear, [](Bytes& b) { b.resize(20); }, AdaptiveForm::Shaped},
        {"cut before the stereo byte", linear, [](Bytes& b) { b.resize(1); }, AdaptiveForm::Shaped},
        {"bit 7 and other bits", linear, [](Bytes& b) { b[0] |= 0x80; }, AdaptiveForm::Shaped},
        {"the short cascade in the first form", shortCascade, [](Bytes&) {}, AdaptiveForm::First},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Bytes damaged = row.block;
        row.damage(damaged);
        std::vector<int32_t> restored(tone.size());
        EXPECT_FALSE(DecodeAdaptiveBlock(damaged, 1, 16, restored, row.form));
    }
}

Bytes EncodeMember(const Bytes& file, PieceRunner* runner = nullptr) {
    const auto layout = RecogniseAudio(file, static_cast<int64_t>(file.size()));
    EXPECT_TRUE(layout.has_value());
    SpanSource source(file);
    VectorSink sink;
    EXPECT_EQ(
        EncodeAdaptiveAudioMember(*layout, source, static_cast<int64_t>(file.size()), sink, runner),
        CoderStatus::Ok);
    EXPECT_EQ(source.Position(), file.size());
    return sink.bytes;
}

CoderStatus DecodeShaped(ByteSource& coded, int64_t codedSize, int64_t fileSize, ByteSink& out,
                         PieceRunner* runner) {
    return DecodeAdaptiveAudioMember(coded, codedSize, fileSize, out, runner);
}

CoderStatus DecodeMember(const Bytes& coded, int64_t fileSize, Bytes& output,
                         PieceRunner* runner = nullptr) {
    return DecodePadded(DecodeShaped, coded, fileSize, output, runner);
}

TEST(AdaptiveMember, BlocksCodedSideBySideMatchTheSerialCoder) {
    const struct {
        const char* name;
        AudioFileSpec spec;
    } cases[] = {
        {"stereo 16-bit, three blocks and a part", {.frames = 3 * (1 << 17) + 5000}},
        {"mono 24-bit, chunks around",
         {.channels = 1,
          .sampleBytes = 3,
          .frames = 150000,
          .chunkBefore = true,
          .chunkAfter = true,
          .oddBytes = 2}},
        {"6 channels 8-bit", {.channels = 6, .sampleBytes = 1, .frames = 20000}},
        {"no samples", {.frames = 0, .chunkAfter = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = MakeAudioFile(c.spec);
        const Bytes serial = EncodeMember(file);
        const auto size = static_cast<int64_t>(file.size());
        Bytes output;
        EXPECT_EQ(DecodeMember(serial, size, output), CoderStatus::Ok);
        EXPECT_TRUE(output == file);
        for (const auto& [pieces, threads] : {std::pair{3, false}, {2, true}}) {
            SCOPED_TRACE(testing::Message() << pieces << (threads ? " threads" : " in turn"));
            TestRunner runner(pieces, threads);
            EXPECT_TRUE(EncodeMember(file, &runner) == serial);
            EXPECT_EQ(DecodeMember(serial, size, output, &runner), CoderStatus::Ok);
            EXPECT_TRUE(output == file);
        }
    }
}

// A member's samples are coded from the file's bytes where they lie, a lone block's from 32-bit
// values: both ways in give the same block, whatever the byte order, width or signedness.
TEST(AdaptiveMember, BlocksAreTheSameWhateverTheFileLayout) {
    for (const Container container : {Container::Wave, Container::Aiff}) {
        for (const int sampleBytes : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message()
                         << ContainerName(container) << ", " << 8 * sampleBytes << "-bit");
            const AudioFileSpec spec{
                .container = container, .sampleBytes = sampleBytes, .frames = 20000};
            const Bytes file = MakeAudioFile(spec);
            const auto size = static_cast<int64_t>(file.size());
            const Bytes block = EncodeAdaptiveBlock(
                MusicSamples(spec.frames, spec.channels, sampleBytes, spec.seed), spec.channels,
                8 * sampleBytes);
            const Bytes coded = EncodeMember(file);
            const auto layout = RecogniseAudio(file, size);
            // The member header (20 bytes), the file's head, the record's length, the block.
            const auto blockAt = static_cast<ptrdiff_t>(20 + layout->dataOffset + 4);
            ASSERT_GE(coded.size(), static_cast<size_t>(blockAt) + block.size());
            EXPECT_TRUE(std::equal(block.begin(), block.end(), coded.begin() + blockAt));
            Bytes output;
            EXPECT_EQ(DecodeMember(coded, size, output), CoderStatus::Ok);
            EXPECT_TRUE(output == file);
        }
    }
}

// A short recording that changes on the way, music and then near silence, is coded in blocks of
// 2^15 frames, which code it smaller; a steady one keeps its blocks of 2^17. Either restores.
TEST(AdaptiveMember, AShortMemberTakesShortBlocksWhereTheyPay) {
    const Bytes steady = MakeAudioFile({.frames = 80000});
    const auto layout = RecogniseAudio(steady, static_cast<int64_t>(steady.size()));
    ASSERT_TRUE(layout.has_value());
    Bytes fading = steady;
    std::mt19937 random(7);
    const auto silenceFrom = static_cast<size_t>(layout->dataOffset + 30000 * 4);
    for (size_t at = silenceFrom; at < static_cast<size_t>(layout->dataOffset + 80000 * 4);
         at += 2) {
        const auto value = static_cast<uint16_t>(static_cast<int>(random() % 3) - 1);
        fading[at] = static_cast<uint8_t>(value);
        fading[at + 1] = static_cast<uint8_t>(value >> 8);
    }
    const struct {
        const char* name;
        const Bytes& file;
        int blockShift;
    } cases[] = {{"steady music", steady, 17}, {"music, then near silence", fading, 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes coded = EncodeMember(c.file);
        ASSERT_GT(coded.size(), 3u);
        EXPECT_EQ(coded[3], c.blockShift);  // the member header's block shift
        Bytes output;
        EXPECT_EQ(DecodeMember(coded, static_cast<int64_t>(c.file.size()), output),
                  CoderStatus::Ok);
        EXPECT_TRUE(output == c.file);
    }
}

// Cut and damaged members fail cleanly (see ExpectDamageFailsCleanly).
TEST(AdaptiveMember, TruncatedAndMutatedDataFailCleanly) {
    const Bytes file = MakeAudioFile({.frames = 9000, .chunkBefore = true, .chunkAfter = true});
    const Bytes coded = EncodeMember(file);
    const auto size = static_cast<int64_t>(file.size());
    TestRunner inTurn(3, false);
    ExpectDamageFailsCleanly(DecodeShaped, coded, size, inTurn, 11);
}

// A block record that claims more bytes than a verbatim block of its frames is refused before
// anything is allocated for it.
TEST(AdaptiveMember, AnOversizedBlockLengthIsRefused) {
    const Bytes file = MakeAudioFile({.frames = 1000});
    Bytes coded = EncodeMember(file);
    const auto layout = RecogniseAudio(file, static_cast<int64_t>(file.size()));
    // The header (20 bytes) and the file's head come before the first record's length.
    const size_t lengthAt = 20 + static_cast<size_t>(layout->dataOffset);
    for (const uint32_t length : {1u + 1000u * 4u + 1u, 0xFFFFFFFFu}) {
        Bytes damaged = coded;
        for (int i = 0; i < 4; ++i) damaged[lengthAt + i] = static_cast<uint8_t>(length >> (8 * i));
        damaged.resize(damaged.size() + 5000);
        Bytes output;
        EXPECT_EQ(DecodeMember(damaged, static_cast<int64_t>(file.size()), output),
                  CoderStatus::Damaged);
    }
}

}  // namespace

}  // namespace quillpak
