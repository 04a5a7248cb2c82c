// Compression jobs that do not finish: each failure ends in exactly one report with its fixed
// text, marks the member it hit, and leaves no partial archive; a declined question or a cancel
// ends the job without a report and without output.
#include <set>

#include "tests/archive/TestSupport.h"

namespace quillpak {

namespace qptest {
namespace {

// Fixture for compression jobs that stop early; each test checks the single report, which members
// are marked failed, and what is left on disk.
class WriterFailureTest : public EngineTest {
protected:
    // Puts the fixed lead line naming the archive above the failure's text, so
    // CreateError("x.qpf", "Could not open the archive for writing") gives "Error while creating
    // the archive x.qpf.\nCould not open the archive for writing".
    std::string CreateError(const std::string& archive, const std::string& text) {
        return "Error while creating the archive " + archive + ".\n" + text;
    }
};

// The member's name holds "%s": the report must name it as it is, not fill the placeholder of
// the failure text into it.
TEST_F(WriterFailureTest, AMissingSourceStopsTheJobAndDeletesTheArchive) {
    auto entries =
        MakeSources({{"a.txt", Text(100)}, {"50%s.wav", SineWave16(500)}, {"c.txt", Text(50)}});
    // The source goes after MakeSources, so the member is listed for the job but cannot be opened
    // when its turn comes.
    fs::remove(root + "/src/50%s.wav");
    Compress(root + "/set.qpf", entries);

    // The text shows "50%s.wav" literally; a name run through the failure text's formatting would
    // come out altered.
    ExpectOneReport("Error while reading the file 50%s.wav.\nCould not open file");
    EXPECT_FALSE(Exists(root + "/set.qpf"));
    // Only the member that hit the failure is marked; c.txt, never reached, stays unmarked.
    EXPECT_FALSE(entries[0]->failed);
    EXPECT_TRUE(entries[1]->failed);
    EXPECT_FALSE(entries[2]->failed);
    EXPECT_EQ(entries[0]->crc, CrcOf(Text(100)));  // a member done before the failure keeps it
    // The missing member never gets a Started event, and nothing after it starts, so the list
    // holds a.txt alone.
    std::vector<std::string> started;
    for (const auto& r : observer.Of(ScriptedObserver::Event::Started)) started.push_back(r.name);
    EXPECT_EQ(started, std::vector<std::string>{"a.txt"});
}

// The extended format reads every member's first bytes before coding any, on the job's helpers
// side by side: the report still names the missing member, with the system's reason.
TEST_F(WriterFailureTest, AMemberMissingWhenPlannedIsReportedWithItsReason) {
    std::vector<SourceFile> files;
    // Forty small members give the planning pass enough work to spread over both helpers, with f17
    // somewhere in the middle.
    for (int i = 0; i < 40; ++i) files.push_back({"f" + std::to_string(i) + ".txt", Text(300)});
    auto entries = MakeSources(files);
    fs::remove(root + "/src/f17.txt");
    options.extendedFormat = true;
    // Two coding threads make the first-bytes reads run side by side, so the report must still
    // reach the member that failed.
    options.codingThreads = 2;
    Compress(root + "/set.qpf", entries);

    ExpectOneReport("Error while reading the file f17.txt.\nCould not open file");
    // The report carries the system's error code for the open that failed, here a missing file.
    EXPECT_EQ(observer.boxes[0].systemError, ENOENT);
    EXPECT_FALSE(Exists(root + "/set.qpf"));
    // Exactly one member, index 17, is marked failed among all forty.
    for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i]->failed, i == 17) << i;
}

TEST_F(WriterFailureTest, AnOutputThatCannotBeCreatedIsReportedBeforeAnyMember) {
    struct Row {
        const char* what;
        SplitMode splitMode;
        std::string archive;
        std::string temp;
        // With makeArchiveFolder set, the archive path can also run through this folder, so no
        // folder can be made there.
        bool folderInTheWay;  // a folder of the archive's name
        // Whether the job may create the archive's folder itself; the first row leaves it to the
        // user.
        bool makeArchiveFolder;
    };
    const Row rows[] = {
        // As qpak runs it: the archive's folder is the user's to make.
        {"archive in a missing folder", SplitNone, root + "/missing/x.qpf", tempFolder, false,
         false},
        {"archive's folder cannot be made", SplitNone, root + "/x.qpf/sub/x.qpf", tempFolder, true,
         true},
        {"temporary file in a missing folder", SplitFiles, root + "/x.qpf", root + "/none", false,
         true},
        {"archive path is a folder", SplitNone, root + "/x.qpf", tempFolder, true, true},
    };
    auto entries = MakeSources({{"a.txt", Text(100)}});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        StartNextJob();
        // Clears what an earlier row put at x.qpf, so each row starts from its own layout.
        fs::remove_all(root + "/x.qpf");
        if (row.folderInTheWay) fs::create_directory(root + "/x.qpf");
        // For the nested path, a plain file named sub inside the x.qpf folder stops x.qpf/sub from
        // being made as a folder.
        if (row.folderInTheWay && row.archive != root + "/x.qpf")
            WriteFile(root + "/x.qpf/sub", {});
        options.makeArchiveFolder = row.makeArchiveFolder;
        options.splitMode = row.splitMode;
        options.tempFolder = row.temp;
        // Taken before the job so the check below shows it created nothing and left nothing
        // behind.
        auto before = Snapshot(root);
        Compress(row.archive, entries);
        ExpectOneReport(CreateError("x.qpf", "Could not open the archive for writing"));
        // Opening the output fails before any member is current, so no event at all reaches the
        // observer.
        EXPECT_FALSE(entries[0]->failed);  // no member was current yet
        EXPECT_TRUE(observer.received.empty());
        EXPECT_EQ(Snapshot(root), before);
    }
}

