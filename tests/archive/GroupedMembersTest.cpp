// Small members coded in groups: runs of them share one general stream held by the run's first
// member, the others holding no data. Round trips in every setting, members taken from inside a
// group alone, catalogs whose groups cannot be, damage inside a group's stream, and groups that
// do not pay and are stored member by member.
#include "codec/MemberCoding.h"
#include "tests/archive/TestSupport.h"
#include "tests/codec/AudioFiles.h"

namespace quillpak {

namespace qptest {
namespace {

constexpr uint8_t kGroupCoding = 5;

// Text unlike the other notes' but of the same vocabulary, as a folder of notes would hold.
Bytes Notes(int index, size_t count) {
    static const char* const kWords[] = {"take", "mix",   "verse", "chorus", "bridge",
                                         "fade", "level", "left",  "right",  "again"};
    std::mt19937 random(static_cast<uint32_t>(index));
    std::string text = "notes " + std::to_string(index) + "\n";
    while (text.size() < count) {
        text += kWords[random() % std::size(kWords)];
        text += random() % 9 == 0 ? "\n" : " ";
    }
    text.resize(count);
    return ToBytes(text);
}

// Twelve notes of sizes from a few bytes to tens of kilobytes: one group.
std::vector<SourceFile> ManyNotes() {
    std::vector<SourceFile> sources;
    for (int i = 0; i < 12; ++i) {
        const size_t size = i == 3 ? 1 : static_cast<size_t>(40 + 3001 * i * (i % 4 + 1));
        sources.push_back({"notes/n" + std::to_string(10 + i) + ".txt", Notes(i, size)});
    }
    return sources;
}

class GroupedMembersTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        options.extendedFormat = true;
        path = root + "/arc/set.qpf";
        fs::create_directories(root + "/arc");
    }

    std::vector<std::unique_ptr<MemberRecord>> Write(const std::vector<SourceFile>& sources,
                                                     const std::string& folder = "src") {
        fs::remove(path);
        auto entries = MakeSources(sources, folder);
        Compress(path, entries);
        EXPECT_TRUE(observer.boxes.empty()) << observer.boxes[0].text;
        StartNextJob();
        return entries;
    }

    // Extracts `picked` (indexes of the catalog) of the archive at `path` below a new folder with
    // `threads`, and expects exactly those members back.
    void ExpectPicked(const std::vector<SourceFile>& sources, const std::vector<size_t>& picked,
                      int threads, const std::string& key) {
        StartNextJob();
        if (!key.empty()) observer.KeyNext(key);
        Loaded loaded = Load(path);
        ASSERT_EQ(loaded.entries.size(), sources.size());
        std::vector<MemberRecord*> chosen;
        for (size_t index : picked) chosen.push_back(loaded.entries[index].get());
        const std::string destination = root + "/dest";
        fs::remove_all(destination);
        options.codingThreads = threads;
        Extract(*loaded.archive, chosen, destination);
        ASSERT_TRUE(observer.boxes.empty()) << observer.boxes[0].text;
        std::map<std::string, Bytes> expected;
        for (size_t index : picked) expected[sources[index].relative] = sources[index].bytes;
        std::map<std::string, Bytes> extracted;
        for (const auto& [name, bytes] : Snapshot(destination)) {
            if (!fs::is_directory(destination + "/" + name)) extracted[name] = bytes;
        }
        EXPECT_EQ(extracted, expected);
        EXPECT_FALSE(loaded.archive->HasOpenFiles());
        EXPECT_EQ(TemporaryOutputs(root), std::vector<std::string>{});
    }

