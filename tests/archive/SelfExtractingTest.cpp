// Self-extracting output: the stub goes first and the archive follows it unchanged, every offset
// counted from the stub's end; split sets carry the stub in front of their first volume only.
#include "tests/archive/TestSupport.h"

namespace quillpak {

namespace qptest {
namespace {

// Fixture whose SetUp writes a stub file beside the program. Write produces a plain or
// self-extracting archive from the same three sources, and ExpectExtracts loads such a file at the
// stub's size as its start offset and checks every source comes back.
class SelfExtractingTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // 5000 random bytes plus the twelve bytes appended below make a 5012-byte stub.
        // ExpectExtracts passes that size to Load as the offset at which the archive begins.
        stub = RandomBytes(5000, 21);
        for (char c : std::string("wjpgyzhkupfj")) stub.push_back(static_cast<uint8_t>(c + 1));
        // Beside the program is the first place the stub is looked for, so every test here finds
        // this file unless it removes it.
        WriteFile(programFolder + "/Quillpak.bin", stub);
    }

    std::vector<SourceFile> Sources() {
        // The empty e.dat covers a zero-length member. ExpectExtracts compares the extracted files
        // against a second call, so each call must yield the same bytes.
        return {{"a.wav", SineWave16(2000)}, {"b.bin", RandomBytes(1500, 3)}, {"e.dat", {}}};
    }

    // Compresses the sources into `path` with or without the stub; returns the writer's entries.
    std::vector<std::unique_ptr<MemberRecord>> Write(const std::string& path, bool selfExtracting) {
        // The flag is set on each call, so one test can write a plain and a self-extracting
        // archive with otherwise identical options.
        options.selfExtracting = selfExtracting;
        // The source folder is named after the output's parent folder; for example,
        // ".../plain/set.qpf" gets "plain-src". Two writes in one test therefore never share a
        // source tree.
        auto entries =
            MakeSources(Sources(), fs::path(path).parent_path().filename().string() + "-src");
        fs::create_directories(fs::path(path).parent_path());
        Compress(path, entries);
        // googletest evaluates the streamed message only on failure, so boxes[0] is read only when
        // the list is non-empty.
        EXPECT_TRUE(observer.boxes.empty()) << observer.boxes[0].text;
        // Starts a new job so the following Write or Load is checked as a job of its own.
        StartNextJob();
        return entries;
    }

    void ExpectExtracts(const std::string& path, bool encrypted) {
        // Queues the key the observer hands out when the loader asks for one; it matches the
        // encryptionKey the tests compress with.
        if (encrypted) observer.KeyNext("sfx key");
        // Offsets inside the archive count from the stub's end, so the loader must be told where
        // the stub stops.
        Loaded loaded = Load(path, static_cast<int32_t>(stub.size()));
        ASSERT_EQ(loaded.entries.size(), Sources().size());
        const std::string destination = root + "/dest";
        // Clears what an earlier loop pass extracted, so stale files cannot satisfy the
        // comparisons below.
        fs::remove_all(destination);
        Extract(loaded, destination);
        ASSERT_TRUE(observer.boxes.empty()) << observer.boxes[0].text;
        for (const SourceFile& s : Sources()) {
            EXPECT_EQ(ReadFile(destination + "/" + s.relative), s.bytes) << s.relative;
        }
        // Extracting a self-extracting file must leave no temporary files behind.
        EXPECT_TRUE(TempFiles().empty());
    }

