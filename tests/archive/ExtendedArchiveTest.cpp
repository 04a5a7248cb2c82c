// The extended format through whole jobs: which coding each kind of member gets, the version the
// archive carries, round trips with a key, in pieces and behind a self-extractor stub, and damaged
// audio and general members refused without output.
#include "tests/archive/TestSupport.h"
#include "tests/codec/AudioFiles.h"

namespace quillpak {

namespace qptest {
namespace {

// The audio codings as written now, with the compact member header.
constexpr uint8_t kAudioCoding = 6;
constexpr uint8_t kGeneralCoding = 2;
constexpr uint8_t kAdaptiveAudioCoding = 8;  // the stepped form
constexpr uint8_t kGroupCoding = 5;
constexpr uint8_t kJpegCoding = 9;
// A photo of the codec tests, in 4:2:0 colour.
constexpr const char* kPhoto = "jpeg-420-61x37.jpg";
// The compact header of a 44-byte WAV header and 10,000 frames: the sample format, the frame
// length, then 44 and 10,000 as base-128 numbers.
constexpr size_t kAudioHeader = 1 + 2 + 1 + 2;
constexpr int kStored = -1;
constexpr int kSameCoding = -2;
constexpr int kInGroup = -3;  // after a group's first member: no data of its own

struct ExtendedSource {
    SourceFile file;
    int coding;  // the first data byte, or kStored
    int strongestCoding = kSameCoding;
};

// A recording whose first megabyte and more is digital silence, on which the general compressor
// beats the audio coder; the music after it decides.
Bytes QuietStart() {
    AudioFileSpec spec;
    spec.frames = 1000000;
    Bytes file = MakeAudioFile(spec);
    constexpr size_t kSamplesStart = 44;
    std::fill(file.begin() + kSamplesStart, file.begin() + kSamplesStart + 1200000, 0);
    return file;
}

// Text behind a PNG signature: it would code smaller, but a file that starts as a compressed
// format does is stored without a trial, but by the strongest setting, which tries everything.
// Too large for a group, which would take it without a trial.
Bytes PngLike() {
    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const Bytes text = Text(kGroupedMemberBytes + 20000);
    file.insert(file.end(), text.begin(), text.end());
    return file;
}

// With `group`, the notes have a small text after them, and the two form a group.
std::vector<ExtendedSource> ExtendedSources(bool group = false) {
    auto audio = [](Container container, int channels, int sampleBytes, int64_t frames) {
        AudioFileSpec spec;
        spec.container = container;
        spec.channels = channels;
        spec.sampleBytes = sampleBytes;
        spec.frames = frames;
        return spec;
    };
    AudioFileSpec wide = audio(Container::WaveExtensible, 2, 3, 6000);
    wide.chunkAfter = true;
    wide.oddBytes = 1;
    AudioFileSpec aiff = audio(Container::Aiff, 2, 2, 6000);
    aiff.chunkBefore = true;
    std::vector<ExtendedSource> sources = {
        {{"music/stereo16.wav", MakeAudioFile(audio(Container::Wave, 2, 2, 12000))}, kAudioCoding},
        {{"speech/mono8.wav", MakeAudioFile(audio(Container::Wave, 1, 1, 12000))}, kAudioCoding},
        {{"music/wide24.wav", MakeAudioFile(wide)}, kAudioCoding},
        {{"music/take.aiff", MakeAudioFile(aiff)}, kAudioCoding},
        {{"music/quiet-start.wav", QuietStart()}, kAudioCoding},
        {{"docs/notes.txt", Text(30000)}, group ? kGroupCoding : kGeneralCoding},
        {{"noise.bin", RandomBytes(kGroupedMemberBytes + 20000, 5)}, kStored},
        {{"pictures/icon.png", PngLike()}, kStored, kGeneralCoding},
        {{"empty.dat", {}}, kStored},
    };
    if (group) {
        const auto notes = sources.begin() + 6;
        sources.insert(notes, {{"docs/todo.txt", Text(700)}, kInGroup});
    }
    return sources;
}

std::vector<SourceFile> Files(const std::vector<ExtendedSource>& sources) {
    std::vector<SourceFile> files;
    for (const ExtendedSource& s : sources) files.push_back(s.file);
    return files;
}

// Makes member `index`'s coded data one byte shorter, its last byte gone, and keeps the layout
// whole, so that the catalog loads and the damage is met by the decoder.
void ShortenCodedData(Bytes& archive, int index) {
    TakenApart parts = TakeApart(archive);
    CatalogEntry& entry = parts.entries.at(static_cast<size_t>(index));
    const size_t dataStart = archive.size() - parts.data.size();
    const size_t last = entry.dataAt + entry.DataBytes() - 1 - dataStart;
    parts.data.erase(parts.data.begin() + static_cast<std::ptrdiff_t>(last));
    entry.packedField -= 1;
    archive = PutTogether(parts);
}

class ExtendedArchiveTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        stub = RandomBytes(4000, 21);
        for (char c : std::string("wjpgyzhkupfj")) stub.push_back(static_cast<uint8_t>(c + 1));
        WriteFile(programFolder + "/Quillpak.bin", stub);
        options.extendedFormat = true;
    }

