// Extraction jobs that do not finish: damaged or cut archives, short reads and writes, a
// declined overwrite and a cancel. Whatever happens, no partly written member is left behind,
// the member's entry is back in its stored form, and it can be extracted again.
#include <unistd.h>

#include <climits>
#include <set>

#include "tests/archive/TestSupport.h"

namespace quillpak {

namespace qptest {
namespace {

class ExtractionFailureTest : public EngineTest {
protected:
    // Writes the sources into root/<name> and returns the archive's bytes.
    Bytes MakeArchive(const std::string& name, const std::vector<SourceFile>& sources) {
        auto entries = MakeSources(sources, name + "-src");
        Compress(root + "/" + name, entries);
        EXPECT_TRUE(observer.boxes.empty());
        StartNextJob();
        return ReadFile(root + "/" + name);
    }

    static void ExpectStoredForm(const MemberRecord& entry, const std::string& stored) {
        EXPECT_EQ(entry.path, stored);
        EXPECT_EQ(entry.nameStart, 0);
    }
};

// A destination given as a relative path that starts with "." is as good as any other: a
// damaged member's output must still be deleted there.
TEST_F(ExtractionFailureTest, ACrcErrorDeletesTheOutputAndTheMemberCanBeExtractedAgain) {
    char previous[PATH_MAX];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(root.c_str()), 0);
    const Bytes noise = RandomBytes(3000, 9);
    Bytes good = MakeArchive("t.qpf", {{"first.txt", Text(200)}, {"noise.bin", noise}});

