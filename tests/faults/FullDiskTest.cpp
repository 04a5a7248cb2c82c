// A real full disk: a 1 MiB tmpfs mounted for the test (root only; skipped where mounting is not
// permitted). Writing past its end fails the way a short write does, and the job must report it
// and delete what it had written there.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "platform/core/OutputFolder.h"
#include "tests/archive/TestSupport.h"

namespace quillpak {

namespace qptest {
namespace {

class FullDiskTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        disk = root + "/disk";
        fs::create_directories(disk);
        if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) {
            GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                         << "); the full disk is not tested";
        }
        mounted = true;
    }

    void TearDown() override {
        if (mounted) {
            ::umount2(disk.c_str(), MNT_DETACH);
        }
        EngineTest::TearDown();
    }

    std::string disk;
    bool mounted = false;
};

TEST_F(FullDiskTest, AnArchiveThatFillsTheDiskIsReportedAndDeleted) {
    // Noise codes larger than itself, so the disk fills while blocks are written.
    auto entries = MakeSources({{"big.bin", RandomBytes(1536 * 1024, 11)}});
    const auto before = Snapshot(root + "/src");
    Compress(disk + "/big.qpf", entries);
    ExpectOneReport("Error while creating the archive big.qpf.\nError while writing the archive");
    EXPECT_TRUE(FilesIn(disk).empty());
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_EQ(Snapshot(root + "/src"), before);
}

// The space a member needs is known before it is written: the report says how much is missing.
TEST_F(FullDiskTest, AMemberThatFillsTheDiskIsReportedAndDeleted) {
    const Bytes big = RandomBytes(1536 * 1024, 12);
    auto entries = MakeSources({{"small.txt", Text(1000)}, {"big.bin", big}});
    Compress(root + "/big.qpf", entries);
    ASSERT_TRUE(observer.boxes.empty());
    StartNextJob();
    Loaded loaded = Load(root + "/big.qpf");
    ASSERT_EQ(loaded.entries.size(), 2u);
    Extract(loaded, disk);
    ASSERT_EQ(observer.boxes.size(), 1u);
    const std::string& text = observer.boxes[0].text;
    EXPECT_TRUE(text.starts_with("Error while writing the file big.bin.\nNot enough free space: "))
        << text;
    EXPECT_TRUE(text.ends_with(" more bytes are needed")) << text;
    EXPECT_TRUE(Failed());
    // The member before it stays whole; nothing of the one that did not fit.
    EXPECT_EQ(FilesIn(disk), std::vector<std::string>{"small.txt"});
    EXPECT_EQ(ReadFile(disk + "/small.txt"), Text(1000));
    EXPECT_TRUE(TempFiles().empty());
}

// Small members' files are made ahead in the destination itself and named in their folders; in a
// folder on another file system (here the small disk, mounted inside the destination) they
// cannot be named, and are copied there instead.
TEST_F(FullDiskTest, MembersInAFolderOnAnotherFileSystemAreWhole) {
    std::vector<SourceFile> sources;
    for (int i = 0; i < 12; ++i) {
        const std::string name = std::to_string(i) + ".txt";
        sources.push_back({(i % 2 ? "disk/" : "top/") + name, Text(static_cast<size_t>(700 + i))});
    }
    options.extendedFormat = true;
    Compress(root + "/set.qpf", MakeSources(sources));
    ASSERT_TRUE(observer.boxes.empty());
    StartNextJob();
    options.codingThreads = 2;
    Loaded loaded = Load(root + "/set.qpf");
    Extract(loaded, root);
    EXPECT_TRUE(observer.boxes.empty());
    for (const SourceFile& source : sources) {
        EXPECT_EQ(ReadFile(root + "/" + source.relative), source.bytes) << source.relative;
    }
    EXPECT_TRUE(TempFiles().empty());
}

// The figure is asked once for many files in a folder, less what each one needs; a file it does
// not hold is measured against a fresh figure, so files that fit are never refused on the sum of
// those before them that were never written.
TEST_F(FullDiskTest, AFileIsRefusedOnlyOnAFreshFigure) {
    files::OutputFolder output(disk);
    std::string leaf;
    ASSERT_EQ(output.OpenFolderOf("a", leaf), files::OutputFolder::Outcome::Opened);
    int64_t free = 0;
    ASSERT_TRUE(output.FreeBytesFor(600 << 10, free));
    ASSERT_GE(free, 600 << 10);
    int64_t again = 0;
    ASSERT_TRUE(output.FreeBytesFor(600 << 10, again));
    EXPECT_EQ(again, free);
    ASSERT_TRUE(output.FreeBytesFor(1, again));
    EXPECT_EQ(again, free - (600 << 10));
    ASSERT_TRUE(output.FreeBytesFor(2 << 20, again));
    EXPECT_EQ(again, free);
}

}  // namespace
}  // namespace qptest

}  // namespace quillpak
