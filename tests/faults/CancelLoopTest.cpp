// A cancel at every moment of a job: cancelRequested is raised at the job's Nth event (a file
// call or a message to the progress window), N = 1, 2, ... until a run raises none. After every
// run no output may be partial: each output is either the older file that was there (or
// nothing) or complete and right; sources, archives and volumes are unchanged, no temporary file
// is left anywhere, and a cancel reports nothing. The complete outputs can only grow with N.
#include "tests/archive/TestSupport.h"

namespace quillpak {

namespace qptest {
namespace {

class CancelLoopTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        stub = RandomBytes(3000, 21);
        for (char c : std::string("wjpgyzhkupfj")) stub.push_back(static_cast<uint8_t>(c + 1));
        WriteFile(programFolder + "/Quillpak.bin", stub);
        entries = MakeSources(sources);
        options.overwriteFiles = true;
    }

    // Runs `job` with a cancel at event N for every N, after `prepare`; `complete` counts the
    // outputs that are whole after a run and checks that every other one is as it was.
    void EveryMoment(const std::function<void()>& prepare, const std::function<void()>& job,
                     const std::function<int()>& complete, int allComplete) {
        const auto untouched = Snapshot(root + "/src");
        int before = 0;
        int stoppedRuns = 0;
        for (int n = 1; n < 100000; ++n) {
            SCOPED_TRACE("cancel at event " + std::to_string(n));
            StartNextJob();
            prepare();
            int events = 0;
            auto count = [&] {
                if (++events == n) cancel.Cancel();
            };
            files::OnEveryCall(count);
            observer.onEvent = [&](const ScriptedObserver::Received&) { count(); };
            job();
            files::OnEveryCall(nullptr);
            observer.onEvent = nullptr;
            EXPECT_TRUE(observer.boxes.empty()) << observer.boxes[0].text;
            EXPECT_FALSE(Failed());
            EXPECT_EQ(Snapshot(root + "/src"), untouched);
            EXPECT_TRUE(TempFiles().empty());
            EXPECT_EQ(TemporaryOutputs(root), std::vector<std::string>{});
            const int now = complete();
            EXPECT_GE(now, before);
            before = now;
            if (events < n) {  // ran to its end without a cancel
                EXPECT_EQ(now, allComplete);
                EXPECT_GT(stoppedRuns, 20);
                return;
            }
            if (now < allComplete) ++stoppedRuns;
            if (::testing::Test::HasFailure()) return;
        }
        ADD_FAILURE() << "the job never ran to its end";
    }

    // Writes the older files a job is to replace.
    void PlaceOlder(const std::vector<std::string>& paths) {
        for (const std::string& path : paths) WriteFile(path, older);
    }

    // 1 when `path` holds `whole`, 0 when it holds the older file; a failure otherwise.
    int WholeOrOlder(const std::string& path, const Bytes& whole) {
        const Bytes now = ReadFile(path);
        EXPECT_TRUE(now == whole || now == older) << path << " is partial";
        return now == whole ? 1 : 0;
    }

    // Writes the reference output once, without any cancel, and returns its bytes.
    Bytes Reference(const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        Compress(path, entries);
        EXPECT_TRUE(observer.boxes.empty());
        StartNextJob();
        return ReadFile(path);
    }

    const std::vector<SourceFile> sources = {
        {"tone.wav", SineWave16(9000)},
        {"noise.bin", RandomBytes(3000, 9)},
        {"empty.dat", {}},
        {"sub/abc.txt", ToBytes("abc")},
    };
    const Bytes older = ToBytes("an older file of the same name");
    Bytes stub;
    std::vector<std::unique_ptr<MemberRecord>> entries;
    // The job's archive lives on after it, as the archiver's does: its cleanup cannot wait for
    // the object to go.
    std::unique_ptr<ArchiveWriter> written;
};

TEST_F(CancelLoopTest, CompressionLeavesTheOlderArchiveOrTheWholeNewOne) {
    struct Mode {
        const char* name;
        bool selfExtracting;
        bool extended;
    };
    for (const Mode& mode : {Mode{"plain", false, false}, Mode{"self-extracting", true, false},
                             Mode{"extended", false, true}}) {
        SCOPED_TRACE(mode.name);
        const bool selfExtracting = mode.selfExtracting;
        options.selfExtracting = selfExtracting;
        options.extendedFormat = mode.extended;
        const std::string out = root + "/out-" + mode.name;
        const std::string path = out + (selfExtracting ? "/set.exe" : "/set.qpf");
        const Bytes whole = Reference(root + "/reference/" + fs::path(path).filename().string());
        EveryMoment([&] { PlaceOlder({path}); }, [&] { written = Compress(path, entries); },
                    [&] {
                        EXPECT_EQ(FilesIn(out).size(), 1u);
                        return WholeOrOlder(path, whole);
                    },
                    1);
    }
}

// An update replaces the archive its kept members are copied from: it stays as it was until the
// whole new one takes its place.
TEST_F(CancelLoopTest, UpdateLeavesTheOldArchiveOrTheWholeNewOne) {
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended" : "keyed");
        options.extendedFormat = extended;
        options.useEncryption = !extended;
        options.encryptionKey = "cancel key";
        const std::string path = root + "/out/set.qpf";
        const Bytes old = Reference(path);
        auto added =
            MakeSources({{"noise.bin", RandomBytes(2000, 5)}, {"new.txt", Text(4000)}}, "new");
        Loaded kept;
        const auto prepare = [&] {
            WriteFile(path, old);
            observer.KeyNext("cancel key");
            kept = LoadKeptWith(path, added);
            StartNextJob();
        };
        const auto update = [&] {
            written = std::make_unique<ArchiveWriter>(path);
            CompressUpdate(*written, kept);
        };
        prepare();
        update();
        ASSERT_TRUE(observer.boxes.empty()) << observer.boxes[0].text;
        const Bytes whole = ReadFile(path);
        ASSERT_NE(whole, old);
        EveryMoment(
            prepare, update,
            [&] {
                EXPECT_EQ(FilesIn(root + "/out").size(), 1u);
                const Bytes now = ReadFile(path);
                EXPECT_TRUE(now == whole || now == old) << "the archive is partial";
                return now == whole ? 1 : 0;
            },
            1);
    }
}