    Bytes stub;
};

TEST_F(SelfExtractingTest, TheArchiveFollowsTheStubUnchanged) {
    for (bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        // Each pass starts its own job, so the second pass does not see the first pass's reports.
        StartNextJob();
        options.useEncryption = encrypted;
        // The key is set for the plain pass too; it has no effect there because useEncryption is
        // false.
        options.encryptionKey = "sfx key";
        const std::string mode = encrypted ? "crypt" : "plain";
        // Both writes use identical options apart from selfExtracting, so the outputs can differ
        // only by the stub in front.
        auto plainEntries = Write(root + "/" + mode + "/set.qpf", false);
        auto sfxEntries = Write(root + "/" + mode + "-sfx/set.exe", true);

        // Expected output: the whole stub, then the plain archive byte for byte.
        Bytes expected = stub;
        const Bytes archive = ReadFile(root + "/" + mode + "/set.qpf");
        expected.insert(expected.end(), archive.begin(), archive.end());
        EXPECT_EQ(ReadFile(root + "/" + mode + "-sfx/set.exe"), expected);
        // The self-extracting output must be marked executable.
        EXPECT_TRUE(IsExecutable(root + "/" + mode + "-sfx/set.exe"));
        // Equal data offsets show that offsets are counted from the stub's end, not from the start
        // of the file.
        for (size_t i = 0; i < plainEntries.size(); ++i) {
            EXPECT_EQ(sfxEntries[i]->dataOffset, plainEntries[i]->dataOffset);
        }
        ExpectExtracts(root + "/" + mode + "-sfx/set.exe", encrypted);
    }
}

// Three ways the stub file can be unusable. Each must end in one report, no set.exe, no member
// marked failed, and nothing recorded in observer.received.
TEST_F(SelfExtractingTest, AStubThatCannotBeCopiedLeavesNoOutput) {
    struct Row {
        const char* what;
        std::function<void()> make;
    };
    const std::string stubPath = programFolder + "/Quillpak.bin";
    const Row rows[] = {
        {"missing", [&] { fs::remove(stubPath); }},
        {"empty", [&] { WriteFile(stubPath, {}); }},
        {"a folder", [&] { fs::create_directories(stubPath); }},
    };
    options.selfExtracting = true;
    // The records are made once and reused by every row, so the failed check below would also
    // catch a flag left over from an earlier row.
    auto entries = MakeSources(Sources());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        StartNextJob();
        // remove_all also takes away the folder made by the third row, and it does nothing when
        // the path is already missing.
        fs::remove_all(stubPath);
        row.make();
        Compress(root + "/set.exe", entries);
        ExpectOneReport(
            "Error while creating the archive set.exe.\nError while writing the executable");
        // No partial executable may remain after the copy fails.
        EXPECT_FALSE(Exists(root + "/set.exe"));
        for (const auto& e : entries) EXPECT_FALSE(e->failed);
        EXPECT_TRUE(observer.received.empty());
    }
}

// A build tree or a copy run from its own folder has the stub beside the program; an installed
// copy keeps it in <prefix>/lib/quillpak while the program runs from <prefix>/bin.
TEST_F(SelfExtractingTest, TheStubIsTakenFromBesideTheProgramFirstThenFromTheInstalledFolder) {
    const std::string beside = programFolder + "/Quillpak.bin";
    const std::string installed = root + "/lib/quillpak/Quillpak.bin";
    // Flipping every bit of the first byte makes the installed stub differ from the one beside the
    // program, so the output's first bytes show which file was copied.
    Bytes installedStub = stub;
    installedStub.front() ^= 0xFF;
    struct Row {
        const char* what;
        bool hasBeside, hasInstalled;
        std::string expectedPath;
        bool runsInstalled;
    };
    // The "neither" row shows the lookup falls back to the path beside the program; compressing
    // then fails because nothing is there.
    const Row rows[] = {
        {"beside only", true, false, beside, false},
        {"installed only", false, true, installed, true},
        {"both", true, true, beside, false},
        {"neither", false, false, beside, false},
    };
    options.selfExtracting = true;
    auto entries = MakeSources(Sources());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        StartNextJob();
        // fs::remove returns false rather than throwing when the file is missing, so both removes
        // are harmless on every row.
        fs::remove(beside);
        fs::remove(installed);
        if (row.hasBeside) WriteFile(beside, stub);
        if (row.hasInstalled) WriteFile(installed, installedStub);
        EXPECT_EQ(ProgramFilePath(programFolder, "Quillpak.bin"), row.expectedPath);
        EXPECT_EQ(RunsInstalled(programFolder), row.runsInstalled);
        // Compress copies whatever file the lookup chose, so this line ties the lookup to the
        // output checked below.
        options.stubPath = ProgramFilePath(programFolder, kStubFileName);
        // Removes the previous row's output so the read below reflects only this row.
        fs::remove(root + "/set.exe");
        Compress(root + "/set.exe", entries);
        // Without any stub the row ends with the same report as an uncopyable stub; there is no
        // output to inspect.
        if (!row.hasBeside && !row.hasInstalled) {
            ExpectOneReport(
                "Error while creating the archive set.exe.\nError while writing the executable");
            continue;
        }
        const Bytes output = ReadFile(root + "/set.exe");
        const Bytes& expected = row.expectedPath == beside ? stub : installedStub;
        // The output must be strictly longer than the stub and begin with it, since the archive
        // follows.
        ASSERT_GT(output.size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), output.begin()));
    }
}

