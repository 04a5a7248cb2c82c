// Catalog loading: which headers and descriptors are refused and with which report, which odd
// values are accepted, and the three outcomes of the key question.
#include "tests/archive/TestSupport.h"

namespace quillpak {

namespace qptest {
namespace {

// Each test works in its own folder root; Good builds a valid two-member archive that rows damage
// one byte at a time.
class CatalogTest : public EngineTest {
protected:
    // One stored member .\abc.txt: 9 header bytes, a 31-byte descriptor, 3 data bytes.
    // Two stored members; the second descriptor starts at byte 40.
    Bytes Good() {
        // Worked layout: each descriptor is 22 fixed bytes plus its name; ".\abc.txt" has 9
        // characters, so the first is 31 bytes and the second starts at 9 + 31 = 40.
        return BuildArchive({{".\\abc.txt", ToBytes("abc")}, {".\\de.txt", ToBytes("de")}});
    }
    std::string ArchivePath() { return root + "/x.qpf"; }
};

TEST_F(CatalogTest, RefusedHeadersAndDescriptorsAreReportedOnceToTheList) {
    const std::string header = "Could not read the archive header";
    const std::string invalid = "This is an invalid or corrupted archive";
    const std::string version = "The current version of the program\ncannot process this archive";
    const std::string descriptor = "Error while reading catalog.\nCould not read a file descriptor";
    struct Row {
        const char* what;
        std::function<void(Bytes&)> damage;  // null: no file at all
        std::string text;
    };
    // cut(n) returns a damage step that truncates the archive to n bytes.
    auto cut = [](size_t length) { return [length](Bytes& b) { b.resize(length); }; };
    // Offsets the rows use: header byte 5 is the member count, byte 8 is versionNeeded, and
    // descriptors begin at 9. Within a descriptor, byte 3 is the top of fileSize, packedSize is at
    // 4, the 8-byte dataOffset is at 8, and byte 21 makes nameLength negative. A count of 3 makes
    // the reader take a third descriptor from the 5 data bytes, fewer than the 22 fixed bytes.
    const Row rows[] = {
        {"no file", nullptr, "Could not open archive file"},
        {"empty file", cut(0), header},
        {"flags only", cut(1), header},
        {"cut in the magic", cut(3), header},
        {"cut in the versions", cut(8), header},
        {"wrong magic", [](Bytes& b) { b[4] = 'X'; }, invalid},
        // The magic is judged as soon as it is read, before the rest of the header.
        {"six bytes of text", [](Bytes& b) { b = ToBytes("hello!"); }, invalid},
        {"versionNeeded past the highest read", [](Bytes& b) { b[8] = kHighestVersionRead + 1; },
         version},
        {"versionNeeded 127", [](Bytes& b) { b[8] = 127; }, version},
        {"more members than descriptors", [](Bytes& b) { b[5] = 3; }, descriptor},
        {"cut in the fixed fields", cut(9 + 10), descriptor},
        {"cut in the name", cut(9 + 22 + 4), descriptor},
        {"negative fileSize", [](Bytes& b) { b[9 + 3] = 0x80; }, descriptor},
        {"negative nameLength", [](Bytes& b) { b[9 + 21] = 0xFF; }, descriptor},
        // The members' data must run from the catalog's end to the archive's end, in order and
        // without gaps, or a small archive could claim any amount of data many times over.
        {"a member count lowered by damage", [](Bytes& b) { b[5] = 1; }, invalid},
        {"a gap before the first member's data", [](Bytes& b) { ++b[9 + 8]; }, invalid},
        {"two members on the same data", [](Bytes& b) { std::copy_n(&b[9 + 8], 8, &b[40 + 8]); },
         invalid},
        {"a size past the archive's end", [](Bytes& b) { b[40] = 50; }, invalid},
        {"bytes after the last member", [](Bytes& b) { b.push_back(0); }, invalid},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        StartNextJob();
        // The file is removed before each row, so the "no file" row finds none and every other row
        // starts from a fresh copy.
        fs::remove(ArchivePath());
        if (row.damage) {
            Bytes bytes = Good();
            row.damage(bytes);
            WriteFile(ArchivePath(), bytes);
        }
        Loaded loaded = Load(ArchivePath());
        EXPECT_TRUE(loaded.entries.empty());
        // Exactly one report per row; it names the archive by its file name only, not its full
        // path.
        ExpectOneReport("Error while reading the archive x.qpf.\n" + row.text);
        EXPECT_FALSE(cancel.Cancelled());
        EXPECT_TRUE(observer.keyQuestions.empty());
        // The archive file must be closed again even when loading fails.
        EXPECT_FALSE(loaded.archive->HasOpenFiles());
    }
}

TEST_F(CatalogTest, AFolderIsNotAnArchive) {
    // A folder that carries the archive's extension fails to open, just like a missing file.
    fs::create_directories(root + "/folder.qpf");
    Loaded loaded = Load(root + "/folder.qpf");
    EXPECT_TRUE(loaded.entries.empty());
    ExpectOneReport("Error while reading the archive folder.qpf.\nCould not open archive file");
}

TEST_F(CatalogTest, EntriesCarryTheDescriptorsInCatalogOrder) {
    WriteFile(ArchivePath(),
              BuildArchive({{".\\b\\second.txt", ToBytes("22")}, {".\\first.txt", ToBytes("1")}}));
    Loaded loaded = Load(ArchivePath());
    ASSERT_EQ(loaded.entries.size(), 2u);
    EXPECT_TRUE(observer.boxes.empty());
    const MemberRecord& a = *loaded.entries[0];
    const MemberRecord& b = *loaded.entries[1];
    EXPECT_EQ(a.path, ".\\b\\second.txt");
    EXPECT_EQ(a.displayName, "second.txt");
    EXPECT_EQ(a.fileSize, 2);
    // -1 marks a stored member, one that is not compressed.
    EXPECT_EQ(a.packedSize, -1);
    // Worked: 9 header bytes + (22 + 14) for ".\b\second.txt" + (22 + 11) for ".\first.txt" = 78,
    // where the data begins.
    EXPECT_EQ(a.dataOffset, 9 + 22 + 14 + 22 + 11);
    EXPECT_EQ(a.crc, CrcOf(ToBytes("22")));
    EXPECT_FALSE(a.failed);
    EXPECT_EQ(a.nameStart, 0);
    EXPECT_EQ(b.path, ".\\first.txt");
    // Members' data is contiguous: the second starts right after the first one's 2 bytes.
    EXPECT_EQ(b.dataOffset, a.dataOffset + 2);
    EXPECT_EQ(loaded.archive->MemberCount(), 2);
    EXPECT_FALSE(loaded.archive->HasOpenFiles());  // closed again after loading
}

TEST_F(CatalogTest, OddButLegalValuesAreAccepted) {
    struct Row {
        const char* what;
        std::function<void(Bytes&)> change;
    };
    // versionNeeded is read as a signed byte, so 0xF5 counts as negative and is not past the
    // highest version read.
    const Row rows[] = {
        {"versionNeeded 0xF5 is negative as a signed byte", [](Bytes& b) { b[8] = 0xF5; }},
        {"the version byte is ignored", [](Bytes& b) { b[7] = 99; }},
        // packedSize 0 reads as stored, like 0xFFFFFFFF.
        {"packedSize 0", [](Bytes& b) { PutLE(&b[9 + 4], 0, 4); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        StartNextJob();
        Bytes bytes = Good();
        row.change(bytes);
        WriteFile(ArchivePath(), bytes);
        Loaded loaded = Load(ArchivePath());
        ASSERT_EQ(loaded.entries.size(), 2u);
        std::string destination = root + "/out";
        fs::remove_all(destination);
        Extract(loaded, destination);
        EXPECT_TRUE(observer.boxes.empty());
        // Reading the first member back proves the changed byte did not disturb extraction.
        EXPECT_EQ(ReadFile(destination + "/abc.txt"), ToBytes("abc"));
    }
}

TEST_F(CatalogTest, AnArchiveWithoutMembersGivesNoEntriesAndNoReport) {
    Bytes bytes = Good();
    // The archive is cut to the bare header with a count of 0, so the catalog ends where the file
    // ends and the data checks have nothing to refuse.
    bytes.resize(kHeaderSize);
    bytes[5] = 0;
    WriteFile(ArchivePath(), bytes);
    Loaded loaded = Load(ArchivePath());
    EXPECT_TRUE(loaded.entries.empty());
    EXPECT_TRUE(observer.boxes.empty());
    EXPECT_FALSE(Failed());
}

class KeyQuestionTest : public EngineTest {
protected:
    // The archive is written with a key, then the key options are cleared, so loading can only get
    // the key by asking.
    void SetUp() override {
        EngineTest::SetUp();
        options.useEncryption = true;
        options.encryptionKey = "Sesame-Open 42";
        auto entries = MakeSources({{"a.txt", Text(500)}, {"b.wav", SineWave16(3000)}});
        Compress(root + "/s.qpf", entries);
        ASSERT_TRUE(observer.boxes.empty());
        options.useEncryption = false;
        options.encryptionKey.clear();
        StartNextJob();
    }
};

TEST_F(KeyQuestionTest, TheRightKeyTypedDifferentlyOpensTheArchive) {
    // The key differs in case and blanks from the one used to write, yet it opens the archive, so
    // the engine's comparison ignores both.
    observer.KeyNext("sesame-open 4 2");
    Loaded loaded = Load(root + "/s.qpf");
    EXPECT_EQ(observer.keyQuestions, std::vector<std::string>{"s.qpf"});
    ASSERT_EQ(loaded.entries.size(), 2u);
    EXPECT_EQ(loaded.entries[0]->path, ".\\a.txt");
    EXPECT_EQ(loaded.entries[1]->path, ".\\b.wav");
    EXPECT_TRUE(observer.boxes.empty());

    // Extraction asks for no key: the one typed when loading is used.
    Extract(loaded, root + "/out");
    EXPECT_TRUE(observer.boxes.empty());
    EXPECT_EQ(observer.keyQuestions.size(), 1u);
    EXPECT_EQ(ReadFile(root + "/out/a.txt"), Text(500));
    EXPECT_EQ(ReadFile(root + "/out/b.wav"), SineWave16(3000));
}

TEST_F(KeyQuestionTest, AWrongKeyIsAnInvalidArchive) {
    // One digit off is not reported as a wrong key but as an invalid archive.
    observer.KeyNext("Sesame-Open 43");
    Loaded loaded = Load(root + "/s.qpf");
    EXPECT_TRUE(loaded.entries.empty());
    ExpectOneReport(
        "Error while reading the archive s.qpf.\nThis is an invalid or corrupted archive");
    EXPECT_FALSE(cancel.Cancelled());
}

TEST_F(KeyQuestionTest, ACancelledKeyQuestionEndsQuietly) {
    Loaded loaded = Load(root + "/s.qpf");  // no key scripted: the question is cancelled
    EXPECT_EQ(observer.keyQuestions.size(), 1u);
    EXPECT_TRUE(loaded.entries.empty());
    EXPECT_TRUE(observer.boxes.empty());
    // A cancelled question sets the cancel flag instead of counting as a failure, and no report
    // box is shown.
    EXPECT_TRUE(cancel.Cancelled());
    EXPECT_FALSE(Failed());
    EXPECT_FALSE(loaded.archive->HasOpenFiles());
}

}  // namespace
}  // namespace qptest

}  // namespace quillpak
