// The extended format's member codings: container recognition, byte-exact round trips of every
// container and sample layout through the audio coder, the general coder, the choice between
// codings, and damaged or truncated coded data, which must end in a clean failure without any
// read beyond the coded bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "codec/AudioCoder.h"
#include "codec/Base128.h"
#include "codec/GeneralCoder.h"
#include "codec/MemberCoding.h"
#include "tests/codec/AudioFiles.h"
#include "tests/codec/PaddedDecoding.h"
#include "tests/codec/TestSignals.h"

namespace quillpak {

namespace {

using Bytes = std::vector<uint8_t>;

Bytes EncodeAudio(const Bytes& file, const AudioLayout& layout, AudioEffort effort,
                  HeaderForm form = HeaderForm::Fixed) {
    SpanSource source(file);
    VectorSink sink;
    EXPECT_EQ(EncodeAudioMember(layout, source, static_cast<int64_t>(file.size()), sink, effort,
                                nullptr, form),
              CoderStatus::Ok);
    EXPECT_EQ(source.Position(), file.size());
    return sink.bytes;
}

CoderStatus DecodeFixedAudio(ByteSource& coded, int64_t codedSize, int64_t fileSize, ByteSink& out,
                             PieceRunner* runner) {
    return DecodeAudioMember(coded, codedSize, fileSize, out, runner, HeaderForm::Fixed);
}

CoderStatus DecodeCompactAudio(ByteSource& coded, int64_t codedSize, int64_t fileSize,
                               ByteSink& out, PieceRunner* runner) {
    return DecodeAudioMember(coded, codedSize, fileSize, out, runner, HeaderForm::Compact);
}

CoderStatus DecodeAudio(const Bytes& coded, int64_t fileSize, Bytes& output,
                        PieceRunner* runner = nullptr) {
    return DecodePadded(DecodeFixedAudio, coded, fileSize, output, runner);
}

Bytes RoundTripWith(const Bytes& file, const AudioLayout& layout,
                    AudioEffort effort = AudioEffort::Normal) {
    const Bytes coded = EncodeAudio(file, layout, effort);
    Bytes output;
    EXPECT_EQ(DecodeAudio(coded, static_cast<int64_t>(file.size()), output), CoderStatus::Ok);
    EXPECT_EQ(output, file);
    return coded;
}

Bytes RoundTrip(const Bytes& file, AudioEffort effort = AudioEffort::Normal) {
    const auto layout = RecogniseAudio(file, static_cast<int64_t>(file.size()));
    EXPECT_TRUE(layout.has_value());
    if (!layout) {
        return {};
    }
    return RoundTripWith(file, *layout, effort);
}

struct LayoutCase {
    Container container;
    int channels;
    int sampleBytes;
};

class AudioLayouts : public testing::TestWithParam<LayoutCase> {};

TEST_P(AudioLayouts, RecognisedAndRestoredExactly) {
    const LayoutCase c = GetParam();
    AudioFileSpec spec{.container = c.container,
                       .channels = c.channels,
                       .sampleBytes = c.sampleBytes,
                       .frames = 9000};
    const Bytes file = MakeAudioFile(spec);
    const auto layout = RecogniseAudio(file, static_cast<int64_t>(file.size()));
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->channels, c.channels);
    EXPECT_EQ(layout->sampleBytes, c.sampleBytes);
    EXPECT_EQ(layout->frameCount, 9000);
    const bool big = c.container == Container::Aiff || c.container == Container::AifcNone;
    EXPECT_EQ(layout->bigEndian, big);
    EXPECT_EQ(layout->unsignedSamples, c.sampleBytes == 1 && IsWaveFamily(c.container));
    const Bytes coded = RoundTrip(file);
    // Music-like samples must code well below their size; noise sets the floor.
    EXPECT_LT(coded.size(), file.size() * (c.sampleBytes == 1 ? 9 : 7) / 10);
}

std::vector<LayoutCase> AllLayouts() {
    std::vector<LayoutCase> cases;
    for (Container container :
         {Container::Wave, Container::WaveExtensible, Container::Aiff, Container::AifcNone,
          Container::AifcSowt, Container::Rf64, Container::Bw64, Container::Wave64}) {
        for (int channels : {1, 2, 6}) {
            for (int bytes : {1, 2, 3}) {
                if (container == Container::AifcSowt && bytes != 2) {
                    continue;  // sowt is 16-bit only
                }
                cases.push_back({container, channels, bytes});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Containers, AudioLayouts, testing::ValuesIn(AllLayouts()),
                         [](const testing::TestParamInfo<LayoutCase>& info) {
                             return ContainerName(info.param.container) + "_" +
                                    std::to_string(info.param.channels) + "ch_" +
                                    std::to_string(8 * info.param.sampleBytes) + "bit";
                         });

struct ShapeCase {
    const char* name;
    AudioFileSpec spec;
    int64_t expectedFrames;
};

// Files whose shape departs from the plain one: everything outside whole frames is kept as it is.
TEST(AudioShapes, ExtraChunksOddLengthsAndLyingHeadersRestoreExactly) {
    const ShapeCase cases[] = {
        {"chunks before and after",
         {.frames = 5000, .chunkBefore = true, .chunkAfter = true},
         5000},
        {"odd data length", {.channels = 2, .sampleBytes = 2, .frames = 4999, .oddBytes = 3}, 4999},
        {"header claims more than the file", {.frames = 6000, .declaredDelta = 100000}, 6000},
        {"header claims nothing", {.frames = 6000, .declareZero = true}, 6000},
        {"header claims less", {.frames = 6000, .declaredDelta = -4000}, 5000},
        {"aiff with chunks",
         {.container = Container::Aiff, .frames = 4097, .chunkBefore = true, .chunkAfter = true},
         4097},
        {"aiff odd 24-bit",
         {.container = Container::AifcNone,
          .channels = 1,
          .sampleBytes = 3,
          .frames = 3001,
          .oddBytes = 1},
         3001},
        {"exactly one frame", {.frames = kAudioFrameLength}, kAudioFrameLength},
        {"a single sample", {.channels = 1, .frames = 1}, 1},
        {"8-bit stereo, odd", {.sampleBytes = 1, .frames = 8193, .oddBytes = 1}, 8193},
        {"rf64 with chunks, odd",
         {.container = Container::Rf64,
          .frames = 5000,
          .chunkBefore = true,
          .chunkAfter = true,
          .oddBytes = 3},
         5000},
        {"rf64 claims nothing",
         {.container = Container::Rf64, .frames = 6000, .declareZero = true},
         6000},
        {"bw64 claims less",
         {.container = Container::Bw64, .frames = 6000, .declaredDelta = -4000},
         5000},
        {"wave64 with chunks, odd 24-bit",
         {.container = Container::Wave64,
          .channels = 1,
          .sampleBytes = 3,
          .frames = 3001,
          .chunkBefore = true,
          .chunkAfter = true,
          .oddBytes = 2},
         3001},
        {"wave64 claims more",
         {.container = Container::Wave64, .frames = 6000, .declaredDelta = 100000},
         6000},
        {"wave64 claims nothing",
         {.container = Container::Wave64, .frames = 6000, .declareZero = true},
         6000},
        {"wave64 claims less",
         {.container = Container::Wave64, .sampleBytes = 1, .frames = 6000, .declaredDelta = -5},
         5997},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = MakeAudioFile(c.spec);
        const auto layout = RecogniseAudio(file, static_cast<int64_t>(file.size()));
        ASSERT_TRUE(layout.has_value());
        // A header that claims nothing runs to the file's end, so the trailing chunk, if any,
        // is read as samples too; whatever the layout, the bytes come back.
        if (!c.spec.declareZero && c.spec.declaredDelta <= 0) {
            EXPECT_EQ(layout->frameCount, c.expectedFrames);
        }
        RoundTrip(file);
    }
}

// Signals that push the coder to its edges: silence (constant subframes), full-scale noise
// (verbatim), channels at opposite extremes (side signal one bit wider than the samples), and
// bytes that are no audio at all behind a valid header.
TEST(AudioShapes, ExtremeSignalsRestoreExactly) {
    for (int bytes : {1, 2, 3}) {
        SCOPED_TRACE(bytes);
        AudioFileSpec spec{.channels = 2, .sampleBytes = bytes, .frames = 9000};
        const Bytes music = MakeAudioFile(spec);
        const size_t header = music.size() - static_cast<size_t>(9000 * 2 * bytes);

        Bytes silence = music;
        std::fill(silence.begin() + static_cast<long>(header), silence.end(),
                  bytes == 1 ? 0x80 : 0);
        RoundTrip(silence);

        Bytes noise = music;
        const Bytes random = RandomBytes(noise.size() - header, 5);
        std::copy(random.begin(), random.end(), noise.begin() + static_cast<long>(header));
        const Bytes coded = RoundTrip(noise);
        EXPECT_LT(coded.size(), noise.size() + noise.size() / 50 + 64);

        Bytes extremes = music;
        for (size_t i = header; i < extremes.size(); i += static_cast<size_t>(bytes)) {
            const bool left = ((i - header) / static_cast<size_t>(bytes)) % 2 == 0;
            const bool phase = ((i - header) / 4000) % 2 == 0;
            const uint8_t fill = (left == phase) ? 0xFF : 0x00;
            std::fill_n(extremes.begin() + static_cast<long>(i), bytes, fill);
            extremes[i + static_cast<size_t>(bytes) - 1] ^= (bytes == 1 ? 0x00 : 0x80);
        }
        RoundTrip(extremes);
        RoundTrip(music, AudioEffort::Strongest);
    }
}

// A 16-bit recording kept in 24-bit samples: the zero low bytes must cost nothing, so the file
// codes to about what its 16-bit form does.
TEST(AudioCoder, ZeroLowBitsAreNotCoded) {
    const Bytes file16 = MakeAudioFile({.channels = 2, .sampleBytes = 2, .frames = 20000});
    Bytes file24 = MakeAudioFile({.channels = 2, .sampleBytes = 3, .frames = 20000});
    const size_t header = file24.size() - 20000 * 2 * 3;
    for (size_t i = header; i < file24.size(); i += 3) {
        file24[i] = 0;  // low byte first
    }
    const Bytes coded16 = RoundTrip(file16);
    const Bytes coded24 = RoundTrip(file24);
    EXPECT_LT(coded24.size(), coded16.size() + coded16.size() / 20);
}

TEST(AudioCoder, StrongestIsNotLargerThanNormal) {
    const Bytes file = MakeAudioFile({.channels = 2, .sampleBytes = 2, .frames = 30000});
    const Bytes normal = RoundTrip(file, AudioEffort::Normal);
    const Bytes strongest = RoundTrip(file, AudioEffort::Strongest);
    EXPECT_LE(strongest.size(), normal.size());
}

// Runs the pieces on threads of its own, or one after another from the last on one thread, so
// that frames finish out of order either way; counts the batches it ran.
class TestPieces final : public PieceRunner {
public:
    TestPieces(int pieces, bool threads) : pieces(pieces), threads(threads) {}
    int Pieces() const override { return pieces; }
    void Run(const std::function<void(int piece)>& work) override {
        ++runs;
        if (!threads) {
            for (int piece = pieces - 1; piece >= 0; --piece) {
                work(piece);
            }
            return;
        }
        std::vector<std::thread> helpers;
        for (int piece = 1; piece < pieces; ++piece) {
            helpers.emplace_back(work, piece);
        }
        work(0);
        for (std::thread& helper : helpers) {
            helper.join();
        }
    }
    int runs = 0;

private:
    int pieces;
    bool threads;
};

// Frames coded side by side give the bytes (and the sample sizes for the choice of coding) of
// frames coded in turn, and decoded side by side give the file back: members shorter than a
// frame, with a partial last frame, and over several batches with a partial last batch.
TEST(AudioCoder, FramesCodedAndDecodedSideBySideMatchTheSerialCoder) {
    struct Case {
        const char* name;
        AudioFileSpec spec;
        AudioEffort effort;
    };
    const Case cases[] = {
        {"mono 16-bit", {.channels = 1, .frames = 70000}, AudioEffort::Normal},
        {"stereo 16-bit", {.channels = 2, .frames = 300000}, AudioEffort::Normal},
        {"stereo 24-bit, strongest", {.sampleBytes = 3, .frames = 40000}, AudioEffort::Strongest},
        {"6 channels 8-bit, odd tail",
         {.channels = 6, .sampleBytes = 1, .frames = 9000, .chunkAfter = true, .oddBytes = 3},
         AudioEffort::Normal},
        {"stereo 16-bit, fast", {.channels = 2, .frames = 300000}, AudioEffort::Fast},
        {"6 channels 24-bit, fast",
         {.channels = 6, .sampleBytes = 3, .frames = 9000},
         AudioEffort::Fast},
        {"shorter than a frame", {.frames = 1000, .chunkBefore = true}, AudioEffort::Normal},
        {"no samples", {.frames = 0, .chunkAfter = true}, AudioEffort::Normal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = MakeAudioFile(c.spec);
        const auto layout = RecogniseAudio(file, static_cast<int64_t>(file.size()));
        ASSERT_TRUE(layout.has_value());
        const Bytes serial = EncodeAudio(file, *layout, c.effort);
        const auto samples = std::span<const uint8_t>(file).subspan(
            static_cast<size_t>(layout->dataOffset), static_cast<size_t>(layout->DataBytes()));
        const int64_t sampleSize = AudioFramesCodedSize(*layout, samples, c.effort);
        for (const auto& [pieces, threads] : {std::pair{3, false}, {2, true}, {5, true}}) {
            SCOPED_TRACE(testing::Message() << pieces << (threads ? " threads" : " in turn"));
            TestPieces runner(pieces, threads);
            SpanSource source(file);
            VectorSink sink;
            ASSERT_EQ(EncodeAudioMember(*layout, source, static_cast<int64_t>(file.size()), sink,
                                        c.effort, &runner),
                      CoderStatus::Ok);
            EXPECT_TRUE(sink.bytes == serial);
            EXPECT_EQ(AudioFramesCodedSize(*layout, samples, c.effort, &runner), sampleSize);
            EXPECT_EQ(runner.runs > 0, layout->frameCount > 0);
            Bytes output;
            EXPECT_EQ(DecodeAudio(serial, static_cast<int64_t>(file.size()), output, &runner),
                      CoderStatus::Ok);
            EXPECT_TRUE(output == file);
        }
    }
}

// Gives `kCut` bytes, then fails.
class CutSource final : public ByteSource {
public:
    explicit CutSource(std::span<const uint8_t> bytes) : inner(bytes) {}
    int64_t Read(uint8_t* out, int64_t count) override {
        if (read >= kCut) return -1;
        const int64_t n = inner.Read(out, std::min(count, kCut - read));
        read += n;
        return n;
    }
    static constexpr int64_t kCut = 2000000;
    int64_t read = 0;

private:
    SpanSource inner;
};

// Takes `kCut` bytes, then refuses, as the writer does once a coding stops paying.
class CutSink final : public ByteSink {
public:
    bool Write(const uint8_t* data, int64_t count) override {
        if (static_cast<int64_t>(bytes.size()) + count > kCut) return false;
        bytes.insert(bytes.end(), data, data + count);
        return true;
    }
    static constexpr int64_t kCut = 1000000;
    Bytes bytes;
};

// A source that gives out in the middle of the samples (a cancel, a read error) or a sink that
// refuses ends the member there, also when frames are coded side by side, with the reads and
// writes between batches overlapped.
TEST(AudioCoder, AFailingSourceOrSinkStopsTheBatchedCoder) {
    const Bytes file = MakeAudioFile({.frames = 1000000});
    const auto layout = RecogniseAudio(file, static_cast<int64_t>(file.size()));
    ASSERT_TRUE(layout.has_value());
    for (const AudioEffort effort : {AudioEffort::Normal, AudioEffort::Fast}) {
        TestPieces runner(2, true);
        CutSource cutSource(file);
        VectorSink sink;
        EXPECT_EQ(EncodeAudioMember(*layout, cutSource, static_cast<int64_t>(file.size()), sink,
                                    effort, &runner),
                  CoderStatus::SourceFailed);
        EXPECT_LT(runner.runs, 10);
        EXPECT_LT(sink.bytes.size(), static_cast<size_t>(CutSource::kCut));

        SpanSource source(file);
        CutSink cutSink;
        EXPECT_EQ(EncodeAudioMember(*layout, source, static_cast<int64_t>(file.size()), cutSink,
                                    effort, &runner),
                  CoderStatus::SinkFailed);
        EXPECT_LT(source.Position(), file.size());
    }
}

// Every cut of the coded data fails cleanly, and so do single damaged bytes (or, when the damage
// happens to leave a valid stream, the output still has the member's size).
TEST(AudioDamage, TruncatedAndMutatedDataFailCleanly) {
    const Bytes file = MakeAudioFile({.frames = 9000, .chunkBefore = true, .chunkAfter = true});
    const auto layout = RecogniseAudio(file, static_cast<int64_t>(file.size()));
    ASSERT_TRUE(layout);
    const auto size = static_cast<int64_t>(file.size());
    // Frames decoded in batches reach the same verdict and output as frames decoded in turn.
    TestPieces inTurn(3, false);
    ExpectDamageFailsCleanly(DecodeFixedAudio, EncodeAudio(file, *layout, AudioEffort::Normal),
                             size, inTurn, 7);
    ExpectDamageFailsCleanly(DecodeCompactAudio,
                             EncodeAudio(file, *layout, AudioEffort::Normal, HeaderForm::Compact),
                             size, inTurn, 7);
}

// The compact header says the same in fewer bytes, and the frames after it are the same: the
// format and the frame length (3 bytes), then the samples' offset and frames as numbers.
TEST(AudioMember, TheCompactHeaderCodesTheSameFramesInFewerBytes) {
    for (const AudioFileSpec& spec :
         {AudioFileSpec{.frames = 9000, .chunkBefore = true}, AudioFileSpec{.channels = 1},
          AudioFileSpec{.sampleBytes = 3, .frames = 300}}) {
        const Bytes file = MakeAudioFile(spec);
        const auto layout = RecogniseAudio(file, static_cast<int64_t>(file.size()));
        ASSERT_TRUE(layout);
        const Bytes fixed = EncodeAudio(file, *layout, AudioEffort::Normal);
        const Bytes compact = EncodeAudio(file, *layout, AudioEffort::Normal, HeaderForm::Compact);
        const auto header =
            static_cast<size_t>(3 + NumberBytes(static_cast<uint64_t>(layout->dataOffset)) +
                                NumberBytes(static_cast<uint64_t>(layout->frameCount)));
        ASSERT_EQ(compact.size(), fixed.size() - 21 + header);
        EXPECT_TRUE(std::equal(fixed.begin() + 21, fixed.end(), compact.begin() + header));
        Bytes output;
        EXPECT_EQ(DecodePadded(DecodeCompactAudio, compact, static_cast<int64_t>(file.size()),
                               output, nullptr),
                  CoderStatus::Ok);
        EXPECT_EQ(output, file);
    }
}

// Over many batches, decoded side by side with the next batch read while one decodes, a damaged
// member gives the sink exactly what decoding frame by frame gives it before failing, and a cut
// one no more than that (a batch is read whole before it decodes).
TEST(AudioDamage, OverlappedBatchesGiveWhatFramesInTurnGive) {
    const Bytes file = MakeAudioFile({.frames = 400000, .chunkAfter = true});
    const auto layout = RecogniseAudio(file, static_cast<int64_t>(file.size()));
    ASSERT_TRUE(layout);
    const Bytes coded = EncodeAudio(file, *layout, AudioEffort::Fast);
    const auto size = static_cast<int64_t>(file.size());
    for (const double at : {0.1, 0.45, 0.7, 0.99}) {
        const auto position = static_cast<size_t>(static_cast<double>(coded.size()) * at);
        SCOPED_TRACE(testing::Message() << "at " << position << " of " << coded.size());
        Bytes damaged = coded;
        damaged[position] ^= 0x5A;
        const Bytes cut(coded.begin(), coded.begin() + static_cast<long>(position));
        Bytes serial;
        Bytes batched;
        TestPieces inTurn(2, false);
        const CoderStatus status = DecodeAudio(damaged, size, serial);
        EXPECT_EQ(DecodeAudio(damaged, size, batched, &inTurn), status);
        EXPECT_TRUE(batched == serial) << batched.size() << " bytes against " << serial.size();

        EXPECT_EQ(DecodeAudio(cut, size, serial), CoderStatus::Damaged);
        EXPECT_EQ(DecodeAudio(cut, size, batched, &inTurn), CoderStatus::Damaged);
        EXPECT_LE(batched.size(), serial.size());
        EXPECT_TRUE(std::equal(batched.begin(), batched.end(), serial.begin()));
    }
}

TEST(GeneralCoder, RoundTripsAndRefusesDamage) {
    const Bytes text = [] {
        std::string s;
        for (int i = 0; i < 3000; ++i) {
            s += "line " + std::to_string(i * 7919 % 1000) + " of a text that repeats itself\n";
        }
        return Bytes(s.begin(), s.end());
    }();
    for (const Bytes& member : {Bytes{}, text, RandomBytes(200000, 3)}) {
        for (int level : {kGeneralLevelNormal, kGeneralLevelStrongest}) {
            SpanSource source(member);
            VectorSink coded;
            ASSERT_EQ(
                EncodeGeneralMember(source, static_cast<int64_t>(member.size()), coded, level),
                CoderStatus::Ok);
            SpanSource codedSource(coded.bytes);
            VectorSink restored;
            ASSERT_EQ(DecodeGeneralMember(codedSource, static_cast<int64_t>(coded.bytes.size()),
                                          static_cast<int64_t>(member.size()), restored),
                      CoderStatus::Ok);
            EXPECT_EQ(restored.bytes, member);
        }
    }
    SpanSource source(text);
    VectorSink coded;
    ASSERT_EQ(EncodeGeneralMember(source, static_cast<int64_t>(text.size()), coded, 3),
              CoderStatus::Ok);
    EXPECT_LT(coded.bytes.size(), text.size() / 5);
    const auto decode = [&](const Bytes& bytes, int64_t codedSize, int64_t fileSize) {
        SpanSource in(bytes);
        VectorSink out;
        const CoderStatus status = DecodeGeneralMember(in, codedSize, fileSize, out);
        EXPECT_LE(in.Position(), static_cast<size_t>(codedSize));
        return status;
    };
    const auto codedSize = static_cast<int64_t>(coded.bytes.size());
    const auto size = static_cast<int64_t>(text.size());
    for (int64_t cut = 0; cut < codedSize; cut += 1 + cut / 5) {
        EXPECT_EQ(decode(coded.bytes, cut, size), CoderStatus::Damaged) << cut;
    }
    Bytes longer = coded.bytes;
    longer.push_back(0);
    EXPECT_EQ(decode(longer, codedSize + 1, size), CoderStatus::Damaged) << "byte after the frame";
    EXPECT_EQ(decode(coded.bytes, codedSize, size - 1), CoderStatus::Damaged) << "too long";
    EXPECT_EQ(decode(coded.bytes, codedSize, size + 1), CoderStatus::Damaged) << "too short";
}

// A member's head as the writer samples it: its first kChoiceSampleBytes at most.
CodingPlan PlanFor(const Bytes& member, CodingEffort effort = CodingEffort::Normal) {
    const auto size = static_cast<int64_t>(member.size());
    return ChooseMemberCoding(
        std::span(member).first(static_cast<size_t>(std::min<int64_t>(size, kChoiceSampleBytes))),
        size, effort);
}

// Members above the grouping threshold get a trial; those below that are not audio all go to the
// general compressor, stored or not, for the writer to group.
TEST(MemberCoding, ChoosesByContent) {
    const Bytes wave = MakeAudioFile({.frames = 50000});
    EXPECT_EQ(PlanFor(wave).coding, MemberCoding::Audio);
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        text += "The quick brown fox " + std::to_string(i % 97) + " jumps over the lazy dog.\n";
    }
    const Bytes textBytes(text.begin(), text.end());
    EXPECT_EQ(PlanFor(textBytes).coding, MemberCoding::General);
    // Headerless 16-bit samples: the block coding reads them as samples, the general compressor
    // cannot.
    const Bytes raw = Audio16(700000, false, 6, 9);
    ASSERT_GT(static_cast<int64_t>(raw.size()), kGroupedMemberBytes);
    EXPECT_EQ(PlanFor(raw).coding, MemberCoding::Blocks);
    // Noise behind a WAV header: audio coding does not pay, nor does anything else much.
    Bytes noise = MakeAudioFile({.frames = 300000});
    ASSERT_GT(static_cast<int64_t>(noise.size()), kGroupedMemberBytes);
    const Bytes random = RandomBytes(noise.size() - 44, 4);
    std::copy(random.begin(), random.end(), noise.begin() + 44);
    EXPECT_NE(PlanFor(noise).coding, MemberCoding::Audio);
    // What nothing makes smaller is planned as stored, so that no coder runs over it in vain;
    // what something does make smaller is not.
    const Bytes bytes = RandomBytes(static_cast<size_t>(kGroupedMemberBytes) + 300000, 5);
    EXPECT_TRUE(PlanFor(bytes).stored);
    EXPECT_TRUE(PlanFor(noise).stored);
    for (const Bytes* member : {&wave, &textBytes, &raw}) EXPECT_FALSE(PlanFor(*member).stored);
    // Small ones that are not audio are left to their group without a trial, whatever they hold,
    // but for the strongest setting's trial of the block coding on samples without a header.
    const Bytes smallRaw = Audio16(200000, false, 6, 9);
    const Bytes smallNoise = RandomBytes(300000, 5);
    const Bytes* const smallMembers[] = {&smallRaw, &smallNoise};
    for (const Bytes* member : smallMembers) {
        for (const CodingEffort effort :
             {CodingEffort::Fast, CodingEffort::Normal, CodingEffort::Strongest}) {
            const CodingPlan plan = PlanFor(*member, effort);
            const bool blocks = member == &smallRaw && effort == CodingEffort::Strongest;
            EXPECT_EQ(plan.coding, blocks ? MemberCoding::Blocks : MemberCoding::General)
                << member->size();
            EXPECT_FALSE(plan.stored) << member->size();
        }
    }
}

// The fast setting spends no trial on the block coding: what is not audio goes to the general
// compressor, which gives up by itself on a short member that does not shrink.
TEST(MemberCoding, FastChoosesAudioOrGeneral) {
    const Bytes wave = MakeAudioFile({.frames = 50000});
    const Bytes raw = Audio16(200000, false, 6, 9);
    const Bytes noise = RandomBytes(300000, 5);
    const struct {
        const char* name;
        const Bytes& bytes;
        MemberCoding coding;
    } cases[] = {{"wave", wave, MemberCoding::Audio},
                 {"headerless samples", raw, MemberCoding::General},
                 {"noise", noise, MemberCoding::General}};
    for (const auto& c : cases) {
        const CodingPlan plan =
            ChooseMemberCoding(c.bytes, static_cast<int64_t>(c.bytes.size()), CodingEffort::Fast);
        EXPECT_EQ(plan.coding, c.coding) << c.name;
        EXPECT_FALSE(plan.stored) << c.name;
    }
    EXPECT_TRUE(ChooseMemberCoding({}, 0, CodingEffort::Fast).stored);
    // A long member that does not shrink is found out on a short trial of its first bytes.
    const Bytes longNoise = RandomBytes(kChoiceSampleBytes, 6);
    EXPECT_TRUE(ChooseMemberCoding(longNoise, 3 * kChoiceSampleBytes, CodingEffort::Fast).stored);
}

TEST(AudioContainer, RefusesWhatIsNotPcm) {
    Bytes wave = MakeAudioFile({.frames = 100});
    EXPECT_TRUE(RecogniseAudio(wave, static_cast<int64_t>(wave.size())));
    Bytes floatWave = wave;
    floatWave[20] = 3;  // IEEE float
    EXPECT_FALSE(RecogniseAudio(floatWave, static_cast<int64_t>(floatWave.size())));
    Bytes wide = wave;
    wide[34] = 32;  // 32 bits in a 2-byte container
    EXPECT_FALSE(RecogniseAudio(wide, static_cast<int64_t>(wide.size())));
    EXPECT_FALSE(RecogniseAudio(Bytes(wave.begin(), wave.begin() + 40), 40));
    Bytes aifc = MakeAudioFile({.container = Container::AifcNone, .frames = 100});
    const auto type =
        std::search(aifc.begin(), aifc.end(), std::begin("NONE"), std::end("NONE") - 1);
    std::copy_n("ulaw", 4, type);
    EXPECT_FALSE(RecogniseAudio(aifc, static_cast<int64_t>(aifc.size())));
}

Bytes ReadFixture(const std::string& name) {
    std::ifstream in(std::string(QUILLPAK_CODEC_FIXTURES) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Files that other programs wrote from WAV files MakeAudioFile builds (fixtures/README.md says
// which): the samples must be found exactly where the program put them.
TEST(AudioContainer, ReadsWhatOtherProgramsWrite) {
    struct Case {
        const char* file;
        AudioFileSpec wave;
    };
    const Case cases[] = {
        {"sox-stereo16.w64", {.channels = 2, .sampleBytes = 2, .frames = 1000, .seed = 3}},
        {"sndfile-mono24.rf64", {.channels = 1, .sampleBytes = 3, .frames = 1000, .seed = 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes file = ReadFixture(c.file);
        ASSERT_FALSE(file.empty());
        const auto layout = RecogniseAudio(file, static_cast<int64_t>(file.size()));
        ASSERT_TRUE(layout.has_value());
        EXPECT_EQ(layout->channels, c.wave.channels);
        EXPECT_EQ(layout->sampleBytes, c.wave.sampleBytes);
        EXPECT_EQ(layout->frameCount, c.wave.frames);
        EXPECT_FALSE(layout->bigEndian);
        const Bytes wave = MakeAudioFile(c.wave);
        const auto sampleBytes = static_cast<size_t>(layout->DataBytes());
        ASSERT_LE(static_cast<size_t>(layout->dataOffset) + sampleBytes, file.size());
        EXPECT_TRUE(std::equal(wave.end() - static_cast<long>(sampleBytes), wave.end(),
                               file.begin() + layout->dataOffset));
        RoundTrip(file);
    }
}

// A layout may come from a header that lies: it must lie inside the file, and whatever it says,
// the audio coder gives the file back. With no layout, an undamaged copy's `stale` one, when
// given, must do as well: the layout only decides how well the file codes.
void ExpectSafeAndRestored(const Bytes& file, int64_t fileSize,
                           const AudioLayout* stale = nullptr) {
    const auto layout = RecogniseAudio(file, fileSize);
    if (layout) {
        EXPECT_GE(layout->channels, 1);
        EXPECT_LE(layout->channels, kMaxAudioChannels);
        EXPECT_GE(layout->sampleBytes, 1);
        EXPECT_LE(layout->sampleBytes, 3);
        EXPECT_GT(layout->frameCount, 0);
        EXPECT_LE(layout->dataOffset + layout->DataBytes(), fileSize);
    }
    if (fileSize != static_cast<int64_t>(file.size())) {
        return;  // only the head was given
    }
    if (layout) {
        RoundTripWith(file, *layout);
    } else if (stale) {
        RoundTripWith(file, *stale);
    }
}

struct CraftedHeader {
    const char* name;
    Container container;
    const char* anchor;  // the field lies `offset` bytes after these four bytes' first occurrence
    size_t offset;
    uint64_t value;  // written little-endian in `width` bytes
    size_t width;
    int64_t frames;  // what must be recognised; -1: nothing
};

// Stereo 16-bit, 2000 frames, an odd-sized chunk between the format and the samples.
constexpr int64_t kAll = 2000;
constexpr uint64_t kHuge = ~uint64_t{0};
const CraftedHeader kCraftedHeaders[] = {
    // RF64: ds64's 64-bit data size stands for the data chunk's 0xFFFFFFFF.
    {"ds64 data size 0 runs to the end", Container::Rf64, "ds64", 16, 0, 8, kAll},
    {"ds64 data size past the file", Container::Rf64, "ds64", 16, uint64_t{1} << 40, 8, kAll},
    {"ds64 data size past int64", Container::Rf64, "ds64", 16, kHuge, 8, kAll},
    {"ds64 data size negative as int64", Container::Rf64, "ds64", 16, uint64_t{1} << 63, 8, kAll},
    {"ds64 data size cuts a frame", Container::Bw64, "ds64", 16, 4003, 8, 1000},
    {"32-bit data size other than 0xFFFFFFFF", Container::Rf64, "data", 4, 400, 4, 100},
    {"ds64 too short", Container::Rf64, "ds64", 4, 23, 4, -1},
    {"ds64 past the head", Container::Rf64, "ds64", 4, 0xFFFFFFFF, 4, -1},
    {"no ds64 first", Container::Rf64, "ds64", 0, 0x4B4E554A, 4, -1},  // "JUNK"
    {"fmt too short", Container::Rf64, "fmt ", 4, 15, 4, -1},
    {"fmt past the head", Container::Rf64, "fmt ", 4, 0xFFFFFFF0, 4, -1},
    {"a chunk sized by ds64's table", Container::Bw64, "LIST", 4, 0xFFFFFFFF, 4, -1},
    {"no data chunk", Container::Rf64, "data", 0, 0x41544144, 4, -1},  // "DATA"
    // Wave64: sizes count the 24-byte header; chunks are aligned to 8.
    {"data shorter than its header", Container::Wave64, "data", 16, 23, 8, -1},
    {"data size 0", Container::Wave64, "data", 16, 0, 8, -1},
    {"empty data runs to the end", Container::Wave64, "data", 16, 24, 8, kAll},
    {"data size past the file", Container::Wave64, "data", 16, uint64_t{1} << 40, 8, kAll},
    {"data size past int64", Container::Wave64, "data", 16, kHuge, 8, kAll},
    {"data size cuts a frame", Container::Wave64, "data", 16, 24 + 4003, 8, 1000},
    {"fmt size 0 would never move on", Container::Wave64, "fmt ", 16, 0, 8, -1},
    {"fmt too short", Container::Wave64, "fmt ", 16, 24 + 15, 8, -1},
    {"fmt past the head", Container::Wave64, "fmt ", 16, uint64_t{1} << 40, 8, -1},
    {"fmt size wraps when aligned", Container::Wave64, "fmt ", 16, kHuge - 3, 8, -1},
    {"chunk size 0 would never move on", Container::Wave64, "list", 16, 0, 8, -1},
    {"chunk size wraps when aligned", Container::Wave64, "list", 16, kHuge - 6, 8, -1},
    {"chunk past the head", Container::Wave64, "list", 16, uint64_t{1} << 32, 8, -1},
    {"riff GUID damaged", Container::Wave64, "riff", 4, 0x2F, 1, -1},
    {"wave GUID damaged", Container::Wave64, "wave", 15, 0, 1, -1},
    {"data GUID damaged", Container::Wave64, "data", 8, 0, 1, -1},
};

TEST(AudioContainer, CraftedHeadersAreRefusedOrReadSafely) {
    for (const CraftedHeader& c : kCraftedHeaders) {
        SCOPED_TRACE(c.name);
        Bytes file = MakeAudioFile({.container = c.container, .frames = kAll, .chunkBefore = true});
        const auto good = RecogniseAudio(file, static_cast<int64_t>(file.size()));
        ASSERT_TRUE(good.has_value());
        const auto field = std::search(file.begin(), file.end(), c.anchor, c.anchor + 4);
        ASSERT_NE(field, file.end());
        for (size_t i = 0; i < c.width; ++i) {
            *(field + static_cast<long>(c.offset + i)) = static_cast<uint8_t>(c.value >> (8 * i));
        }
        const auto layout = RecogniseAudio(file, static_cast<int64_t>(file.size()));
        ASSERT_EQ(layout.has_value(), c.frames >= 0);
        if (layout) {
            EXPECT_EQ(layout->frameCount, c.frames);
            EXPECT_EQ(layout->dataOffset, good->dataOffset);
        }
        ExpectSafeAndRestored(file, static_cast<int64_t>(file.size()), &*good);
    }
}

// Cut anywhere in the header, given only in part, or damaged at random there, an RF64, BW64 or
// Wave64 file is refused or read with a layout inside the file. Under the sanitizers this is
// where a size that overflows or a read past the head shows.
TEST(AudioContainer, CutOrDamagedHeadersStaySafe) {
    const uint32_t seed = TestSeed();
    std::mt19937 random(seed);
    for (Container container : {Container::Rf64, Container::Bw64, Container::Wave64}) {
        SCOPED_TRACE(ContainerName(container));
        const Bytes good = MakeAudioFile(
            {.container = container, .frames = 500, .chunkBefore = true, .chunkAfter = true});
        const auto layout = RecogniseAudio(good, static_cast<int64_t>(good.size()));
        ASSERT_TRUE(layout.has_value());
        const auto header = static_cast<size_t>(layout->dataOffset);
        for (size_t cut = 0; cut <= header + 8; ++cut) {
            const Bytes part(good.begin(), good.begin() + static_cast<long>(cut));
            ExpectSafeAndRestored(part, static_cast<int64_t>(cut));
            ExpectSafeAndRestored(part, static_cast<int64_t>(good.size()));
        }
        for (int round = 0; round < 300; ++round) {
            Bytes damaged = good;
            for (uint32_t k = 0, n = 1 + random() % 3; k < n; ++k) {
                const uint8_t fill[] = {0x00, 0xFF, static_cast<uint8_t>(random())};
                damaged[random() % header] = fill[random() % 3];
            }
            ExpectSafeAndRestored(damaged, static_cast<int64_t>(damaged.size()), &*layout);
        }
    }
}

}  // namespace

}  // namespace quillpak
