// Stored names come from the archive, so they are untrusted: a name that could reach outside
// the destination folder is refused before anything is created, and the refusal itself must
// not touch any file (the cleanup after a failure deletes the member's output path).
#include "tests/archive/TestSupport.h"

namespace quillpak {

namespace qptest {
namespace {

class PathSafetyTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        destination = root + "/jail/dest";
        fs::create_directories(destination);
        WriteFile(root + "/victim.txt", ToBytes("precious"));
        WriteFile(root + "/jail/x", ToBytes("precious too"));
    }

    std::string destination;
};

TEST_F(PathSafetyTest, UnsafeNamesAreRefusedAndNothingIsWrittenOrDeleted) {
    struct Row {
        std::string stored;
        std::string shown;  // as the report prints it
    };
    const std::vector<Row> rows = {
        {".\\..\\x", ".\\..\\x"},
        {".\\a\\..\\..\\x", ".\\a\\..\\..\\x"},
        {".\\a/../../x", ".\\a/../../x"},
        {"..", ".."},
        {".\\..", ".\\.."},
        {".\\/etc/x", ".\\/etc/x"},
        {".\\a\\\\x", ".\\a\\\\x"},
        {".\\a\\", ".\\a\\"},
        {".\\", ".\\"},
        {".\\.\\x", ".\\.\\x"},
        {std::string(".\\a\0x", 5), ".\\a?x"},
        {"x", "x"},
        // Without the leading ".\" the name is not a stored name at all; the cleanup after the
        // refusal once took it for an output path and deleted that file.
        {root + "/victim.txt", root + "/victim.txt"},
        {"..\\victim.txt", "..\\victim.txt"},
    };
    const auto before = Snapshot(root);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shown);
        StartNextJob();
        WriteFile(root + "/t.qpf",
                  BuildArchive({{row.stored, ToBytes("pwned")}, {".\\safe.txt", ToBytes("fine")}}));
        Loaded loaded = Load(root + "/t.qpf");
        ASSERT_EQ(loaded.entries.size(), 2u);
        Extract(loaded, destination);
        ExpectOneReport("Error while reading the archive t.qpf.\nThe member name " + row.shown +
                        " is not a safe relative path");
        EXPECT_TRUE(loaded.entries[0]->failed);
        EXPECT_EQ(loaded.entries[0]->path, row.stored);
        EXPECT_EQ(loaded.entries[0]->nameStart, 0);
        fs::remove(root + "/t.qpf");
        EXPECT_EQ(Snapshot(root), before);
    }
}

TEST_F(PathSafetyTest, NamesThatOnlyLookOddAreExtractedInside) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {".\\..a\\b.txt", "..a/b.txt"},
        {".\\.hidden", ".hidden"},
        {".\\a.\\b..", "a./b.."},
        {".\\x/y.txt", "x/y.txt"},
    };
    for (const auto& [stored, native] : rows) {
        SCOPED_TRACE(stored);
        StartNextJob();
        WriteFile(root + "/t.qpf", BuildArchive({{stored, ToBytes("ok")}}));
        Loaded loaded = Load(root + "/t.qpf");
        ASSERT_EQ(loaded.entries.size(), 1u);
        Extract(loaded, destination);
        EXPECT_TRUE(observer.boxes.empty());
        EXPECT_EQ(ReadFile(destination + "/" + native), ToBytes("ok"));
    }
}

}  // namespace
}  // namespace qptest

}  // namespace quillpak