    // Compresses `sources` into `path`; the job must succeed.
    std::vector<std::unique_ptr<MemberRecord>> Write(const std::string& path,
                                                     const std::vector<SourceFile>& sources,
                                                     const std::string& folder = "src") {
        auto entries = MakeSources(sources, folder);
        fs::create_directories(fs::path(path).parent_path());
        Compress(path, entries);
        EXPECT_TRUE(observer.boxes.empty()) << observer.boxes[0].text;
        StartNextJob();
        return entries;
    }

    // Extracts every member of `path` below `destination` (or only checks them) and expects each
    // source back; `key` answers the key question when not empty.
    void ExpectRoundTrip(const std::string& path, const std::vector<SourceFile>& sources,
                         int32_t archiveStart, const std::string& key, bool verifyOnly,
                         int32_t version) {
        if (!key.empty()) observer.KeyNext(key);
        Loaded loaded = Load(path, archiveStart);
        ASSERT_EQ(loaded.entries.size(), sources.size());
        EXPECT_EQ(loaded.archive->VersionNeeded(), version);
        const std::string destination = root + "/dest";
        fs::remove_all(destination);
        options.verifyOnly = verifyOnly;
        Extract(loaded, destination);
        ASSERT_TRUE(observer.boxes.empty()) << observer.boxes[0].text;
        if (verifyOnly) {
            EXPECT_TRUE(Snapshot(destination).empty());
        } else {
            for (const SourceFile& s : sources) {
                EXPECT_EQ(ReadFile(destination + "/" + s.relative), s.bytes) << s.relative;
            }
        }
        EXPECT_TRUE(TempFiles().empty());
        EXPECT_EQ(TemporaryOutputs(root), std::vector<std::string>{});
        StartNextJob();
    }

    Bytes stub;
};

// In every setting, fast and strongest too; the strongest codes recordings in the adaptive
// coding. Every coding is read under the compact catalog's version.
TEST_F(ExtendedArchiveTest, EachKindGetsItsCodingInEverySetting) {
    struct Setting {
        const char* name;
        bool maximum;
        bool fast;
    };
    // GroupedMembersTest takes groups through every setting: here the normal one is enough.
    for (const bool group : {false, true}) {
        SCOPED_TRACE(group ? "with a group" : "without a group");
        const auto sources = ExtendedSources(group);
        for (const Setting setting :
             {Setting{"normal", false, false}, Setting{"strongest", true, false},
              Setting{"fast", false, true}}) {
            if (group && (setting.maximum || setting.fast)) continue;
            SCOPED_TRACE(setting.name);
            options.maximumCompression = setting.maximum;
            options.fastCompression = setting.fast;
            const std::string path =
                root + "/" + setting.name + (group ? "-group" : "") + "/set.qpf";
            auto entries = Write(path, Files(sources), group ? "src-group" : "src");
            const Bytes archive = ReadFile(path);
            // The strongest setting's adaptive members need version 17.
            const int32_t version =
                setting.maximum && !group ? kSteppedAdaptiveVersion : kCompactCatalogVersion;
            EXPECT_EQ(archive[7], version);
            EXPECT_EQ(archive[8], version);
            for (size_t i = 0; i < sources.size(); ++i) {
                SCOPED_TRACE(sources[i].file.relative);
                const MemberRecord& e = *entries[i];
                EXPECT_EQ(e.crc, CrcOf(sources[i].file.bytes));
                int coding = setting.maximum && sources[i].strongestCoding != kSameCoding
                                 ? sources[i].strongestCoding
                                 : sources[i].coding;
                if (coding == kStored) {
                    EXPECT_EQ(e.packedSize, -1);
                    continue;
                }
                if (coding == kInGroup) {
                    EXPECT_EQ(e.packedSize, 0);
                    EXPECT_TRUE(e.HoldsNoData());
                    continue;
                }
                ASSERT_GT(e.packedSize, 0);
                EXPECT_LT(e.packedSize, e.fileSize * 3 / 4);
                if (setting.maximum && coding == kAudioCoding) coding = kAdaptiveAudioCoding;
                EXPECT_EQ(archive[static_cast<size_t>(e.dataOffset)], coding);
            }
            ExpectRoundTrip(path, Files(sources), 0, "", false, version);
            ExpectRoundTrip(path, Files(sources), 0, "", true, version);
        }
    }
}

// The writers that wrap a finished archive (key, pieces, stub) need nothing new to carry it, a
// group of members included.
TEST_F(ExtendedArchiveTest, KeysPiecesAndSelfExtractingProgramsCarryIt) {
    struct Mode {
        const char* name;
        bool encrypted;
        int64_t pieceSize;
        bool selfExtracting;
    };
    const Mode modes[] = {
        {"key", true, 0, false},
        {"pieces", false, 40000, false},
        {"key and pieces", true, 40000, false},
        {"self-extracting with a key", true, 0, true},
        {"self-extracting in pieces", false, 40000, true},
    };
    const auto sources = Files(ExtendedSources(true));
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        StartNextJob();
        fs::remove_all(root + "/out");
        options.useEncryption = mode.encrypted;
        options.encryptionKey = "extended key";
        options.splitMode = mode.pieceSize ? SplitFiles : SplitNone;
        options.splitFileSize = mode.pieceSize;
        options.selfExtracting = mode.selfExtracting;
        const std::string path = root + "/out/set" + (mode.selfExtracting ? ".exe" : ".qpf");
        Write(path, sources, "src-" + std::to_string(&mode - modes));
        EXPECT_GE(FilesIn(root + "/out").size(), mode.pieceSize ? 3u : 1u);
        const auto start = static_cast<int32_t>(mode.selfExtracting ? stub.size() : 0);
        ExpectRoundTrip(path, sources, start, mode.encrypted ? "extended key" : "", false,
                        kCompactCatalogVersion);
    }
}