    std::string path;
};

// Every setting: one group of the twelve notes, its first member's data the group's coding byte
// and stream, the others without data, and version 15; all come back, also checked only.
TEST_F(GroupedMembersTest, ManySmallNotesFormOneGroupInEverySetting) {
    const auto sources = ManyNotes();
    struct Setting {
        const char* name;
        bool fast;
        bool maximum;
        std::string key;
    };
    for (const Setting& setting :
         {Setting{"normal", false, false, ""}, Setting{"fast", true, false, ""},
          Setting{"strongest", false, true, ""}, Setting{"sealed", false, false, "group key"}}) {
        SCOPED_TRACE(setting.name);
        options.fastCompression = setting.fast;
        options.maximumCompression = setting.maximum;
        options.useEncryption = !setting.key.empty();
        options.encryptionKey = setting.key;
        const auto entries = Write(sources, std::string("src-") + setting.name);
        const Bytes archive = ReadFile(path);
        EXPECT_EQ(archive[7], kCompactCatalogVersion);
        EXPECT_EQ(archive[8], kCompactCatalogVersion);
        int64_t total = 0;
        for (const SourceFile& s : sources) total += static_cast<int64_t>(s.bytes.size());
        ASSERT_GT(entries[0]->packedSize, 0);
        EXPECT_LT(entries[0]->packedSize, total / 2);
        if (setting.key.empty()) {
            EXPECT_EQ(archive[static_cast<size_t>(entries[0]->dataOffset)], kGroupCoding);
        }
        for (size_t i = 0; i < sources.size(); ++i) {
            SCOPED_TRACE(sources[i].relative);
            EXPECT_EQ(entries[i]->crc, CrcOf(sources[i].bytes));
            if (i > 0) {
                EXPECT_EQ(entries[i]->packedSize, 0);
            }
        }
        // The group's data ends the archive: no member after the first adds a byte, sealed or not.
        EXPECT_EQ(
            entries.back()->dataOffset,
            entries[0]->dataOffset + StoredDataBytes(entries[0]->packedSize, !setting.key.empty()));
        EXPECT_EQ(static_cast<int64_t>(archive.size()), entries.back()->dataOffset);

        std::vector<size_t> all(sources.size());
        for (size_t i = 0; i < all.size(); ++i) all[i] = i;
        ExpectPicked(sources, all, 1, setting.key);
        StartNextJob();
        if (!setting.key.empty()) observer.KeyNext(setting.key);
        Loaded loaded = Load(path);
        for (size_t i = 0; i < sources.size(); ++i) {
            ASSERT_TRUE(loaded.entries[i]->group) << i;
            EXPECT_EQ(loaded.entries[i]->HoldsNoData(), i > 0);
            EXPECT_EQ(loaded.entries[i]->packedSize, entries[i]->packedSize);
        }
        options.verifyOnly = true;
        Extract(loaded, root + "/checked");
        options.verifyOnly = false;
        EXPECT_TRUE(observer.boxes.empty()) << observer.boxes[0].text;
        EXPECT_TRUE(Snapshot(root + "/checked").empty());
    }
}

// Members are grouped only while they follow one another: a recording or an empty member ends a
// run, a run of one stays a general member, and a run stops before it would pass 16 MiB.
TEST_F(GroupedMembersTest, RunsEndAtOtherMembersAndAtTheGroupsLimit) {
    const Bytes song = MakeAudioFile(AudioFileSpec{.frames = 20000});
    const std::vector<SourceFile> sources = {
        {"a.txt", Notes(1, 5000)},
        {"b.txt", Notes(2, 7000)},
        {"c.wav", song},
        {"d.txt", Notes(3, 9000)},
        {"e.dat", {}},
        {"f.txt", Notes(4, 4000)},
        {"g.txt", Notes(5, 300)},
        {"h.txt", Notes(6, 20000)},
    };
    auto entries = Write(sources);
    const Bytes archive = ReadFile(path);
    const auto codingOf = [&](size_t i) {
        return archive[static_cast<size_t>(entries[i]->dataOffset)];
    };
    EXPECT_EQ(codingOf(0), kGroupCoding);
    EXPECT_EQ(entries[1]->packedSize, 0);
    EXPECT_GT(entries[2]->packedSize, 0);
    EXPECT_NE(codingOf(2), kGroupCoding);
    EXPECT_EQ(codingOf(3), static_cast<uint8_t>(MemberCoding::General));
    EXPECT_EQ(entries[4]->packedSize, -1);
    EXPECT_EQ(codingOf(5), kGroupCoding);
    EXPECT_EQ(entries[6]->packedSize, 0);
    EXPECT_EQ(entries[7]->packedSize, 0);
    ExpectPicked(sources, {0, 1, 2, 3, 4, 5, 6, 7}, 2, "");

    // Seventeen members of a mebibyte each: sixteen fill one group, the last stands alone.
    std::vector<SourceFile> large;
    for (int i = 0; i < 17; ++i) {
        large.push_back({"big/m" + std::to_string(10 + i) + ".txt",
                         Notes(100 + i, static_cast<size_t>(kGroupedMemberBytes))});
    }
    entries = Write(large, "large");
    const Bytes big = ReadFile(path);
    EXPECT_EQ(big[static_cast<size_t>(entries[0]->dataOffset)], kGroupCoding);
    for (size_t i = 1; i < 16; ++i) EXPECT_EQ(entries[i]->packedSize, 0) << i;
    EXPECT_EQ(big[static_cast<size_t>(entries[16]->dataOffset)],
              static_cast<uint8_t>(MemberCoding::General));
    ExpectPicked(large, {14, 15, 16}, 2, "");
}

// The strongest setting codes groups ahead on helper threads: four groups, more than the
// threads, give the same archive on one thread and on several, and come back whole.
TEST_F(GroupedMembersTest, GroupsCodedAheadGiveTheSameArchiveOnAnyNumberOfThreads) {
    std::vector<SourceFile> sources;
    for (int group = 0; group < 4; ++group) {
        for (int i = 0; i < 3; ++i) {
            const std::string name = "g" + std::to_string(group) + "n" + std::to_string(i);
            sources.push_back({name + ".txt", Notes(group * 10 + i, 2000 + 1500 * i)});
        }
        // An empty member ends a run.
        sources.push_back({"g" + std::to_string(group) + "z.dat", {}});
    }
    options.maximumCompression = true;
    Bytes first;
    for (int threads : {1, 2, 4}) {
        SCOPED_TRACE(threads);
        options.codingThreads = threads;
        const auto entries = Write(sources);
        const Bytes archive = ReadFile(path);
        for (size_t i = 0; i < sources.size(); i += 4) {
            EXPECT_EQ(archive[static_cast<size_t>(entries[i]->dataOffset)], kGroupCoding) << i;
        }
        if (first.empty()) first = archive;
        EXPECT_TRUE(archive == first);
        ExpectPicked(sources, {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 15}, threads, "");
    }
}

// A group coded ahead tells its progress while the job waits for it, and a cancel then ends the
// job with nothing written.
TEST_F(GroupedMembersTest, AGroupCodedAheadShowsProgressAndStopsWithTheJob) {
    std::vector<SourceFile> sources;
    for (int i = 0; i < 24; ++i) {
        sources.push_back({"n" + std::to_string(10 + i) + ".txt", Notes(i, 250000)});
    }
    options.maximumCompression = true;
    options.codingThreads = 2;
    std::vector<int> percents;
    observer.onEvent = [&](const ScriptedObserver::Received& event) {
        if (event.event != ScriptedObserver::Event::Progress) return;
        percents.push_back(event.percent);
        if (event.percent > 0 && event.percent < 100) cancel.Cancel();
    };
    auto entries = MakeSources(sources, "src");
    Compress(path, entries);
    observer.onEvent = nullptr;
    EXPECT_EQ(lastResult, JobResult::Cancelled);
    EXPECT_TRUE(std::any_of(percents.begin(), percents.end(),
                            [](int percent) { return percent > 0 && percent < 100; }));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(TemporaryOutputs(root + "/arc"), std::vector<std::string>{});
}

// Members from the middle and the end of a group, alone or a few, without the members before them:
// the group's stream is read up to them, on one thread or several, sealed or not.
TEST_F(GroupedMembersTest, MembersFromInsideAGroupComeBackAlone) {
    const auto sources = ManyNotes();
    const std::vector<std::vector<size_t>> selections = {{5},       {11},    {3},           {4, 9},
                                                         {6, 7, 8}, {1, 11}, {2, 3, 10, 11}};
    for (const std::string key : {"", "inner key"}) {
        SCOPED_TRACE(key.empty() ? "plain" : "sealed");
        options.useEncryption = !key.empty();
        options.encryptionKey = key;
        Write(sources, key.empty() ? "plain" : "sealed");
        for (const auto& picked : selections) {
            for (int threads : {1, 2, 4}) {
                SCOPED_TRACE(testing::PrintToString(picked) + " on " + std::to_string(threads));
                ExpectPicked(sources, picked, threads, key);
            }
        }
    }
}

// A job may ask for a group's members in any order; the window asks for them last first. They
// come back whole, and the group's stream is read about twice (up to the first member asked for,
// then whole once), not again up to each member. A member asked for behind another, in a group
// whose end is damaged, still comes back when its own bytes lie before the damage. Sealed too.
TEST_F(GroupedMembersTest, MembersAskedForLastFirstReadTheGroupsStreamTwice) {
    const auto sources = ManyNotes();
    const auto entries = Write(sources);
    std::vector<size_t> catalogOrder(sources.size());
    for (size_t i = 0; i < catalogOrder.size(); ++i) catalogOrder[i] = i;
    const std::vector<size_t> lastFirst(catalogOrder.rbegin(), catalogOrder.rend());
    for (int threads : {1, 2}) {
        SCOPED_TRACE("on " + std::to_string(threads));
        files::CountTransfers(true);
        ExpectPicked(sources, catalogOrder, threads, "");
        const int64_t inOrder = files::CountedTransfers().reads;
        files::CountTransfers(true);
        ExpectPicked(sources, lastFirst, threads, "");
        const int64_t reversed = files::CountedTransfers().reads;
        files::CountTransfers(false);
        EXPECT_LE(reversed, inOrder + 4) << inOrder;
    }
    Bytes bad = ReadFile(path);
    bad[static_cast<size_t>(entries[0]->dataOffset + entries[0]->packedSize - 6)] ^= 0x41;
    WriteFile(path, bad);
    ExpectPicked(sources, {5, 3}, 1, "");
    // A sealed group's stream is copied through its own opening as well.
    options.useEncryption = true;
    options.encryptionKey = "inner key";
    Write(sources, "sealed");
    ExpectPicked(sources, lastFirst, 2, "inner key");
}

// Catalogs that place a member without data where no group can hold it, or a group whose data is
// not smaller than its members, are refused when loaded. Each change keeps the data's layout
// whole, so that only the groups are wrong.
TEST_F(GroupedMembersTest, CatalogsWithImpossibleGroupsAreRefused) {
    const std::vector<SourceFile> sources = {
        {"a.txt", Notes(1, 6000)}, {"b.txt", Notes(2, 5000)}, {"c.txt", Notes(3, 4000)}};
    Write(sources);
    const TakenApart good = TakeApart(ReadFile(path));
    ASSERT_EQ(good.entries.at(1).packedField, 1u);  // one group
    const uint64_t packed = good.entries[0].DataBytes();
    // Group sizes: the first two members a byte each, the last the rest of `total` bytes.
    const auto groupOf = [](uint64_t total) {
        return [total](TakenApart& parts) {
            parts.entries[0].fileSize = 1;
            parts.entries[1].fileSize = 1;
            parts.entries[2].fileSize = total - 2;
        };
    };
    struct Row {
        const char* what;
        std::function<void(TakenApart&)> change;
        bool refused;
    };
    const Row rows[] = {
        {"no member holds data, the first without any",
         [](TakenApart& parts) {
             for (CatalogEntry& entry : parts.entries) entry.packedField = 1;
             parts.data.clear();
         },
         true},
        {"members without data after a stored member",
         [&](TakenApart& parts) {
             parts.entries[0].fileSize = packed;
             parts.entries[0].packedField = 0;
         },
         true},
        {"a group's data as large as its members", groupOf(packed), true},
        {"a group's data larger than its members", groupOf(packed - 1), true},
        {"a group's data a byte smaller than its members", groupOf(packed + 1), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        StartNextJob();
        TakenApart parts = good;
        row.change(parts);
        WriteFile(path, PutTogether(parts));
        Loaded loaded = Load(path);
        if (row.refused) {
            EXPECT_TRUE(loaded.entries.empty());
            ExpectOneReport(
                "Error while reading the archive set.qpf.\n"
                "This is an invalid or corrupted archive");
        } else {
            EXPECT_EQ(loaded.entries.size(), sources.size());
            EXPECT_TRUE(observer.boxes.empty()) << observer.boxes[0].text;
        }
        EXPECT_FALSE(loaded.archive->HasOpenFiles());
    }
}

// A changed byte in a group's stream fails the member being restored when it is met, leaving no
// part of it; members restored before it stay whole, and none after it is written. The last member
// alone is read past the others' bytes: it comes back whole when the damage lies only in theirs,
// or not at all.
TEST_F(GroupedMembersTest, DamageInAGroupsStreamLeavesOnlyWholeMembers) {
    const auto sources = ManyNotes();
    const auto entries = Write(sources);
    const Bytes good = ReadFile(path);
    const auto start = static_cast<size_t>(entries[0]->dataOffset);
    const auto packed = static_cast<size_t>(entries[0]->packedSize);
    for (const size_t at :
         {start + 20, start + packed / 2, start + packed - 6, start + packed - 1}) {
        for (const bool alone : {false, true}) {
            for (int threads : {1, 2}) {
                SCOPED_TRACE(std::to_string(at - start) + (alone ? " last member alone" : " all") +
                             " on " + std::to_string(threads));
                Bytes bad = good;
                bad[at] ^= 0x41;
                WriteFile(path, bad);
                StartNextJob();
                Loaded loaded = Load(path);
                ASSERT_EQ(loaded.entries.size(), sources.size());
                const std::string destination = root + "/dest";
                fs::remove_all(destination);
                options.codingThreads = threads;
                std::vector<MemberRecord*> chosen = Pointers(loaded.entries);
                if (alone) chosen = {loaded.entries.back().get()};
                Extract(*loaded.archive, chosen, destination);
                EXPECT_EQ(TemporaryOutputs(root), std::vector<std::string>{});
                EXPECT_FALSE(loaded.archive->HasOpenFiles());
                const std::string last = destination + "/" + sources.back().relative;
                if (alone && !Failed()) {
                    EXPECT_TRUE(observer.boxes.empty());
                    EXPECT_EQ(ReadFile(last), sources.back().bytes);
                    continue;
                }
                EXPECT_TRUE(Failed());
                ASSERT_EQ(observer.boxes.size(), 1u);
                size_t failed = sources.size();
                for (size_t i = 0; i < sources.size(); ++i) {
                    if (loaded.entries[i]->failed) failed = std::min(failed, i);
                }
                ASSERT_LT(failed, sources.size()) << observer.boxes[0].text;
                for (size_t i = 0; i < sources.size(); ++i) {
                    const std::string output = destination + "/" + sources[i].relative;
                    if (i < failed && !alone) {
                        EXPECT_EQ(ReadFile(output), sources[i].bytes) << output;
                    } else {
                        EXPECT_FALSE(Exists(output)) << output;
                    }
                }
            }
        }
    }
}

// Noise does not shrink together any more than alone: the group gives way to members stored one
// by one, with data of their own, and the archive needs no grouping.
TEST_F(GroupedMembersTest, AGroupThatDoesNotPayIsStoredMemberByMember) {
    std::vector<SourceFile> sources;
    for (int i = 0; i < 5; ++i) {
        sources.push_back({"noise/r" + std::to_string(i) + ".bin",
                           RandomBytes(static_cast<size_t>(3000 + 7000 * i), 40 + i)});
    }
    for (const bool sealed : {false, true}) {
        SCOPED_TRACE(sealed ? "sealed" : "plain");
        options.useEncryption = sealed;
        options.encryptionKey = "noise key";
        const auto entries = Write(sources, sealed ? "sealed" : "plain");
        const Bytes archive = ReadFile(path);
        EXPECT_EQ(archive[8], kCompactCatalogVersion);
        int64_t end = entries[0]->dataOffset;
        for (size_t i = 0; i < sources.size(); ++i) {
            EXPECT_EQ(entries[i]->packedSize, -1) << i;
            EXPECT_FALSE(entries[i]->group) << i;
            EXPECT_EQ(entries[i]->dataOffset, end) << i;
            end += StoredDataBytes(entries[i]->fileSize, sealed);
        }
        EXPECT_EQ(static_cast<int64_t>(archive.size()), end);
        ExpectPicked(sources, {0, 1, 2, 3, 4}, 1, sealed ? "noise key" : "");
        ExpectPicked(sources, {3}, 2, sealed ? "noise key" : "");
    }
}

}  // namespace
}  // namespace qptest
}  // namespace quillpak