TEST_F(CancelLoopTest, SplittingLeavesTheOlderPiecesOrTheWholeNewSet) {
    options.splitMode = SplitFiles;
    options.splitFileSize = 4000;
    const std::string reference = root + "/reference/set.qpf";
    Reference(reference);
    std::vector<Bytes> pieces;
    for (int i = 0; Exists(i == 0 ? reference : VolumeName(reference, i)); ++i) {
        pieces.push_back(ReadFile(i == 0 ? reference : VolumeName(reference, i)));
    }
    ASSERT_GE(pieces.size(), 3u);
    const std::string first = root + "/out/set.qpf";
    const auto path = [&](size_t i) { return i == 0 ? first : VolumeName(first, i); };
    EveryMoment(
        [&] {
            PlaceOlder({path(0), path(1)});
        },
        [&] { written = Compress(first, entries); },
        [&] {
            // The set is replaced whole or not at all.
            const int replaced = WholeOrOlder(path(0), pieces[0]);
            const size_t count = replaced ? pieces.size() : 2;
            EXPECT_EQ(FilesIn(root + "/out").size(), count);
            for (size_t i = 1; i < count; ++i) {
                EXPECT_EQ(WholeOrOlder(path(i), pieces[i]), replaced) << path(i);
            }
            return replaced;
        },
        1);
}

// An older set of many small pieces replaced by one of fewer: cancelled at any moment, the folder
// holds the whole old set or the whole new one, never a stale piece of the old.
TEST_F(CancelLoopTest, ReplacingALongerSetLeavesTheOldSetOrTheNewOneWhole) {
    options.splitMode = SplitFiles;
    const std::string out = root + "/out";
    auto setOf = [&](int64_t pieceSize) {
        fs::remove_all(out);
        fs::create_directories(out);
        options.splitFileSize = pieceSize;
        Compress(out + "/set.qpf", entries);
        EXPECT_TRUE(observer.boxes.empty());
        StartNextJob();
        std::map<std::string, Bytes> files;
        for (const std::string& name : FilesIn(out)) files[name] = ReadFile(out + "/" + name);
        return files;
    };
    const auto newSet = setOf(6000);
    const auto oldSet = setOf(1500);
    ASSERT_GT(oldSet.size(), newSet.size() + 3);
    EveryMoment([&] { setOf(1500); },
                [&] {
                    options.splitFileSize = 6000;
                    written = Compress(out + "/set.qpf", entries);
                },
                [&] {
                    std::map<std::string, Bytes> now;
                    for (const std::string& name : FilesIn(out))
                        now[name] = ReadFile(out + "/" + name);
                    EXPECT_TRUE(now == oldSet || now == newSet) << now.size() << " files";
                    return now == newSet ? 1 : 0;
                },
                1);
}

TEST_F(CancelLoopTest, ExtractionLeavesOnlyWholeMembersAndTheOlderFile) {
    struct Mode {
        const char* name;
        int64_t pieceSize;
        bool extended;
    };
    for (const Mode& mode : {Mode{"plain archive", 0, false},
                             Mode{"joined from pieces", 4000, false}, Mode{"extended", 0, true}}) {
        SCOPED_TRACE(mode.name);
        const int64_t pieceSize = mode.pieceSize;
        options.splitMode = pieceSize ? SplitFiles : SplitNone;
        options.splitFileSize = pieceSize;
        options.extendedFormat = mode.extended;
        const std::string archive = root + "/arc/set.qpf";
        fs::remove_all(root + "/arc");
        fs::create_directories(root + "/arc");
        Reference(archive);
        // The tone and the noise form a group: a cancel can come inside its stream.
        if (mode.extended) {
            EXPECT_EQ(ReadFile(archive)[8], kCompactCatalogVersion);
        }
        options.splitMode = SplitNone;
        const auto archiveBefore = Snapshot(root + "/arc");
        const std::string destination = root + "/dest";
        Loaded loaded;
        EveryMoment(
            [&] {
                fs::remove_all(destination);
                PlaceOlder({destination + "/" + sources.back().relative});
                loaded = Load(archive);
                ASSERT_EQ(loaded.entries.size(), sources.size());
            },
            [&] { Extract(loaded, destination); },
            [&] {
                EXPECT_EQ(Snapshot(root + "/arc"), archiveBefore);
                int whole = 0;
                for (const SourceFile& source : sources) {
                    const std::string output = destination + "/" + source.relative;
                    if (source.relative == sources.back().relative) {
                        whole += WholeOrOlder(output, source.bytes);
                    } else if (Exists(output)) {
                        EXPECT_EQ(ReadFile(output), source.bytes) << output << " is partial";
                        ++whole;
                    }
                }
                return whole;
            },
            static_cast<int>(sources.size()));
    }
}

}  // namespace
}  // namespace qptest

}  // namespace quillpak