// Music's samples without their header, too large for a group: the block coding reads them.
Bytes HeaderlessMusic() {
    Bytes wave = MakeAudioFile(AudioFileSpec{.frames = 300000});
    wave.erase(wave.begin(), wave.begin() + 44);
    return wave;
}

// Every extended archive has the same version, whatever its members need: block-coded members
// start with their coding byte, and a catalog of stored members only is compact too.
TEST_F(ExtendedArchiveTest, WithoutAMemberThatNeedsTheNewCodingsItHasTheSameVersion) {
    struct Row {
        const char* what;
        std::vector<SourceFile> sources;
        int firstCoding;
    };
    const Row rows[] = {
        {"block-coded samples", {{"tone.raw", HeaderlessMusic()}}, 0},
        {"every member stored", {{"noise.bin", RandomBytes(3000, 2)}, {"empty.dat", {}}}, kStored},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(root + "/on");
        auto entries = Write(root + "/on/set.qpf", row.sources);
        const Bytes archive = ReadFile(root + "/on/set.qpf");
        EXPECT_EQ(archive[8], kCompactCatalogVersion);
        if (row.firstCoding == kStored) {
            EXPECT_EQ(entries[0]->packedSize, -1);
        } else {
            EXPECT_EQ(archive[static_cast<size_t>(entries[0]->dataOffset)], row.firstCoding);
        }
        ExpectRoundTrip(root + "/on/set.qpf", row.sources, 0, "", false, kCompactCatalogVersion);
    }
}

// The strongest setting takes photos apart in the JPEG coding, which needs version 18, and a file
// that only starts as a JPEG does goes whole through the general compressor inside it; the other
// settings leave photos to the general compressor.
TEST_F(ExtendedArchiveTest, TheStrongestSettingTakesPhotosApart) {
    Bytes lookalike = {0xFF, 0xD8, 0xFF};
    const Bytes text = Text(40000);
    lookalike.insert(lookalike.end(), text.begin(), text.end());
    const std::vector<SourceFile> sources = {
        {"photo.jpg", ReadFile(std::string(QUILLPAK_CODEC_FIXTURES) + "/" + kPhoto)},
        {"lookalike.jpg", lookalike},
        {"notes.txt", Text(30000)},
    };
    for (const bool strongest : {true, false}) {
        SCOPED_TRACE(strongest ? "strongest" : "normal");
        options.maximumCompression = strongest;
        const std::string path = root + (strongest ? "/max" : "/normal") + "/set.qpf";
        auto entries = Write(path, sources);
        const Bytes archive = ReadFile(path);
        const int32_t version = strongest ? kJpegFormatVersion : kCompactCatalogVersion;
        EXPECT_EQ(archive[7], version);
        EXPECT_EQ(archive[8], version);
        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(sources[i].relative);
            const auto at = static_cast<size_t>(entries[i]->dataOffset);
            if (!strongest) {
                // In a group, or general.
                if (entries[i]->packedSize > 0) {
                    EXPECT_NE(archive[at], kJpegCoding);
                }
                continue;
            }
            ASSERT_GT(entries[i]->packedSize, 0);
            EXPECT_LT(entries[i]->packedSize, entries[i]->fileSize);
            EXPECT_EQ(archive[at], kJpegCoding);
            EXPECT_EQ(archive[at + 1], i == 0 ? 1 : 0) << "the member's form";
        }
        ExpectRoundTrip(path, sources, 0, "", false, version);
        ExpectRoundTrip(path, sources, 0, "", true, version);
    }
}