    for (std::string destination : {root + "/abs", std::string("./rel"), std::string(".hidden")}) {
        SCOPED_TRACE(destination);
        StartNextJob();
        Loaded loaded = Load(root + "/t.qpf");
        ASSERT_EQ(loaded.entries.size(), 2u);
        ASSERT_EQ(loaded.entries[1]->packedSize, -1);
        Bytes damaged = good;
        damaged[loaded.entries[1]->dataOffset + 1000] ^= 0x10;
        WriteFile(root + "/t.qpf", damaged);

        Extract(loaded, destination);
        ExpectOneReport("Error while writing the file noise.bin.\nCRC error");
        EXPECT_EQ(ReadFile(destination + "/first.txt"), Text(200));  // finished before: kept
        EXPECT_FALSE(Exists(destination + "/noise.bin"));
        EXPECT_TRUE(loaded.entries[1]->failed);
        EXPECT_FALSE(loaded.entries[0]->failed);
        ExpectStoredForm(*loaded.entries[1], ".\\noise.bin");

        WriteFile(root + "/t.qpf", good);
        StartNextJob();
        Extract(*loaded.archive, {loaded.entries[1].get()}, destination);
        EXPECT_TRUE(observer.boxes.empty());
        EXPECT_EQ(ReadFile(destination + "/noise.bin"), noise);
    }
    ASSERT_EQ(::chdir(previous), 0);
}

// A coded member's data damaged one byte at a time (every byte of the first block record's
// start, a stride through the rest): the decoder either still restores the member exactly (a
// padding bit) or the job ends in one report with no output.
TEST_F(ExtractionFailureTest, DamagedCodedDataNeverLeavesOutputBehind) {
    const Bytes tone = SineWave16(900, 61.0, 2000);
    const Bytes good = MakeArchive("t.qpf", {{"tone.wav", tone}, {"after.txt", Text(10)}});
    Loaded probe = Load(root + "/t.qpf");
    ASSERT_EQ(probe.entries.size(), 2u);
    const MemberRecord& member = *probe.entries[0];
    ASSERT_GT(member.packedSize, 0);
    const std::set<std::string> allowed = {
        "Error while reading the archive t.qpf.\nUnexpected end of file",
        "Error while writing the file tone.wav.\nCRC error",
    };
    const std::string destination = root + "/out";
    int tried = 0;
    int failures = 0;
    for (int64_t i = 0; i < member.packedSize; i += i < 32 ? 1 : 5) {
        const int64_t p = member.dataOffset + i;
        SCOPED_TRACE("damaged byte " + std::to_string(p));
        StartNextJob();
        Bytes damaged = good;
        damaged[p] ^= static_cast<uint8_t>(1u << (p % 8));
        WriteFile(root + "/t.qpf", damaged);
        Loaded loaded = Load(root + "/t.qpf");
        ASSERT_EQ(loaded.entries.size(), 2u);
        Extract(loaded, destination);
        ++tried;
        if (observer.boxes.empty()) {
            EXPECT_EQ(ReadFile(destination + "/tone.wav"), tone);
            for (const std::string& name : FilesIn(destination))
                fs::remove(destination + "/" + name);
            continue;
        }
        ++failures;
        ASSERT_EQ(observer.boxes.size(), 1u);
        EXPECT_TRUE(allowed.contains(observer.boxes[0].text)) << observer.boxes[0].text;
        EXPECT_TRUE(FilesIn(destination).empty());
        ExpectStoredForm(*loaded.entries[0], ".\\tone.wav");
    }
    EXPECT_GT(failures, tried / 2);
}

// The archive cut after each byte of its header and catalog, and around and inside each
// member's data: a cut archive is refused when loading, since its catalog no longer matches its
// length. Cut after its catalog was loaded (as a listed archive may be), a cut in the data
// fails the member it hits, keeps the members before it and leaves nothing of the cut one.
TEST_F(ExtractionFailureTest, ATruncatedArchiveFailsAtTheFirstMemberItCuts) {
    const std::vector<SourceFile> sources = {{"tone.wav", SineWave16(400)},
                                             {"noise.bin", RandomBytes(200, 4)}};
    const Bytes good = MakeArchive("t.qpf", sources);
    Loaded probe = Load(root + "/t.qpf");
    ASSERT_EQ(probe.entries.size(), 2u);
    const int64_t catalogEnd = probe.entries[0]->dataOffset;
    std::vector<int64_t> ends;
    std::set<int64_t> cuts;
    for (int64_t cut = 0; cut <= catalogEnd; ++cut) cuts.insert(cut);
    for (const auto& e : probe.entries) {
        ends.push_back(e->dataOffset + (e->packedSize > 0 ? e->packedSize : e->fileSize));
        for (int64_t cut : {e->dataOffset + 1, (e->dataOffset + ends.back()) / 2, ends.back() - 1,
                            ends.back(), ends.back() + 1}) {
            cuts.insert(cut);
        }
    }
    ASSERT_EQ(ends.back(), static_cast<int64_t>(good.size()));

    const std::string destination = root + "/out";
    for (int64_t cut : cuts) {
        if (cut >= static_cast<int64_t>(good.size())) continue;
        SCOPED_TRACE("cut at " + std::to_string(cut));
        StartNextJob();
        WriteFile(root + "/t.qpf", Bytes(good.begin(), good.begin() + cut));
        Loaded refused = Load(root + "/t.qpf");
        EXPECT_TRUE(refused.entries.empty());
        ExpectOneReport(
            cut < kHeaderSize ? "Error while reading the archive t.qpf.\nCould not read the "
                                "archive header"
            : cut < catalogEnd
                ? "Error while reading the archive t.qpf.\nError while reading "
                  "catalog.\nCould not read a file descriptor"
                : "Error while reading the archive t.qpf.\nThis is an invalid or corrupted "
                  "archive");
        if (cut < catalogEnd) continue;

        StartNextJob();
        WriteFile(root + "/t.qpf", good);
        Loaded loaded = Load(root + "/t.qpf");
        ASSERT_EQ(loaded.entries.size(), 2u);
        WriteFile(root + "/t.qpf", Bytes(good.begin(), good.begin() + cut));
        Extract(loaded, destination);
        ExpectOneReport("Error while reading the archive t.qpf.\nError while reading archive");
        for (size_t i = 0; i < sources.size(); ++i) {
            const bool whole = ends[i] <= cut;
            const std::string output = destination + "/" + sources[i].relative;
            EXPECT_EQ(Exists(output), whole) << i;
            EXPECT_EQ(loaded.entries[i]->failed, !whole && (i == 0 || ends[i - 1] <= cut));
            fs::remove(output);
        }
    }
}

// Moves the boundary between a coded member and the stored one after it by `delta` bytes: the
// first's packedSize (at `packed`) and the second's dataOffset (at `offset`) move by it and the
// second's fileSize by the opposite, so the catalog's layout holds.
void MoveBoundary(Bytes& archive, size_t packed, size_t offset, int delta) {
    PutLE(&archive[packed], GetLE(&archive[packed], 4) + delta, 4);
    PutLE(&archive[offset], GetLE(&archive[offset], 8) + delta, 8);
    const size_t size = offset - 8;
    PutLE(&archive[size], GetLE(&archive[size], 4) - delta, 4);
}

// Descriptors whose sizes disagree with the data behind them. (Offsets that break the layout
// are refused when the catalog is loaded.)
TEST_F(ExtractionFailureTest, DescriptorsThatDisagreeWithTheDataAreCaught) {
    const Bytes tone = SineWave16(3000);
    const Bytes good =
        MakeArchive("t.qpf", {{"tone.wav", tone}, {"last.bin", RandomBytes(100, 2)}});
    const size_t tonePacked = 9 + 4;            // packedSize of .\\tone.wav
    const size_t lastOffset = 9 + 22 + 10 + 8;  // dataOffset of .\\last.bin
    const std::string read = "Error while reading the archive t.qpf.\n";
    struct Row {
        const char* what;
        std::function<void(Bytes&)> change;
        std::string text;
        size_t failing;  // the member the report is about
    };
    const Row rows[] = {
        // The next member moves by the byte so that the layout still holds.
        {"coded data one byte shorter than its blocks",
         [&](Bytes& b) { MoveBoundary(b, tonePacked, lastOffset, -1); },
         read + "Unexpected end of file", 0},
        {"coded data one byte longer than its blocks",
         [&](Bytes& b) { MoveBoundary(b, tonePacked, lastOffset, +1); },
         read + "Unexpected end of file", 0},
        {"more bytes claimed than the blocks hold",
         [&](Bytes& b) { PutLE(&b[9], tone.size() + 5000, 4); }, read + "Unexpected end of file",
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        StartNextJob();
        Bytes bytes = good;
        row.change(bytes);
        WriteFile(root + "/t.qpf", bytes);
        Loaded loaded = Load(root + "/t.qpf");
        ASSERT_EQ(loaded.entries.size(), 2u);
        ASSERT_GT(loaded.entries[0]->packedSize, 0);
        ASSERT_EQ(loaded.entries[1]->path, ".\\last.bin");
        const std::string destination = root + "/out";
        fs::remove_all(destination);
        Extract(loaded, destination);
        ExpectOneReport(row.text);
        // The member that failed left nothing and is marked; one before it stays extracted.
        for (size_t i = 0; i < loaded.entries.size(); ++i) {
            const MemberRecord& e = *loaded.entries[i];
            EXPECT_EQ(e.failed, i == row.failing) << i;
            EXPECT_EQ(Exists(destination + "/" + e.displayName), i < row.failing) << i;
            EXPECT_EQ(e.path.starts_with(".\\"), i >= row.failing) << i;
        }
    }
}

TEST_F(ExtractionFailureTest, AnOutputThatCannotBeCreatedIsReported) {
    MakeArchive("t.qpf", {{"a.txt", ToBytes("a")}, {"sub/b.txt", ToBytes("b")}});
    struct Row {
        const char* what;
        std::string destination;
        std::function<void()> prepare;
        std::string member;
    };
    const Row rows[] = {
        {"a destination that cannot be made", root + "/blocked/none",
         [&] { WriteFile(root + "/blocked", {}); }, "a.txt"},
        {"a folder where the file goes", root + "/out",
         [&] { fs::create_directories(root + "/out/a.txt"); }, "a.txt"},
        {"a file where a folder goes", root + "/out", [&] { WriteFile(root + "/out/sub", {}); },
         "b.txt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        StartNextJob();
        fs::remove_all(root + "/out");
        fs::create_directories(root + "/out");
        row.prepare();
        const auto before = Snapshot(root);
        Loaded loaded = Load(root + "/t.qpf");
        ASSERT_EQ(loaded.entries.size(), 2u);
        options.destinationFolder = row.destination + "/";
        loaded.archive->AddMember(loaded.entries[1].get());
        loaded.archive->AddMember(loaded.entries[0].get());
        lastResult = loaded.archive->Extract(Job());
        ExpectOneReport("Error while writing the file " + row.member + ".\nCould not create file");
        const MemberRecord& failing = *loaded.entries[row.member == "a.txt" ? 0 : 1];
        EXPECT_TRUE(failing.failed);
        EXPECT_TRUE(failing.path.starts_with(".\\"));
        if (row.member == "a.txt") {
            EXPECT_EQ(Snapshot(root), before);
        }
    }
}

// No keeps that file and the job goes on; Cancel stops it; the "to All" answers are asked once.
TEST_F(ExtractionFailureTest, AnswersToTheOverwriteQuestion) {
    MakeArchive("t.qpf", {{"a.txt", ToBytes("new a")}, {"b.txt", ToBytes("new b")}});
    const std::string destination = root + "/out";
    options.overwriteFiles = false;
    struct Row {
        std::vector<std::string> existing;
        std::vector<Answer> answers;
        size_t questions;
        std::string a, b;  // what each file holds afterwards; "" when it is not there
        bool cancelled;
    };
    const Row rows[] = {
        {{"a.txt"}, {Answer::No}, 1, "old", "new b", false},
        {{"b.txt"}, {Answer::No}, 1, "new a", "old", false},
        {{"a.txt"}, {Answer::Cancel}, 1, "old", "", true},
        {{"a.txt"}, {Answer::Yes}, 1, "new a", "new b", false},
        {{"a.txt", "b.txt"}, {Answer::No, Answer::Yes}, 2, "old", "new b", false},
        {{"a.txt", "b.txt"}, {Answer::YesToAll}, 1, "new a", "new b", false},
        {{"a.txt", "b.txt"}, {Answer::NoToAll}, 1, "old", "old", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.existing.size() * 10 + static_cast<int>(row.answers[0]));
        StartNextJob();
        fs::remove_all(destination);
        for (const std::string& name : row.existing) {
            WriteFile(destination + "/" + name, ToBytes("old"));
        }
        Loaded loaded = Load(root + "/t.qpf");
        for (Answer answer : row.answers) observer.AnswerNext(answer);
        Extract(loaded, destination);

        ASSERT_EQ(observer.boxes.size(), row.questions);
        const auto& box = observer.boxes[0];
        EXPECT_EQ(box.text,
                  "The file " + row.existing[0] + " already exists.\nDo you want to overwrite it?");
        EXPECT_EQ(box.caption, "Overwrite?");
        EXPECT_EQ(box.buttons, Buttons::YesNoAllCancel);
        EXPECT_TRUE(box.isQuestion);
        EXPECT_FALSE(Failed());
        EXPECT_EQ(cancel.Cancelled(), row.cancelled);
        for (auto [name, holds] : {std::pair{"/a.txt", row.a}, std::pair{"/b.txt", row.b}}) {
            if (holds.empty()) {
                EXPECT_FALSE(Exists(destination + name));
            } else {
                EXPECT_EQ(ReadFile(destination + name), ToBytes(holds));
            }
        }
        // A kept file's member is told as skipped and stays in its stored form, so it can be
        // extracted once allowed; so do the members a cancel left.
        std::vector<MemberRecord*> left;
        for (const auto& skipped : observer.Of(ScriptedObserver::Event::MemberSkipped)) {
            left.push_back(const_cast<MemberRecord*>(skipped.entry));
        }
        if (row.cancelled) left = {loaded.entries[0].get(), loaded.entries[1].get()};
        EXPECT_EQ(left.size(), (row.a == "old") + (row.b == "old") + (row.b.empty() ? 1u : 0u));
        for (MemberRecord* member : left) {
            ExpectStoredForm(*member, ".\\" + member->displayName);
            EXPECT_FALSE(member->failed);
        }
        StartNextJob();
        options.overwriteFiles = true;
        Extract(*loaded.archive, left, destination);
        options.overwriteFiles = false;
        EXPECT_TRUE(observer.boxes.empty());
        EXPECT_EQ(ReadFile(destination + "/a.txt"), ToBytes("new a"));
        EXPECT_EQ(ReadFile(destination + "/b.txt"), ToBytes("new b"));
    }
}

TEST_F(ExtractionFailureTest, ACancelLeavesNoPartialMember) {
    const Bytes tone = SineWave16(100000);
    MakeArchive("t.qpf", {{"a.wav", tone}, {"b.wav", tone}});
    const std::string destination = root + "/out";
    using Event = ScriptedObserver::Event;
    for (Event cancelOn : {Event::Progress, Event::MemberDone}) {
        SCOPED_TRACE(cancelOn == Event::Progress ? "in a member" : "after the first member");
        StartNextJob();
        fs::remove_all(destination);
        Loaded loaded = Load(root + "/t.qpf");
        observer.onEvent = [&](const ScriptedObserver::Received& event) {
            if (event.event != cancelOn) return;
            if (event.event == Event::Progress) {
                EXPECT_LT(event.percent, 100);
            }
            cancel.Cancel();
        };
        Extract(loaded, destination);
        EXPECT_TRUE(observer.boxes.empty());
        EXPECT_FALSE(Failed());
        ExpectStoredForm(*loaded.entries[1], ".\\b.wav");
        EXPECT_FALSE(Exists(destination + "/b.wav"));
        if (cancelOn == Event::Progress) {
            EXPECT_TRUE(FilesIn(destination).empty());
            ExpectStoredForm(*loaded.entries[0], ".\\a.wav");
        } else {
            EXPECT_EQ(ReadFile(destination + "/a.wav"), tone);
        }
        EXPECT_FALSE(loaded.archive->HasOpenFiles());
    }
}

// Short reads and writes injected at every file call of an extraction in turn.
struct ExtractFaultCase {
    const char* name;
    bool encrypted;
    bool split;
};

class ExtractFaultTest : public ExtractionFailureTest,
                         public ::testing::WithParamInterface<ExtractFaultCase> {
protected:
    void Run(bool writes) {
        options.useEncryption = GetParam().encrypted;
        options.encryptionKey = "fault-key";
        options.splitMode = GetParam().split ? SplitFiles : SplitNone;
        options.splitFileSize = 4096;
        const std::vector<SourceFile> sources = {
            {"tone.wav", SineWave16(12000)},
            {"noise.bin", RandomBytes(3000, 5)},
            {"empty.dat", {}},
            {"sub/abc.txt", ToBytes("abc")},
        };
        fs::create_directories(root + "/vol");
        auto written = MakeSources(sources);
        Compress(root + "/vol/set.qpf", written);
        ASSERT_TRUE(observer.boxes.empty());
        const std::string read = "Error while reading the archive set.qpf.\n";
        std::set<std::string> expected;
        if (writes) {
            for (const char* m : {"tone.wav", "noise.bin", "abc.txt"}) {
                expected.insert("Error while writing the file " + std::string(m) +
                                ".\nError while writing file");
            }
            if (GetParam().split) expected.insert(read + "Error while writing the temporary file");
        } else {
            expected.insert(read + "Error while reading archive");
            if (GetParam().split) {
                const size_t volumes = FilesIn(root + "/vol").size();
                EXPECT_GE(volumes, 3u);
                for (size_t i = 0; i < volumes; ++i) {
                    expected.insert(read + "Volume #" + std::to_string(i) +
                                    " - Error while reading split file/volume");
                }
            }
        }

        const std::string destination = root + "/dest";
        std::set<std::string> seen;
        bool succeeded = false;
        for (int n = 1; n < 400 && !succeeded; ++n) {
            SCOPED_TRACE("fault at call " + std::to_string(n));
            StartNextJob();
            fs::remove_all(destination);
            if (GetParam().encrypted) observer.KeyNext("fault-key");
            Loaded loaded = Load(root + "/vol/set.qpf");
            ASSERT_EQ(loaded.entries.size(), sources.size());
            (writes ? files::FailNthWrite : files::FailNthRead)(n);
            Extract(loaded, destination);
            files::FailNthWrite(0);
            files::FailNthRead(0);
            EXPECT_TRUE(TempFiles().empty());
            if (observer.boxes.empty()) succeeded = true;
            if (!succeeded) {
                ASSERT_EQ(observer.boxes.size(), 1u) << observer.boxes[0].text;
                EXPECT_EQ(observer.boxes[0].caption, "Fatal Error!");
                EXPECT_TRUE(expected.contains(observer.boxes[0].text)) << observer.boxes[0].text;
                seen.insert(observer.boxes[0].text);
            }
            // Extracted members are whole; the others have no output at all.
            std::vector<MemberRecord*> again;
            for (size_t i = 0; i < sources.size(); ++i) {
                const MemberRecord& e = *loaded.entries[i];
                const std::string output = destination + "/" + sources[i].relative;
                if (e.path.starts_with(".\\")) {
                    EXPECT_FALSE(Exists(output)) << output;
                    EXPECT_EQ(e.nameStart, 0);
                    again.push_back(loaded.entries[i].get());
                } else {
                    EXPECT_EQ(ReadFile(output), sources[i].bytes) << output;
                }
            }
            if (succeeded) break;

            // The members left in stored form extract on a second run with no fault.
            StartNextJob();
            Extract(*loaded.archive, again, destination);
            ASSERT_TRUE(observer.boxes.empty()) << observer.boxes[0].text;
            for (const SourceFile& s : sources) {
                EXPECT_EQ(ReadFile(destination + "/" + s.relative), s.bytes) << s.relative;
            }
        }
        EXPECT_TRUE(succeeded);
        EXPECT_EQ(seen, expected);
    }
};

TEST_P(ExtractFaultTest, EveryShortWriteEndsInOneReportAndNoPartialMember) {
    Run(true);
}
TEST_P(ExtractFaultTest, EveryShortReadEndsInOneReportAndNoPartialMember) {
    Run(false);
}

INSTANTIATE_TEST_SUITE_P(Archives, ExtractFaultTest,
                         ::testing::Values(ExtractFaultCase{"Encrypted", true, false},
                                           ExtractFaultCase{"SplitEncrypted", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Members 500 folders deep: each folder chain is walked once per member, and when the
// job fails, the folders it made for nothing are removed again while those holding a member stay.
TEST_F(ExtractionFailureTest, AFailedDeepExtractionLeavesNoEmptyFolders) {
    std::string deepA, deepB;
    for (int i = 0; i < 500; ++i) {
        deepA += "a/";
        deepB += "b/";
    }
    const Bytes good =
        MakeArchive("t.qpf", {{deepA + "kept.txt", Text(100)}, {deepB + "broken.txt", Text(200)}});
    Bytes bytes = good;
    const size_t second = kHeaderSize + kDescriptorFixedSize + 2 + deepA.size() + 8;
    bytes[second + 16] ^= 1;  // its CRC
    WriteFile(root + "/t.qpf", bytes);
    Loaded loaded = Load(root + "/t.qpf");
    ASSERT_EQ(loaded.entries.size(), 2u);
    const std::string destination = root + "/out";
    Extract(loaded, destination);
    ExpectOneReport("Error while writing the file broken.txt.\nCRC error");
    EXPECT_EQ(ReadFile(destination + "/" + deepA + "kept.txt"), Text(100));
    EXPECT_FALSE(Exists(destination + "/b"));
    for (const auto& item : fs::recursive_directory_iterator(destination)) {
        if (item.is_directory()) {
            EXPECT_FALSE(fs::is_empty(item.path())) << item.path().string().size();
        }
    }
}

}  // namespace
}  // namespace qptest

}  // namespace quillpak
