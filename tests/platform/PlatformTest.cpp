// The platform layer: the mount table as the kernel writes it, the match that finds the drive of
// a path, erasing a medium without following links, temporary outputs beside their files, and
// what opens for reading.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/core/Drives.h"
#include "platform/core/Files.h"

namespace quillpak {

namespace {

namespace fs = std::filesystem;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qpplatformXXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    std::string root;
};

TEST(MountInfoTest, LinesAreParsedWithTheirEscapesUndone) {
    struct Row {
        const char* line;
        bool parsed;
        const char* point;
        const char* source;
    };
    const Row rows[] = {
        {"36 35 98:0 / /mnt1 rw,noatime master:1 - ext3 /dev/root rw,errors=continue", true,
         "/mnt1", "/dev/root"},
        {"41 30 8:17 / /media/alice/MY\\040STICK rw,nosuid shared:7 - vfat /dev/sdb1 rw", true,
         "/media/alice/MY STICK", "/dev/sdb1"},
        {"42 30 8:18 / /media/a\\134b\\011c rw - vfat /dev/sdb2 rw", true, "/media/a\\b\tc",
         "/dev/sdb2"},
        // No optional fields at all, and an escape at the very end.
        {"43 30 8:19 / /media/end\\040 rw - vfat /dev/sdb3 rw", true, "/media/end ", "/dev/sdb3"},
        // A backslash that starts no octal escape is kept as it is.
        {"44 30 8:20 / /media/x\\9y rw - vfat /dev/sdb4 rw", true, "/media/x\\9y", "/dev/sdb4"},
        {"45 30 8:21 / /media/cut rw shared:1", false, "", ""},
        {"", false, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        std::string point, source;
        ASSERT_EQ(ParseMountInfoLine(row.line, point, source), row.parsed);
        if (!row.parsed) continue;
        EXPECT_EQ(point, row.point);
        EXPECT_EQ(source, row.source);
    }
}

TEST(MountInfoTest, AMountPointHoldsOnlyPathsBelowItAtASlash) {
    struct Row {
        const char* point;
        const char* path;
        bool inside;
    };
    const Row rows[] = {
        {"/media/usb", "/media/usb", true},   {"/media/usb", "/media/usb/a/b", true},
        {"/media/usb", "/media/usb2", false}, {"/media/usb", "/media/usb2/a", false},
        {"/media/usb", "/media/us", false},   {"/media/usb", "/media", false},
        {"/", "/anything/at/all", true},      {"/media/my stick", "/media/my stick/x", true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(MountContains(row.point, row.path), row.inside) << row.point << " " << row.path;
    }
}

TEST_F(PlatformTest, ErasingRemovesLinksAndNeverFollowsThem) {
    const std::string medium = root + "/medium";
    const std::string outside = root + "/outside";
    fs::create_directories(medium + "/folder/deeper");
    fs::create_directories(outside + "/inner");
    WriteText(outside + "/file.txt", "outside");
    WriteText(outside + "/inner/kept.txt", "kept");
    WriteText(medium + "/a.txt", "a");
    WriteText(medium + "/folder/deeper/b.txt", "b");
    WriteText(medium + "/.hidden", "dot names stay");
    fs::create_symlink(outside + "/file.txt", medium + "/to-file");
    fs::create_directory_symlink(outside, medium + "/to-folder");
    fs::create_directory_symlink(outside, medium + "/folder/to-folder");

    ASSERT_TRUE(files::EraseBelow(medium, false));
    std::vector<std::string> left;
    for (const auto& item : fs::directory_iterator(medium)) left.push_back(item.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{".hidden"});
    EXPECT_EQ(ReadText(outside + "/file.txt"), "outside");
    EXPECT_EQ(ReadText(outside + "/inner/kept.txt"), "kept");

    // A folder below the root goes too when asked; an empty medium counts as erased.
    ASSERT_TRUE(files::EraseBelow(medium, false));
    fs::create_directories(medium + "/sub");
    ASSERT_TRUE(files::EraseBelow(medium + "/sub", true));
    EXPECT_FALSE(fs::exists(medium + "/sub"));
    EXPECT_TRUE(fs::exists(medium));
    EXPECT_FALSE(files::EraseBelow(root + "/missing", false));
}

TEST_F(PlatformTest, ATemporaryOutputIsNewAndReplacesItsFileWhole) {
    const std::string final = root + "/out.bin";
    WriteText(final, "older");
    std::string first, second;
    int a = files::CreateTemporary(root, 0666, first);
    int b = files::CreateTemporary(root, 0777, second);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(files::FolderOf(first), root);
    EXPECT_TRUE(files::BaseName(first).starts_with(".qp"));
    EXPECT_TRUE(first.ends_with(".tmp"));
    struct stat info;
    ASSERT_EQ(::stat(second.c_str(), &info), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0777 & ~mask);
    EXPECT_EQ(files::Write(a, "new", 3), 3);
    files::Close(a);
    files::Close(b);

    files::FileIdentity before, after;
    ASSERT_TRUE(files::IdentityOf(first, before));
    ASSERT_TRUE(files::Replace(first, final));
    EXPECT_EQ(ReadText(final), "new");
    ASSERT_TRUE(files::IdentityOf(final, after));
    EXPECT_EQ(before, after);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(files::RemoveFile(second));

    // A link is told apart from what it names.
    fs::create_symlink(final, root + "/link");
    EXPECT_TRUE(files::IsLink(root + "/link"));
    EXPECT_FALSE(files::IsLink(final));
    ASSERT_TRUE(files::IdentityOf(root + "/link", before));
    EXPECT_EQ(before, after);
}

// A FIFO without a writer would hold an open for reading for ever: it is refused at once, as a
// folder is, and a regular file still reads in blocking mode to its end.
TEST_F(PlatformTest, OnlyARegularFileOpensForReading) {
    ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0644), 0);
    EXPECT_EQ(files::OpenForReading(root + "/fifo"), files::kClosed);
    EXPECT_EQ(files::OpenForReading(root), files::kClosed);
    WriteText(root + "/file", "bytes");
    int handle = files::OpenForReading(root + "/file");
    ASSERT_GE(handle, 0);
    EXPECT_EQ(::fcntl(handle, F_GETFL) & O_NONBLOCK, 0);
    char bytes[8];
    EXPECT_EQ(files::Read(handle, bytes, sizeof bytes), 5);
    files::Close(handle);
}

}  // namespace

}  // namespace quillpak