TEST_F(SelfExtractingTest, ASplitSetCarriesTheStubBeforeItsFirstVolumeOnly) {
    // 1000-byte pieces split these sources into several volumes; the check further down requires
    // at least three.
    options.splitMode = SplitFiles;
    options.splitFileSize = 1000;
    options.useEncryption = true;
    options.encryptionKey = "sfx key";
    // Options persist between the two writes, so both sets are split and encrypted alike and
    // differ only by the stub.
    Write(root + "/plain/set.qpf", false);
    Write(root + "/sfx/set.exe", true);

    const std::string plainFirst = root + "/plain/set.qpf";
    const std::string sfxFirst = root + "/sfx/set.exe";
    Bytes expected = stub;
    const Bytes volume0 = ReadFile(plainFirst);
    expected.insert(expected.end(), volume0.begin(), volume0.end());
    EXPECT_EQ(ReadFile(sfxFirst), expected);
    EXPECT_TRUE(IsExecutable(sfxFirst));
    // Counting starts at 1 because the first volumes were compared above. After the loop, volumes
    // equals the plain set's volume count.
    int volumes = 1;
    for (; Exists(VolumeName(plainFirst, volumes)); ++volumes) {
        EXPECT_EQ(ReadFile(VolumeName(sfxFirst, volumes)),
                  ReadFile(VolumeName(plainFirst, volumes)))
            << volumes;
    }
    EXPECT_GE(volumes, 3);
    // The self-extracting set has no volume beyond the plain set's last, so the stub did not push
    // data into an extra volume.
    EXPECT_FALSE(Exists(VolumeName(sfxFirst, volumes)));
    ExpectExtracts(sfxFirst, true);
}

// The stub in front of the first volume is not a volume's data: a short read of it is reported
// without a volume number.
TEST_F(SelfExtractingTest, AShortReadOfTheStubWhileJoiningNamesNoVolume) {
    options.splitMode = SplitFiles;
    options.splitFileSize = 1000;
    Write(root + "/sfx/set.exe", true);
    // The snapshot lets the end of the test show that a failed join leaves the set's files
    // untouched.
    const auto before = Snapshot(root + "/sfx");
    Loaded loaded = Load(root + "/sfx/set.exe", static_cast<int32_t>(stub.size()));
    ASSERT_EQ(loaded.entries.size(), Sources().size());
    files::FailNthRead(1);  // the join's first read is the stub's
    Extract(loaded, root + "/dest");
    ExpectOneReport(
        "Error while reading the archive set.exe.\nError while reading split file/volume");
    // Nothing is extracted, no temporary file remains, and the set is unchanged after the failed
    // read.
    EXPECT_TRUE(FilesIn(root + "/dest").empty());
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_EQ(Snapshot(root + "/sfx"), before);
}

}  // namespace
}  // namespace qptest

}  // namespace quillpak