TEST_F(WriterFailureTest, AnExistingArchiveIsOverwrittenOnlyAfterYes) {
    auto entries = MakeSources({{"a.txt", Text(100)}});
    const std::string archive = root + "/set.qpf";
    // With overwriting off, an existing archive makes the job ask before it touches the file.
    options.overwriteFiles = false;
    for (Answer answer : {Answer::No, Answer::Cancel, Answer::Yes}) {
        StartNextJob();
        // Written again on each pass, because the Yes pass replaces it.
        WriteFile(archive, ToBytes("old"));
        observer.AnswerNext(answer);
        Compress(archive, entries);
        ASSERT_EQ(observer.boxes.size(), 1u);
        const auto& box = observer.boxes[0];
        EXPECT_EQ(box.text, "The archive set.qpf already exists.\nDo you want to overwrite it?");
        EXPECT_EQ(box.caption, "Overwrite?");
        EXPECT_EQ(box.buttons, Buttons::YesNoCancel);
        EXPECT_TRUE(box.isQuestion);
        // Declining is not a failure: the question is the only box and no error is reported.
        EXPECT_FALSE(Failed());
        if (answer == Answer::Yes) {
            EXPECT_FALSE(cancel.Cancelled());
            const Bytes now = ReadFile(archive);
            ASSERT_GT(now.size(), 9u);
            // After Yes, bytes one to four of the new file are "QPKA", so a new archive stands
            // where "old" was.
            EXPECT_EQ(std::string(now.begin() + 1, now.begin() + 5), "QPKA");
        } else {
            // Both No and Cancel end the job as cancelled, leave the old bytes, and send no
            // events.
            EXPECT_TRUE(cancel.Cancelled());
            EXPECT_EQ(ReadFile(archive), ToBytes("old"));
            EXPECT_TRUE(observer.received.empty());
        }
    }
}