TEST_F(ExtendedArchiveTest, ADamagedMemberIsReportedAndLeavesNothing) {
    const std::vector<SourceFile> sources = {
        {"a.wav", MakeAudioFile(AudioFileSpec{})},
        {"t.txt", Text(20000)},
    };
    const std::string path = root + "/arc/x.qpf";
    Write(path, sources);
    const Bytes good = ReadFile(path);
    const std::string damage = "Error while reading the archive x.qpf.\nUnexpected end of file";
    auto crcError = [](const char* name) {
        return "Error while writing the file " + std::string(name) + ".\nCRC error";
    };
    struct Row {
        const char* what;
        int member;
        // Given where the member's CRC and data lie.
        std::function<void(Bytes&, size_t crc, size_t data)> change;
        std::vector<std::string> reports;  // any of them
    };
    const Row rows[] = {
        {"unknown coding byte", 0, [](Bytes& b, size_t, size_t data) { b[data] = 8; }, {damage}},
        {"JPEG coding before version 18",
         0,
         [](Bytes& b, size_t, size_t data) { b[data] = kJpegCoding; },
         {damage}},
        {"audio member cut short",
         0,
         [&](Bytes& b, size_t, size_t) { ShortenCodedData(b, 0); },
         {damage}},
        {"audio frame length beyond the member",
         0,
         [](Bytes& b, size_t, size_t data) {
             PutLE(&b[data + 1 + kAudioHeader + 44], 0x7FFFFFFF, 4);
         },
         {damage}},
        {"audio residual bit flipped",
         0,
         [](Bytes& b, size_t, size_t data) { b[data + 1 + kAudioHeader + 44 + 4 + 200] ^= 0x10; },
         {damage, crcError("a.wav")}},
        {"audio CRC", 0, [&](Bytes& b, size_t crc, size_t) { b[crc] ^= 1; }, {crcError("a.wav")}},
        {"general frame cut short",
         1,
         [&](Bytes& b, size_t, size_t) { ShortenCodedData(b, 1); },
         {damage}},
        {"general frame byte changed",
         1,
         [](Bytes& b, size_t, size_t data) { b[data + 12] ^= 0x5A; },
         {damage, crcError("t.txt")}},
        {"general CRC", 1, [&](Bytes& b, size_t crc, size_t) { b[crc] ^= 1; }, {crcError("t.txt")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        StartNextJob();
        Bytes bytes = good;
        const CatalogEntry entry = TakeApart(bytes).entries.at(static_cast<size_t>(row.member));
        row.change(bytes, entry.crcAt, entry.dataAt);
        RefreshWideCatalogCrc(bytes);
        WriteFile(path, bytes);
        for (bool verifyOnly : {false, true}) {
            StartNextJob();
            Loaded loaded = Load(path);
            ASSERT_EQ(loaded.entries.size(), sources.size());
            options.verifyOnly = verifyOnly;
            const std::string destination = root + "/dest";
            fs::remove_all(destination);
            Extract(*loaded.archive, {loaded.entries[static_cast<size_t>(row.member)].get()},
                    destination);
            ASSERT_EQ(observer.boxes.size(), 1u);
            EXPECT_TRUE(std::find(row.reports.begin(), row.reports.end(), observer.boxes[0].text) !=
                        row.reports.end())
                << observer.boxes[0].text;
            EXPECT_TRUE(Snapshot(destination).empty());
            EXPECT_EQ(TemporaryOutputs(root), std::vector<std::string>{});
        }
    }
}

}  // namespace
}  // namespace qptest

}  // namespace quillpak
