// Compression jobs that do not finish: each failure ends in exactly one report with its fixed
// text, marks the member it hit, and leaves no partial archive; a declined question or a cancel
// ends the job without a report and without output.
#include <set>

#include "tests/archive/TestSupport.h"

namespace quillpak {

namespace qptest {
namespace {

class WriterFailureTest : public EngineTest {
protected:
    std::string CreateError(const std::string& archive, const std::string& text) {
        return "Error while creating the archive " + archive + ".\n" + text;
    }
};

// The member's name holds "%s": the report must name it as it is, not fill the placeholder of
// the failure text into it.
TEST_F(WriterFailureTest, AMissingSourceStopsTheJobAndDeletesTheArchive) {
    auto entries =
        MakeSources({{"a.txt", Text(100)}, {"50%s.wav", SineWave16(500)}, {"c.txt", Text(50)}});
    fs::remove(root + "/src/50%s.wav");
    Compress(root + "/set.qpf", entries);

    ExpectOneReport("Error while reading the file 50%s.wav.\nCould not open file", &dialog);
    EXPECT_FALSE(Exists(root + "/set.qpf"));
    EXPECT_EQ(entries[0]->flags, 0);
    EXPECT_EQ(entries[1]->flags, EntryError);
    EXPECT_EQ(entries[2]->flags, 0);
    EXPECT_EQ(entries[0]->crc, CrcOf(Text(100)));  // a member done before the failure keeps it
    std::vector<std::string> started;
    for (const auto& r : dialog.Of(MSG_FILE_STARTED)) started.push_back(r.text);
    EXPECT_EQ(started, std::vector<std::string>{"a.txt"});
    EXPECT_EQ(MessageNumbers().back(), MSG_WORKER_DONE);
}

TEST_F(WriterFailureTest, AnOutputThatCannotBeCreatedIsReportedBeforeAnyMember) {
    struct Row {
        const char* what;
        SplitMode splitMode;
        std::string archive;
        std::string temp;
        bool folderInTheWay;  // a folder of the archive's name
    };
    const Row rows[] = {
        {"archive in a missing folder", SplitNone, root + "/missing/x.qpf", tempFolder, false},
        {"temporary file in a missing folder", SplitFiles, root + "/x.qpf", root + "/none", false},
        {"archive path is a folder", SplitNone, root + "/x.qpf", tempFolder, true},
    };
    auto entries = MakeSources({{"a.txt", Text(100)}});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        StartNextJob();
        fs::remove_all(root + "/x.qpf");
        if (row.folderInTheWay) fs::create_directory(row.archive);
        theOptions.splitMode = row.splitMode;
        tempFolder = row.temp;
        auto before = Snapshot(root);
        Compress(row.archive, entries);
        ExpectOneReport(CreateError("x.qpf", "Could not open the archive for writing"), &dialog);
        EXPECT_EQ(entries[0]->flags, 0);  // no member was current yet
        EXPECT_EQ(MessageNumbers(), std::vector<int>{MSG_WORKER_DONE});
        EXPECT_EQ(Snapshot(root), before);
    }
}

TEST_F(WriterFailureTest, AnExistingArchiveIsOverwrittenOnlyAfterYes) {
    auto entries = MakeSources({{"a.txt", Text(100)}});
    const std::string archive = root + "/set.qpf";
    theOptions.overwriteFiles = false;
    for (Answer answer : {Answer::No, Answer::Cancel, Answer::Yes}) {
        StartNextJob();
        WriteFile(archive, ToBytes("old"));
        Host().AnswerNext(answer);
        Compress(archive, entries);
        ASSERT_EQ(Host().boxes.size(), 1u);
        const auto& box = Host().boxes[0];
        EXPECT_EQ(box.text, "The archive set.qpf already exists.\nDo you want to overwrite it?");
        EXPECT_EQ(box.caption, "Overwrite?");
        EXPECT_EQ(box.buttons, Buttons::YesNoCancel);
        EXPECT_EQ(box.icon, Icon::Question);
        EXPECT_EQ(box.owner, &dialog);
        EXPECT_FALSE(FatalError());
        if (answer == Answer::Yes) {
            EXPECT_FALSE(CancelRequested());
            const Bytes now = ReadFile(archive);
            ASSERT_GT(now.size(), 9u);
            EXPECT_EQ(std::string(now.begin() + 1, now.begin() + 5), "QPKA");
        } else {
            EXPECT_TRUE(CancelRequested());
            EXPECT_EQ(ReadFile(archive), ToBytes("old"));
            EXPECT_EQ(MessageNumbers(), std::vector<int>{MSG_WORKER_DONE});
        }
    }
}

TEST_F(WriterFailureTest, ACancelLeavesNoArchiveAndNoReport) {
    struct Row {
        const char* what;
        SplitMode splitMode;
        int cancelOn;  // the message whose first arrival sets cancelRequested
    };
    const Row rows[] = {
        {"in the middle of a member", SplitNone, MSG_FILE_PROGRESS},
        {"between two members", SplitNone, MSG_FILE_DONE},
        {"in the middle of a member of a split set", SplitFiles, MSG_FILE_PROGRESS},
    };
    auto entries = MakeSources({{"a.wav", SineWave16(100000)}, {"b.txt", Text(1000)}});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        StartNextJob();
        theOptions.splitMode = row.splitMode;
        theOptions.splitFileSize = 50000;
        fs::create_directories(root + "/out");
        dialog.onReceive = [&](int message, intptr_t lParam) {
            if (message == row.cancelOn) {
                if (message == MSG_FILE_PROGRESS) {
                    EXPECT_LT(lParam, 100);
                }
                cancelRequested = true;
            }
        };
        Compress(root + "/out/set.qpf", entries);
        EXPECT_TRUE(Host().boxes.empty());
        EXPECT_FALSE(FatalError());
        EXPECT_TRUE(FilesIn(root + "/out").empty());
        EXPECT_TRUE(TempFiles().empty());
        EXPECT_EQ(MessageNumbers().back(), MSG_WORKER_DONE);
        EXPECT_EQ(dialog.Of(MSG_FILE_DONE).size(), row.cancelOn == MSG_FILE_DONE ? 1u : 0u);
    }
}

// Short writes and short reads, injected at every file call of the job in turn: each must end
// in one report with the operation's text and no partial output, until the job gets through.
struct FaultCase {
    const char* name;
    bool encrypted;
    bool selfExtracting;
    bool split;
};

class WriterFaultTest : public EngineTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        const FaultCase& c = GetParam();
        theOptions.useEncryption = c.encrypted;
        theOptions.encryptionKey = "fault-key";
        theOptions.selfExtracting = c.selfExtracting;
        theOptions.splitMode = c.split ? SplitFiles : SplitNone;
        theOptions.splitFileSize = 4096;
        stub = RandomBytes(700, 3);
        const Bytes marker = ToBytes("xkqhz{ilvqgk");
        stub.insert(stub.end(), marker.begin(), marker.end());
        WriteFile(programFolder + "/Quillpak.bin", stub);
        archiveName = c.selfExtracting ? "set.exe" : "set.qpf";
        fs::create_directories(root + "/out");
    }

    std::set<std::string> ExpectedTexts(bool writes) {
        const FaultCase& c = GetParam();
        const std::string create = "Error while creating the archive " + archiveName + ".\n";
        std::set<std::string> texts;
        if (writes) {
            for (const char* t :
                 {"Error while writing the archive header", "Error while writing a file descriptor",
                  "Error while writing the archive", "Error while writing archive"}) {
                texts.insert(create + t);
            }
            if (c.split) texts.insert(create + "Error while writing split file/volume");
        } else {
            for (const char* member : {"tone.wav", "noise.bin", "abc.txt"}) {
                texts.insert("Error while reading the file " + std::string(member) +
                             ".\nError while reading file");
            }
            if (c.split) texts.insert(create + "Error while reading temporary file");
        }
        if (c.selfExtracting) texts.insert(create + "Error while writing the executable");
        return texts;
    }

    void Run(bool writes) {
        const std::vector<SourceFile> sources = {
            {"tone.wav", SineWave16(12000)},
            {"noise.bin", RandomBytes(3000, 5)},
            {"empty.dat", {}},
            {"abc.txt", ToBytes("abc")},
        };
        auto entries = MakeSources(sources);
        const auto sourcesBefore = Snapshot(root + "/src");
        const std::string archive = root + "/out/" + archiveName;
        const std::set<std::string> expected = ExpectedTexts(writes);
        std::set<std::string> seen;
        bool succeeded = false;
        for (int n = 1; n < 400 && !succeeded; ++n) {
            SCOPED_TRACE("fault at call " + std::to_string(n));
            StartNextJob();
            fs::remove_all(root + "/out");
            fs::create_directories(root + "/out");
            for (auto& e : entries) e->flags = 0;
            (writes ? files::FailNthWrite : files::FailNthRead)(n);
            Compress(archive, entries);
            files::FailNthWrite(0);
            files::FailNthRead(0);
            EXPECT_EQ(Snapshot(root + "/src"), sourcesBefore);
            EXPECT_TRUE(TempFiles().empty());
            EXPECT_EQ(MessageNumbers().back(), MSG_WORKER_DONE);
            if (Host().boxes.empty()) {
                succeeded = true;
                break;
            }
            ASSERT_EQ(Host().boxes.size(), 1u) << Host().boxes[0].text;
            EXPECT_EQ(Host().boxes[0].caption, "Fatal Error!");
            EXPECT_EQ(Host().boxes[0].owner, &dialog);
            const std::string& text = Host().boxes[0].text;
            EXPECT_TRUE(expected.contains(text)) << text;
            seen.insert(text);
            if (!GetParam().split) {
                EXPECT_FALSE(Exists(archive));
            }
            int marked = 0;
            for (auto& e : entries) marked += (e->flags & EntryError) ? 1 : 0;
            EXPECT_LE(marked, 1);
            if (text.starts_with("Error while reading the file")) {
                EXPECT_EQ(marked, 1);
            }
        }
        ASSERT_TRUE(succeeded);
        EXPECT_EQ(seen, expected);

        // The job that got through made a whole archive.
        StartNextJob();
        if (GetParam().encrypted) Host().KeyNext("fault-key");
        Loaded loaded =
            Load(archive, GetParam().selfExtracting ? static_cast<int32_t>(stub.size()) : 0);
        ASSERT_EQ(loaded.entries.size(), sources.size());
        Extract(loaded, root + "/dest");
        ASSERT_TRUE(Host().boxes.empty()) << Host().boxes[0].text;
        for (const SourceFile& s : sources) {
            EXPECT_EQ(ReadFile(root + "/dest/" + s.relative), s.bytes) << s.relative;
        }
    }

    Bytes stub;
    std::string archiveName;
};

TEST_P(WriterFaultTest, EveryShortWriteEndsInOneReportAndNoArchive) {
    Run(true);
}
TEST_P(WriterFaultTest, EveryShortReadEndsInOneReportAndNoArchive) {
    Run(false);
}

INSTANTIATE_TEST_SUITE_P(Outputs, WriterFaultTest,
                         ::testing::Values(FaultCase{"Plain", false, false, false},
                                           FaultCase{"EncryptedSelfExtracting", true, true, false},
                                           FaultCase{"SplitEncryptedSelfExtracting", true, true,
                                                     true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qptest

}  // namespace quillpak
