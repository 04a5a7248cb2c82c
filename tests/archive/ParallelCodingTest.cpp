// Runs of blocks coded in parallel (fast-mode runs, and maximum searches from a guessed start):
// the archive must be byte for byte the one that coding every block in turn writes, whatever the
// sample format, the mode and the number of threads, and a cancel that arrives while a run is
// being coded must still leave no output. The same holds for audio frames in extended archives.
#include <thread>

#include "codec/FormatSearch.h"
#include "tests/archive/TestSupport.h"
#include "tests/codec/AudioFiles.h"

namespace quillpak {

namespace qptest {
namespace {

// A member long enough for the maximum search, then many batches in fast mode, then a tail.
constexpr size_t kLongMember = 1536 * 1350 + 777;

// Music-like samples of `width` bytes, low byte first unless `bigEndian`, after `lead` bytes.
Bytes Tones(size_t bytes, int width, bool bigEndian = false, size_t lead = 0, uint32_t seed = 1) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 30.0);
    const double scale = width == 1 ? 1.0 / 256 : width == 2 ? 1.0 : 256.0;
    Bytes out(lead, 0x5A);
    for (size_t i = 0; out.size() < bytes; ++i) {
        const double value = 9000 * std::sin(i * 0.031) + 3000 * std::sin(i * 0.27) + noise(random);
        const auto sample = static_cast<uint32_t>(std::lround(value * scale));
        for (int b = 0; b < width; ++b) {
            const int shift = 8 * (bigEndian ? width - 1 - b : b);
            out.push_back(static_cast<uint8_t>(sample >> shift));
        }
    }
    out.resize(bytes);
    return out;
}

class ParallelCodingTest : public EngineTest {
protected:
    std::unique_ptr<ArchiveWriter> CompressWith(
        int threads, const std::string& path,
        const std::vector<std::unique_ptr<MemberRecord>>& entries) {
        options.codingThreads = threads;
        return Compress(path, entries);
    }
};

// Members of every sample format, one whose first block skips a raw byte and one whose format
// changes halfway, so that some guessed starts of search runs fail.
TEST_F(ParallelCodingTest, EveryThreadCountWritesTheArchiveThatSerialCodingWrites) {
    Bytes mixed = Tones(kLongMember / 2, 2);
    Bytes wide = Tones(kLongMember / 2, 3, false, 0, 9);
    mixed.insert(mixed.end(), wide.begin(), wide.end());
    const std::vector<SourceFile> sources = {
        {"8.raw", Tones(kLongMember, 1)},
        {"16le.wav", Tones(kLongMember, 2)},
        {"16be.aiff", Tones(kLongMember, 2, true)},
        {"24.wav", Tones(kLongMember, 3)},
        {"odd16.raw", Tones(kLongMember, 2, false, 1)},
        {"whole-windows.raw", Tones(1536 * 1300, 2)},  // ends with a fast-mode block
        {"16-then-24.raw", mixed},
        {"noise.bin", RandomBytes(kLongMember, 3)},  // stored: coding does not pay
    };
    auto entries = MakeSources(sources);
    for (const bool maximum : {false, true}) {
        SCOPED_TRACE(maximum ? "maximum compression" : "default mode");
        StartNextJob();
        options.maximumCompression = maximum;
        CompressWith(1, root + "/serial.qpf", entries);
        ASSERT_TRUE(observer.boxes.empty());
        const Bytes serial = ReadFile(root + "/serial.qpf");

        // The serial archive's members are what the in-memory coder gives, block by block.
        for (size_t i = 0; i < sources.size(); ++i) {
            const MemberRecord& entry = *entries[i];
            if (entry.packedSize < 0) continue;
            SCOPED_TRACE(sources[i].relative);
            const auto start = serial.begin() + entry.dataOffset;
            const Bytes member(start, start + entry.packedSize);
            EXPECT_TRUE(member == EncodeMember(sources[i].bytes, maximum));
        }
        EXPECT_EQ(entries.back()->packedSize, -1);

        for (const int threads : {2, 3}) {
            SCOPED_TRACE(threads);
            StartNextJob();
            CompressWith(threads, root + "/parallel.qpf", entries);
            EXPECT_TRUE(observer.boxes.empty());
            EXPECT_TRUE(ReadFile(root + "/parallel.qpf") == serial);
        }
    }
}

// Extended archives: audio frames are coded side by side on the job's team, and the archive is
// the one a single thread writes.
// The strongest setting codes photos ahead of their turn on the job's threads, more of them than
// there are threads, taken apart or whole, between members coded in their turn. Its jobs take the
// list the normal setting's jobs wrote, which grouped the photos: what those wrote is not theirs.
TEST_F(ParallelCodingTest, ExtendedArchivesAreTheSameOnEveryThreadCount) {
    const auto photo = [](const char* name) {
        return ReadFile(std::string(QUILLPAK_CODEC_FIXTURES) + "/" + name);
    };
    const std::vector<SourceFile> sources = {
        {"a.jpg", photo("jpeg-444-61x37.jpg")},
        {"stereo16.wav", MakeAudioFile({.frames = 150000})},
        {"b.jpg", photo("jpeg-420-61x37.jpg")},
        {"c.jpg", photo("jpeg-progressive-61x37.jpg")},
        {"d.jpg", photo("jpeg-restart-420-61x37.jpg")},
        {"mono16.wav", MakeAudioFile({.channels = 1, .frames = 60000, .chunkAfter = true})},
        {"wide24.wav", MakeAudioFile({.sampleBytes = 3, .frames = 40000, .oddBytes = 2})},
        {"short.wav", MakeAudioFile({.frames = 700})},
        {"e.jpg", photo("jpeg-grey-61x37.jpg")},
        {"blocks.raw", Tones(kLongMember / 4, 2)},
    };
    auto entries = MakeSources(sources);
    options.extendedFormat = true;
    for (const bool maximum : {false, true}) {
        SCOPED_TRACE(maximum ? "maximum compression" : "default mode");
        options.maximumCompression = maximum;
        StartNextJob();
        CompressWith(1, root + "/serial.qpf", entries);
        ASSERT_TRUE(observer.boxes.empty()) << observer.boxes[0].text;
        const Bytes serial = ReadFile(root + "/serial.qpf");
        // Two batches of frames on two threads for the longest member.
        StartNextJob();
        CompressWith(2, root + "/parallel.qpf", entries);
        EXPECT_TRUE(observer.boxes.empty());
        EXPECT_TRUE(ReadFile(root + "/parallel.qpf") == serial);
    }
}

// The cancel is set from another thread a little after the first step, while the later steps'
// runs (or batches of audio frames) are being coded, as the dialog's Cancel button would; the
// member is far too long to be finished by then.
TEST_F(ParallelCodingTest, ACancelDuringAParallelRunLeavesNoArchive) {
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended" : "blocks");
        options.extendedFormat = extended;
        auto entries = MakeSources({{"long.wav", extended ? MakeAudioFile({.frames = 1000000})
                                                          : Tones(16 * kLongMember, 2)}});
        for (const int delayMicroseconds : {0, 300, 1000, 3000}) {
            SCOPED_TRACE(delayMicroseconds);
            StartNextJob();
            fs::create_directories(root + "/out");
            std::thread canceller;
            observer.onEvent = [&](const ScriptedObserver::Received& event) {
                if (event.event == ScriptedObserver::Event::Progress && !canceller.joinable()) {
                    canceller = std::thread([this, delayMicroseconds] {
                        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds));
                        cancel.Cancel();
                    });
                }
            };
            CompressWith(2, root + "/out/long.qpf", entries);
            canceller.join();
            EXPECT_TRUE(observer.boxes.empty());
            EXPECT_FALSE(Failed());
            EXPECT_TRUE(FilesIn(root + "/out").empty());
            EXPECT_TRUE(observer.Of(ScriptedObserver::Event::MemberDone).empty());
        }
    }
}

}  // namespace
}  // namespace qptest

}  // namespace quillpak
