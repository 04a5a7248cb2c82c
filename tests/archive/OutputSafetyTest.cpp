// Limits and guards around what a job may create or replace: the most members and pieces the
// format can name, an output that would replace one of the job's own sources or the archive
// being read, and symbolic links already inside the destination.
#include "tests/archive/TestSupport.h"

namespace quillpak {

namespace qptest {
namespace {

class OutputSafetyTest : public EngineTest {
protected:
    std::string CreateError(const std::string& archive, const std::string& text) {
        return "Error while creating the archive " + archive + ".\n" + text;
    }

    // An archive of `members` stored at root/<archive> whose catalog is loaded, ready to extract.
    Loaded Archive(const std::string& archive, const std::vector<HandMember>& members) {
        WriteFile(root + "/" + archive, BuildArchive(members));
        Loaded loaded = Load(root + "/" + archive);
        EXPECT_EQ(loaded.entries.size(), members.size());
        StartNextJob();
        return loaded;
    }
};

TEST_F(OutputSafetyTest, MoreMembersThanTheCountHoldsAreRefusedBeforeAnythingIsMade) {
    auto one = MakeSources({{"a.bin", Bytes{1}}});
    std::vector<std::unique_ptr<MemberRecord>> entries;
    for (int i = 0; i < kMaxMembers + 1; ++i)
        entries.push_back(std::make_unique<MemberRecord>(*one[0]));
    const std::string out = root + "/out";
    fs::create_directories(out);
    Compress(out + "/many.qpf", entries);
    ExpectOneReport(CreateError("many.qpf",
                                "An archive can hold at most 32767 files; this one "
                                "would hold 32768.\nThe extended format holds more."));
    EXPECT_TRUE(FilesIn(out).empty());
    EXPECT_TRUE(observer.received.empty());
}

TEST_F(OutputSafetyTest, ASplitPastTheLastPieceNameIsRefusedBeforeAnyPiece) {
    options.splitMode = SplitFiles;
    options.splitFileSize = 64;  // ".Z99" is the 2600th piece: 166,400 bytes
    options.overwriteFiles = true;
    auto entries = MakeSources({{"noise.bin", RandomBytes(167000, 4)}});
    const std::string out = root + "/out";
    WriteFile(out + "/set.qpf", ToBytes("older"));
    Compress(out + "/set.qpf", entries);
    ExpectOneReport(CreateError("set.qpf",
                                "The archive would need 2611 pieces; at most 2600 can "
                                "be named.\nChoose a larger piece size"));
    EXPECT_EQ(FilesIn(out), std::vector<std::string>{"set.qpf"});
    EXPECT_EQ(ReadFile(out + "/set.qpf"), ToBytes("older"));
    EXPECT_TRUE(TempFiles().empty());

    // A set that ends just short of the last name is written and reads back.
    StartNextJob();
    const Bytes bytes = RandomBytes(166000, 4);
    auto fits = MakeSources({{"fits.bin", bytes}}, "fits");
    Compress(out + "/fits.qpf", fits);
    ASSERT_TRUE(observer.boxes.empty()) << observer.boxes[0].text;
    EXPECT_TRUE(Exists(out + "/fits.Z94"));
    options.splitMode = SplitNone;
    Loaded loaded = Load(out + "/fits.qpf");
    ASSERT_EQ(loaded.entries.size(), 1u);
    Extract(loaded, root + "/dest");
    EXPECT_TRUE(observer.boxes.empty());
    EXPECT_EQ(ReadFile(root + "/dest/fits.bin"), bytes);
}

TEST_F(OutputSafetyTest, AVolumeSetStopsAtTheLastVolumeName) {
    FakeDrives drives;
    options.drives = &drives;
    const std::string medium = root + "/medium";
    fs::create_directories(medium);
    drives.Declare({medium, true, true, 1024});  // 1017 archive bytes per volume
    options.splitMode = SplitVolumes;
    options.outputDrive = medium;
    auto entries = MakeSources({{"noise.bin", RandomBytes(2'700'000, 5)}});
    Compress(root + "/set.qpf", entries);
    ASSERT_EQ(FatalBoxes().size(), 1u);
    EXPECT_EQ(FatalBoxes()[0].text,
              CreateError("set.qpf",
                          "The archive needs more than 2600 volumes, the most that "
                          "can be named"));
    // Each disk was finished before the next was asked for; nothing was written past ".Z99".
    EXPECT_TRUE(Exists(VolumeName(medium + "/set.qpf", 2599)));
    EXPECT_EQ(FilesIn(medium).size(), 2600u);
    EXPECT_EQ(TemporaryOutputs(root), std::vector<std::string>{});
}

TEST_F(OutputSafetyTest, AnArchiveThatIsOneOfItsSourcesIsRefusedAndTheSourceKept) {
    const Bytes bytes = RandomBytes(5000, 8);
    auto entries = MakeSources({{"s8.bin", bytes}, {"other.bin", Text(300)}});
    // By identity, not by text: a path through a link to the folder names the same file.
    fs::create_directory_symlink(root + "/src", root + "/alias");
    for (const std::string& archive : {root + "/src/s8.bin", root + "/alias/s8.bin"}) {
        SCOPED_TRACE(archive);
        StartNextJob();
        Compress(archive, entries);
        ExpectOneReport(
            CreateError("s8.bin", "The archive would replace one of the files to compress"));
        EXPECT_EQ(ReadFile(root + "/src/s8.bin"), bytes);
        EXPECT_EQ(FilesIn(root + "/src"), (std::vector<std::string>{"other.bin", "s8.bin"}));
    }

    // A piece of a split set is held to the same rule.
    StartNextJob();
    options.splitMode = SplitFiles;
    options.splitFileSize = 1000;
    auto pieces = MakeSources({{"set.A01", bytes}}, "set");
    Compress(root + "/set/set.qpf", pieces);
    ExpectOneReport(
        CreateError("set.qpf", "The piece set.A01 would replace one of the files to compress"));
    EXPECT_EQ(FilesIn(root + "/set"), std::vector<std::string>{"set.A01"});
    EXPECT_EQ(ReadFile(root + "/set/set.A01"), bytes);
    EXPECT_EQ(TemporaryOutputs(root), std::vector<std::string>{});
}

TEST_F(OutputSafetyTest, ExtractionNeverReplacesTheArchiveOrOneOfItsPieces) {
    // A member named like the archive, extracted into the archive's own folder.
    Loaded loaded = Archive("arc.qpf", {{".\\arc.qpf", Text(200)}});
    const Bytes archive = ReadFile(root + "/arc.qpf");
    Extract(loaded, root);
    ExpectOneReport(
        "Error while writing the file arc.qpf.\nCould not create file: it would "
        "replace the archive being read");
    EXPECT_EQ(ReadFile(root + "/arc.qpf"), archive);
    EXPECT_EQ(loaded.entries[0]->path, ".\\arc.qpf");

    // A member named like the second piece of its own split set.
    StartNextJob();
    options.splitMode = SplitFiles;
    options.splitFileSize = 600;
    auto entries = MakeSources({{"set.A01", RandomBytes(1000, 2)}}, "made");
    const std::string first = root + "/set/set.qpf";
    fs::create_directories(root + "/set");
    Compress(first, entries);
    ASSERT_TRUE(observer.boxes.empty());
    options.splitMode = SplitNone;
    const auto set = Snapshot(root + "/set");
    Loaded split = Load(first);
    ASSERT_EQ(split.entries.size(), 1u);
    Extract(split, root + "/set");
    ExpectOneReport(
        "Error while writing the file set.A01.\nCould not create file: it would "
        "replace the archive being read");
    EXPECT_EQ(Snapshot(root + "/set"), set);
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(OutputSafetyTest, SymbolicLinksInsideTheDestinationAreNeverWrittenThrough) {
    const std::string destination = root + "/dest";
    const std::string elsewhere = root + "/elsewhere";
    fs::create_directories(elsewhere);
    WriteFile(elsewhere + "/target", ToBytes("kept"));
    struct Row {
        const char* what;
        const char* storedName;
        std::function<void()> plant;
    };
    const Row rows[] = {
        {"a folder of the path", ".\\sub\\x",
         [&] { fs::create_directory_symlink(elsewhere, destination + "/sub"); }},
        {"a deeper folder", ".\\a\\sub\\x",
         [&] {
             fs::create_directories(destination + "/a");
             fs::create_directory_symlink(elsewhere, destination + "/a/sub");
         }},
        {"the file itself", ".\\target",
         [&] { fs::create_symlink(elsewhere + "/target", destination + "/target"); }},
    };
    options.overwriteFiles = true;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        StartNextJob();
        fs::remove_all(destination);
        fs::create_directories(destination);
        row.plant();
        Loaded loaded = Archive("links.qpf", {{row.storedName, ToBytes("written")}});
        const auto before = Snapshot(root + "/elsewhere");
        Extract(loaded, destination);
        ASSERT_EQ(FatalBoxes().size(), 1u);
        EXPECT_TRUE(FatalBoxes()[0].text.ends_with(" goes through a symbolic link"))
            << FatalBoxes()[0].text;
        EXPECT_EQ(Snapshot(root + "/elsewhere"), before);
        EXPECT_EQ(TemporaryOutputs(root), std::vector<std::string>{});
    }

    // A destination that is itself reached through a link is fine.
    StartNextJob();
    fs::remove_all(destination);
    fs::create_directory_symlink(elsewhere, destination);
    Loaded loaded = Archive("links.qpf", {{".\\sub\\x", ToBytes("written")}});
    Extract(loaded, destination);
    EXPECT_TRUE(observer.boxes.empty());
    EXPECT_EQ(ReadFile(elsewhere + "/sub/x"), ToBytes("written"));
}

}  // namespace
}  // namespace qptest

}  // namespace quillpak
