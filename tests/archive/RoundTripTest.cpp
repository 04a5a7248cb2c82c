// Whole jobs that succeed: members of every kind written, their catalog loaded and extracted
// back byte for byte, with the layout invariants of the data and the message sequence the
// progress window relies on.
#include "archive/SealedArchive.h"
#include "tests/archive/TestSupport.h"

namespace quillpak {

namespace qptest {
namespace {

std::vector<SourceFile> MixedSources() {
    Bytes odd = {0x55};  // one leading byte puts the samples at an odd offset
    Bytes tone = SineWave16(2000, 37.0);
    odd.insert(odd.end(), tone.begin(), tone.end());
    Bytes tail = SineWave16(1000);
    tail.resize(2001);  // ends in a short 8-bit block
    return {
        {"music/live/a.wav", SineWave16(100000)},
        {"noise.bin", RandomBytes(5000, 11)},
        {"docs/notes.txt", Text(3000)},
        {"empty.dat", {}},
        {"music/odd.wav", odd},
        {"tail.raw", tail},
    };
}

// Checks what a job over `entries` that succeeded reported: per member its start, its progress
// rising to 100 and its end, and nothing else.
void ExpectJobEvents(const ScriptedObserver& observer, const std::vector<MemberRecord*>& entries) {
    using Event = ScriptedObserver::Event;
    size_t at = 0;
    const auto& sent = observer.received;
    for (MemberRecord* entry : entries) {
        SCOPED_TRACE(entry->displayName);
        ASSERT_LT(at, sent.size());
        EXPECT_EQ(sent[at].event, Event::Started);
        EXPECT_EQ(sent[at].entry, entry);
        EXPECT_EQ(sent[at].name, entry->displayName);
        ++at;
        int last = -1;
        while (at < sent.size() && sent[at].event == Event::Progress) {
            EXPECT_GE(sent[at].percent, last);
            last = sent[at++].percent;
        }
        EXPECT_EQ(last, 100);
        ASSERT_LT(at, sent.size());
        EXPECT_EQ(sent[at].event, Event::MemberDone);
        EXPECT_EQ(sent[at].entry, entry);
        ++at;
    }
    EXPECT_EQ(at, sent.size());
}

struct RoundTripCase {
    const char* name;
    bool encrypted;
    bool maximumCompression;
    bool extendedFormat;
};

class RoundTripTest : public EngineTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTripTest, MembersOfEveryKindComeBackByteForByte) {
    options.useEncryption = GetParam().encrypted;
    options.encryptionKey = "round-trip key";
    options.maximumCompression = GetParam().maximumCompression;
    options.extendedFormat = GetParam().extendedFormat;
    const std::vector<SourceFile> sources = MixedSources();
    auto written = MakeSources(sources);

    // A member is done only once its CRC is in its entry.
    std::vector<uint32_t> crcAtDone;
    observer.onEvent = [&](const ScriptedObserver::Received& event) {
        if (event.event == ScriptedObserver::Event::MemberDone)
            crcAtDone.push_back(event.entry->crc);
    };
    const std::string archivePath = root + "/out/set.qpf";
    fs::create_directories(root + "/out");
    Compress(archivePath, written);
    ASSERT_TRUE(observer.boxes.empty()) << observer.boxes[0].text;
    ExpectJobEvents(observer, Pointers(written));
    ASSERT_EQ(crcAtDone.size(), sources.size());

    // The data follows the catalog without gaps, member after member, to the file's end. An
    // extended catalog's size is the header's; a plain one names each member.
    const bool wide = options.extendedFormat;
    const bool sealed = wide && options.useEncryption;
    const Bytes archive = ReadFile(archivePath);
    int64_t offset = kHeaderSize;
    for (const SourceFile& s : sources) {
        offset += kDescriptorFixedSize + 2 + static_cast<int64_t>(s.relative.size());
    }
    if (wide) offset = WideHeaderBytes(sealed) + static_cast<int64_t>(GetLE(&archive[10], 8));
    if (wide && !sealed) {
        const TakenApart parts = TakeApart(archive);
        ASSERT_EQ(parts.entries.size(), sources.size());
        for (size_t i = 0; i < sources.size(); ++i) {
            EXPECT_EQ(parts.entries[i].name, StoredNameOf(*written[i]));
            EXPECT_EQ(parts.entries[i].fileSize, sources[i].bytes.size());
        }
    }
    for (size_t i = 0; i < sources.size(); ++i) {
        const MemberRecord& e = *written[i];
        SCOPED_TRACE(sources[i].relative);
        EXPECT_EQ(e.crc, CrcOf(sources[i].bytes));
        EXPECT_EQ(crcAtDone[i], e.crc);
        EXPECT_EQ(e.dataOffset, offset);
        EXPECT_FALSE(e.failed);
        // A member of a group after its first holds no data, not even an empty sealed stream.
        if (!e.HoldsNoData()) {
            offset += StoredDataBytes(e.packedSize > 0 ? e.packedSize : e.fileSize, sealed);
        }
    }
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(archivePath)), offset);
    EXPECT_GT(written[0]->packedSize, 0);
    EXPECT_LT(written[0]->packedSize, written[0]->fileSize / 2);  // the sine codes well
    EXPECT_EQ(written[3]->packedSize, -1);                        // an empty member is stored
    EXPECT_GT(written[4]->packedSize, 0);
    if (wide) {
        // None of the others is audio, and all are small: two groups form around the empty one,
        // and noise no longer stands alone to be stored.
        for (const size_t follower : {1, 2, 5}) {
            EXPECT_EQ(written[follower]->packedSize, 0) << follower;
            EXPECT_TRUE(written[follower]->HoldsNoData()) << follower;
        }
    } else {
        EXPECT_EQ(written[1]->packedSize, -1);  // noise is stored
        EXPECT_GT(written[5]->packedSize, 0);
    }