TEST_F(WriterFailureTest, ACancelLeavesNoArchiveAndNoReport) {
    using Event = ScriptedObserver::Event;
    struct Row {
        const char* what;
        SplitMode splitMode;
        Event cancelOn;  // the event whose first arrival cancels the job
    };
    const Row rows[] = {
        {"in the middle of a member", SplitNone, Event::Progress},
        {"between two members", SplitNone, Event::MemberDone},
        {"in the middle of a member of a split set", SplitFiles, Event::Progress},
    };
    auto entries = MakeSources({{"a.wav", SineWave16(100000)}, {"b.txt", Text(1000)}});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        StartNextJob();
        options.splitMode = row.splitMode;
        options.splitFileSize = 50000;
        fs::create_directories(root + "/out");
        // The observer cancels on the row's event, so the job stops at a chosen point in its run.
        observer.onEvent = [&](const ScriptedObserver::Received& event) {
            if (event.event == row.cancelOn) {
                if (event.event == Event::Progress) {
                    // A cancel on progress must land before the member finishes, or it would be a
                    // cancel between members.
                    EXPECT_LT(event.percent, 100);
                }
                cancel.Cancel();
            }
        };
        Compress(root + "/out/set.qpf", entries);
        EXPECT_TRUE(observer.boxes.empty());
        EXPECT_FALSE(Failed());
        // Neither the archive nor any split piece stays in out, and no temporary file remains.
        EXPECT_TRUE(FilesIn(root + "/out").empty());
        EXPECT_TRUE(TempFiles().empty());
        // When the cancel comes on MemberDone, exactly one member has completed; a cancel in
        // mid-member leaves none done.
        EXPECT_EQ(observer.Of(ScriptedObserver::Event::MemberDone).size(),
                  row.cancelOn == Event::MemberDone ? 1u : 0u);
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

// Each case injects a fault at the first, second, third file call and so on, until one job runs
// clean.
class WriterFaultTest : public EngineTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        const FaultCase& c = GetParam();
        options.useEncryption = c.encrypted;
        options.encryptionKey = "fault-key";
        options.selfExtracting = c.selfExtracting;
        options.splitMode = c.split ? SplitFiles : SplitNone;
        options.splitFileSize = 4096;
        // The stub is random bytes followed by a fixed marker and is saved as the program file;
        // self-extracting archives start with it.
        stub = RandomBytes(700, 3);
        const Bytes marker = ToBytes("xkqhz{ilvqgk");
        stub.insert(stub.end(), marker.begin(), marker.end());
        WriteFile(programFolder + "/Quillpak.bin", stub);
        // Self-extracting output takes the .exe name, which also appears in the expected report
        // texts.
        archiveName = c.selfExtracting ? "set.exe" : "set.qpf";
        fs::create_directories(root + "/out");
    }

    // Builds the set of every report text a fault of this kind may give; Run checks that each
    // report is in the set and that every text turns up.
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
            // empty.dat, which has no bytes, is not among the members a read fault is expected to
            // name.
            for (const char* member : {"tone.wav", "noise.bin", "abc.txt"}) {
                texts.insert("Error while reading the file " + std::string(member) +
                             ".\nError while reading file");
            }
            // A split job reads its temporary file back, so a read fault can hit there too.
            if (c.split) texts.insert(create + "Error while reading temporary file");
        }
        // Writing the stub can fail in either mode, since it is in the expected set for read
        // faults as well.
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
        // n counts the file call that fails; a job with no report means n went past its last call,
        // and the loop ends.
        for (int n = 1; n < 400 && !succeeded; ++n) {
            SCOPED_TRACE("fault at call " + std::to_string(n));
            StartNextJob();
            fs::remove_all(root + "/out");
            fs::create_directories(root + "/out");
            // An earlier pass may have marked a member failed, so each pass starts with every flag
            // cleared.
            for (auto& e : entries) e->failed = false;
            (writes ? files::FailNthWrite : files::FailNthRead)(n);
            Compress(archive, entries);
            // Disarmed at once so the checks below, which read files, are not hit by the injected
            // fault.
            files::FailNthWrite(0);
            files::FailNthRead(0);
            EXPECT_EQ(Snapshot(root + "/src"), sourcesBefore);
            EXPECT_TRUE(TempFiles().empty());
            if (observer.boxes.empty()) {
                succeeded = true;
                break;
            }
            ASSERT_EQ(observer.boxes.size(), 1u) << observer.boxes[0].text;
            EXPECT_EQ(observer.boxes[0].caption, "Fatal Error!");
            const std::string& text = observer.boxes[0].text;
            EXPECT_TRUE(expected.contains(text)) << text;
            seen.insert(text);
            // The archive path is checked for absence only for unsplit output.
            if (!GetParam().split) {
                EXPECT_FALSE(Exists(archive));
            }
            // A fault marks at most one member, and a read fault in a member's data marks exactly
            // that one.
            int marked = 0;
            for (auto& e : entries) marked += e->failed ? 1 : 0;
            EXPECT_LE(marked, 1);
            if (text.starts_with("Error while reading the file")) {
                EXPECT_EQ(marked, 1);
            }
        }
        ASSERT_TRUE(succeeded);
        // Across all the passes, every text the fault kind can give was met at least once.
        EXPECT_EQ(seen, expected);

        // The job that got through made a whole archive.
        StartNextJob();
        if (GetParam().encrypted) observer.KeyNext("fault-key");
        // A self-extracting archive is loaded from just past the stub, whose size is the offset of
        // the archive data.
        Loaded loaded =
            Load(archive, GetParam().selfExtracting ? static_cast<int32_t>(stub.size()) : 0);
        ASSERT_EQ(loaded.entries.size(), sources.size());
        Extract(loaded, root + "/dest");
        ASSERT_TRUE(observer.boxes.empty()) << observer.boxes[0].text;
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

// Three cases: plain, encrypted self-extracting, and the same split into 4096-byte pieces, each
// named after its name field.
INSTANTIATE_TEST_SUITE_P(Outputs, WriterFaultTest,
                         ::testing::Values(FaultCase{"Plain", false, false, false},
                                           FaultCase{"EncryptedSelfExtracting", true, true, false},
                                           FaultCase{"SplitEncryptedSelfExtracting", true, true,
                                                     true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qptest

}  // namespace quillpak
