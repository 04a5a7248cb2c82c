// Walking an extraction's destination by descriptors: folders made where missing and removed
// again, links never followed below the root, a descriptor that keeps its folder when a link is
// swapped in, and names deeper than a path may be.
#include "platform/core/OutputFolder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace quillpak {

namespace {

namespace fs = std::filesystem;
using files::OutputFolder;

class OutputFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qpoutXXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        fs::create_directories(root + "/dest/kept");
        fs::create_directories(root + "/elsewhere");
    }
    // rm walks by descriptors too, so the deep test's tree goes as well.
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0); }

    // Writes `text` into a new temporary file in the folder opened last and renames it to `leaf`.
    static void Put(OutputFolder& folder, const std::string& leaf, const std::string& text) {
        std::string temporary;
        int handle = files::CreateTemporaryIn(folder.Folder(), 0666, "", temporary);
        ASSERT_GE(handle, 0);
        ASSERT_EQ(files::Write(handle, text.data(), static_cast<int64_t>(text.size())),
                  static_cast<int64_t>(text.size()));
        files::Close(handle);
        ASSERT_TRUE(files::ReplaceIn(folder.Folder(), temporary, leaf, ""));
    }

    std::string root;
};

TEST_F(OutputFolderTest, FoldersAreMadeWhereMissingAndOnlyThoseAreRemovedAgain) {
    OutputFolder folder(root + "/dest");
    ASSERT_TRUE(folder.IsOpen());
    std::string leaf;
    ASSERT_EQ(folder.OpenFolderOf("kept/new/deeper/a.wav", leaf), OutputFolder::Outcome::Opened);
    EXPECT_EQ(leaf, "a.wav");
    Put(folder, leaf, "a");
    ASSERT_EQ(folder.OpenFolderOf("other/b.wav", leaf), OutputFolder::Outcome::Opened);
    EXPECT_TRUE(fs::is_directory(root + "/dest/other"));
    ASSERT_EQ(folder.OpenFolderOf("top.wav", leaf), OutputFolder::Outcome::Opened);
    Put(folder, leaf, "top");
    EXPECT_EQ(std::ifstream(root + "/dest/top.wav").get(), 't');

    // A made folder that holds a file stays, with the folders above it.
    folder.RemoveMadeFolders();
    EXPECT_TRUE(fs::exists(root + "/dest/kept/new/deeper/a.wav"));
    EXPECT_FALSE(fs::exists(root + "/dest/other"));
    fs::remove(root + "/dest/kept/new/deeper/a.wav");
    ASSERT_EQ(folder.OpenFolderOf("kept/new/c.wav", leaf), OutputFolder::Outcome::Opened);
    folder.RemoveMadeFolders();  // made nothing since the last removal
    EXPECT_TRUE(fs::exists(root + "/dest/kept/new/deeper"));
}

TEST_F(OutputFolderTest, ALinkOrAFileInThePathIsNeverWalkedThrough) {
    fs::create_directory_symlink(root + "/elsewhere", root + "/dest/link");
    std::ofstream(root + "/dest/file") << "x";
    OutputFolder folder(root + "/dest");
    std::string leaf;
    using Outcome = OutputFolder::Outcome;
    struct Row {
        std::string name;
        Outcome outcome;
    };
    const Row rows[] = {
        {"link/a.wav", Outcome::ThroughLink},
        {"link/sub/a.wav", Outcome::ThroughLink},
        {"kept/../link/a", Outcome::ThroughLink},
        {"file/a.wav", Outcome::Failed},  // a file where a folder must go
        {std::string(300, 'n') + "/a.wav", Outcome::Failed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name.substr(0, 20));
        EXPECT_EQ(folder.OpenFolderOf(row.name, leaf), row.outcome);
    }
    EXPECT_TRUE(fs::is_empty(root + "/elsewhere"));
}

// The folder is held by its descriptor: a link swapped in for it after the walk leads nowhere.
TEST_F(OutputFolderTest, AFolderSwappedForALinkAfterTheWalkKeepsTheWrite) {
    OutputFolder folder(root + "/dest");
    std::string leaf;
    ASSERT_EQ(folder.OpenFolderOf("kept/a.wav", leaf), OutputFolder::Outcome::Opened);
    fs::rename(root + "/dest/kept", root + "/dest/moved");
    fs::create_directory_symlink(root + "/elsewhere", root + "/dest/kept");
    Put(folder, leaf, "a");
    EXPECT_TRUE(fs::is_empty(root + "/elsewhere"));
    EXPECT_TRUE(fs::exists(root + "/dest/moved/a.wav"));
}

// A name longer than a path may be is made and removed one folder at a time. (Walking to each
// made folder from the root again had made the removal quadratic: a minute for this one.)
TEST_F(OutputFolderTest, NamesDeeperThanAPathMayBeAreWalkedOneFolderAtATime) {
    std::string deep;
    while (deep.size() < 3 * PATH_MAX) deep += "ab/";
    OutputFolder folder(root + "/dest");
    std::string leaf;
    ASSERT_EQ(folder.OpenFolderOf(deep + "z.wav", leaf), OutputFolder::Outcome::Opened);
    folder.RemoveMadeFolders();
    EXPECT_FALSE(fs::exists(root + "/dest/ab"));

    ASSERT_EQ(folder.OpenFolderOf(deep + "z.wav", leaf), OutputFolder::Outcome::Opened);
    Put(folder, leaf, "z");
    folder.RemoveMadeFolders();
    EXPECT_TRUE(fs::exists(root + "/dest/ab"));  // z.wav keeps its folders
}

}  // namespace

}  // namespace quillpak