    StartNextJob();
    // The plain format folds the key to capitals and drops what is not printable; a sealed
    // archive takes it as typed.
    if (GetParam().encrypted) observer.KeyNext(sealed ? "round-trip key" : "ROUND-TRIPKEY");
    Loaded loaded = Load(archivePath);
    ASSERT_EQ(loaded.entries.size(), sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
        const MemberRecord& e = *loaded.entries[i];
        std::string stored = ".\\" + sources[i].relative;
        std::replace(stored.begin(), stored.end(), '/', '\\');
        EXPECT_EQ(e.path, stored);
        EXPECT_EQ(e.displayName, fs::path(sources[i].relative).filename().string());
        EXPECT_EQ(e.fileSize, written[i]->fileSize);
        EXPECT_EQ(e.packedSize, written[i]->packedSize);
        EXPECT_EQ(e.dataOffset, written[i]->dataOffset);
        EXPECT_EQ(e.crc, written[i]->crc);
    }

    // When a member is done its output is complete and closed.
    std::vector<Bytes> outputAtDone;
    observer.onEvent = [&](const ScriptedObserver::Received& event) {
        if (event.event == ScriptedObserver::Event::MemberDone) {
            outputAtDone.push_back(ReadFile(event.entry->path));
        }
    };
    const std::string destination = root + "/dest";
    Extract(loaded, destination);
    ASSERT_TRUE(observer.boxes.empty()) << observer.boxes[0].text;
    ExpectJobEvents(observer, Pointers(loaded.entries));
    ASSERT_EQ(outputAtDone.size(), sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(sources[i].relative);
        const MemberRecord& e = *loaded.entries[i];
        EXPECT_EQ(ReadFile(destination + "/" + sources[i].relative), sources[i].bytes);
        EXPECT_EQ(outputAtDone[i], sources[i].bytes);
        EXPECT_EQ(e.path, destination + "/" + sources[i].relative);
        EXPECT_EQ(e.nameStart, static_cast<int32_t>(destination.size() + 1));
    }
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_FALSE(loaded.archive->HasOpenFiles());
}

INSTANTIATE_TEST_SUITE_P(Modes, RoundTripTest,
                         ::testing::Values(RoundTripCase{"Plain", false, false, false},
                                           RoundTripCase{"Encrypted", true, false, false},
                                           RoundTripCase{"MaximumSearch", false, true, false},
                                           RoundTripCase{"Extended", false, false, true},
                                           RoundTripCase{"ExtendedStrongest", true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The options of a program whose decompressed-files folder is not set.
TEST_F(EngineTest, WithoutADestinationMembersGoBelowTheStartFolder) {
    WriteFile(root + "/n.qpf", BuildArchive({{".\\sub\\dir\\a.wav", ToBytes("data")}}));
    Loaded loaded = Load(root + "/n.qpf");
    ASSERT_EQ(loaded.entries.size(), 1u);
    ProgramOptions defaults;
    ResetOptions(defaults);
    options = JobOptionsFrom(defaults, {programFolder, startFolder, tempFolder});
    loaded.archive->AddMember(loaded.entries[0].get());
    lastResult = loaded.archive->Extract(Job());
    EXPECT_TRUE(observer.boxes.empty());
    EXPECT_EQ(ReadFile(startFolder + "/sub/dir/a.wav"), ToBytes("data"));
    EXPECT_EQ(loaded.entries[0]->path, startFolder + "/sub/dir/a.wav");
    EXPECT_EQ(loaded.entries[0]->nameStart, static_cast<int32_t>(startFolder.size() + 1));
}

// Nothing queues an empty job, but the engine must not step through a member that is not there.
TEST_F(EngineTest, JobsWithoutMembersEndCleanly) {
    std::vector<std::unique_ptr<MemberRecord>> none;
    Compress(root + "/empty.qpf", none);
    EXPECT_TRUE(observer.boxes.empty());
    EXPECT_TRUE(observer.received.empty());

    StartNextJob();
    Loaded loaded = Load(root + "/empty.qpf");
    EXPECT_TRUE(loaded.entries.empty());
    Extract(loaded, root + "/out");
    EXPECT_TRUE(observer.boxes.empty());
    EXPECT_TRUE(observer.received.empty());
    EXPECT_TRUE(FilesIn(root + "/out").empty());
}

// Past the first 1000 blocks of a member the writer switches to the fast format choice, picked
// once per batch from the maximum search's counts; such a member must read back exactly.
TEST_F(EngineTest, AMemberLongerThanTheMaximumSearchReadsBack) {
    const Bytes tone = SineWave16(1010 * 768 + 300, 250.0);
    options.maximumCompression = false;
    auto written = MakeSources({{"long.wav", tone}});
    Compress(root + "/long.qpf", written);
    ASSERT_TRUE(observer.boxes.empty());
    EXPECT_GT(written[0]->packedSize, 0);
    Loaded loaded = Load(root + "/long.qpf");
    ASSERT_EQ(loaded.entries.size(), 1u);
    Extract(loaded, root + "/out");
    ASSERT_TRUE(observer.boxes.empty());
    EXPECT_EQ(ReadFile(root + "/out/long.wav"), tone);
}

}  // namespace
}  // namespace qptest

}  // namespace quillpak
