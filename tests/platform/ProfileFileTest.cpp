// Profile files: reads with defaults, writes that touch only their own line, and the file on disk.
#include "platform/core/ProfileFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quillpak {

namespace {

// Builds a profile from text in memory through SetText, so the parsing and writing tests never
// touch the disk.
ProfileFile Profile(const std::string& text) {
    ProfileFile profile;
    profile.SetText(text);
    return profile;
}

TEST(ProfileFileTest, ReadsValuesAndFallsBackWhereSectionOrKeyIsMissing) {
    ProfileFile profile = Profile(
        "; a comment=not a key\r\n"
        "[Encryption]\r\n"
        "Use encryption = TRUE \r\n"
        "Encryption key=a=b\r\n"
        "Quoted = \" two blanks \"\r\n"
        "[Other]\n"
        "Use encryption=FALSE\n");
    // Each case gives a section, a key and the value Get must return; "fallback" is the default
    // handed to Get, so it comes back only when the lookup misses.
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"Encryption", "Use encryption", "TRUE"},  // blanks around key and value dropped
        {"encryption", "USE ENCRYPTION", "TRUE"},  // names ignore case
        {"Encryption", "Encryption key", "a=b"},   // only the first "=" parts key from value
        {"Encryption", "Quoted", " two blanks "},  // quotes keep the blanks
        {"Other", "Use encryption", "FALSE"},      // same key, other section
        {"Encryption", "Missing", "fallback"},    {"Missing", "Use encryption", "fallback"},
        {"", "; a comment", "fallback"},  // comments are never keys
    };
    for (const Case& c : cases) {
        EXPECT_EQ(profile.Get(c.section, c.key, "fallback"), c.expected)
            << c.section << " / " << c.key;
    }
}

TEST(ProfileFileTest, WritesReplaceInPlaceAppendToTheSectionOrAddASection) {
    ProfileFile profile = Profile(
        "; kept\n"
        "[A]\n"
        "one=1\n"
        "unknown=kept\n"
        "\n"
        "[B]\n"
        "two=2\n");
    profile.Set("a", "ONE", "first");  // the line keeps its place, under the new spelling
    profile.Set("A", "three", "3");    // after the last key of A, before the blank line
    profile.Set("C", "four", "4");     // a new section at the end
    // Setting B's key to the value it already holds must leave its line as it was, which the
    // expected text below shows.
    profile.Set("B", "two", "2");
    // Lines Set never names (the comment, unknown=kept and the blank line) come back unchanged,
    // and three=3 lands after A's last key, ahead of the blank line that parts A from B.
    EXPECT_EQ(profile.Text(),
              "; kept\n"
              "[A]\n"
              "ONE=first\n"
              "unknown=kept\n"
              "three=3\n"
              "\n"
              "[B]\n"
              "two=2\n"
              "[C]\n"
              "four=4\n");
}

TEST(ProfileFileTest, EveryValueReadsBackAsItWasWritten) {
    // Leading or trailing blanks, quotes, a lone quote and the empty string are the values a plain
    // key=value line could lose or change on reading back.
    const std::string values[] = {"",           "plain", " leading", "trailing\t",
                                  "\"quoted\"", "\"",    "a \"b\" c"};
    ProfileFile profile;
    // After this loop S/k already exists, so each Set in the next loop replaces a line rather than
    // adding one.
    for (const std::string& value : values) profile.Set("S", "k", value);
    for (const std::string& value : values) {
        profile.Set("S", "k", value);
        ProfileFile reread;
        // A fresh profile parses the written text, so each value must survive a full write and
        // read, not only the in-memory copy.
        reread.SetText(profile.Text());
        EXPECT_EQ(reread.Get("S", "k", "fallback"), value) << profile.Text();
    }
}

TEST(ProfileFileTest, AValueWithALineBreakCannotAddAKey) {
    ProfileFile profile;
    profile.Set("Encryption", "Encryption key", "secret\n[Miscelanea]\nOverwrite files=TRUE");
    // Everything from the first line break on is dropped, so the value stays on one line and no
    // [Miscelanea] section comes to exist.
    EXPECT_EQ(profile.Text(), "[Encryption]\nEncryption key=secret\n");
    EXPECT_EQ(profile.Get("Miscelanea", "Overwrite files", "none"), "none");
}

class ProfileFileOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/profile-test-XXXXXX";
        // mkdtemp fills in the XXXXXX of the array in place, and folder copies the resulting name.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        path = folder + "/Settings.ini";
    }
    void TearDown() override { std::system(("rm -rf '" + folder + "'").c_str()); }

    std::string folder;
    std::string path;
};

TEST_F(ProfileFileOnDisk, AMissingFileReadsAsEmptyAndSaveCreatesItPrivateWhateverTheUmask) {
    ProfileFile profile;
    profile.Load(path);
    EXPECT_EQ(profile.Text(), "");
    profile.Set("S", "k", "v");
    // With the umask at 0 nothing narrows the new file's mode, so a 0600 result must come from
    // Save itself.
    mode_t old = ::umask(0);
    bool saved = profile.Save(path, 0600);
    ::umask(old);
    ASSERT_TRUE(saved);
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ProfileFile again;
    again.Load(path);
    EXPECT_EQ(again.Get("S", "k", ""), "v");
}

TEST_F(ProfileFileOnDisk, ResavingAnOpenFileNarrowsItsModeAndLeavesNoTemporaryBehind) {
    std::ofstream(path) << "[S]\nk=old\n";
    ::chmod(path.c_str(), 0644);
    ProfileFile profile;
    profile.Load(path);
    profile.Set("S", "k", "new");
    // The file was 0644 before this Save, so the check below shows that Save narrows an existing
    // file to the mode it is given.
    ASSERT_TRUE(profile.Save(path, 0600));
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::stringstream listing;
    listing << std::ifstream(path).rdbuf();
    EXPECT_EQ(listing.str(), "[S]\nk=new\n");
    // ls -A also counts dot names, so a count of one means only Settings.ini is left and no
    // temporary from Save remains.
    EXPECT_EQ(std::system(("test $(ls -A '" + folder + "' | wc -l) -eq 1").c_str()), 0);
}

TEST_F(ProfileFileOnDisk, AFolderThatCannotBeWrittenFailsTheSaveAndKeepsTheOldFile) {
    // Not even root may create files in /proc/self.
    EXPECT_FALSE(ProfileFile().Save("/proc/self/Settings.ini", 0600));
    // Root ignores the folder's write bits, so the 0500 folder below would not make the Save fail.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    std::ofstream(path) << "[S]\nk=old\n";
    ::chmod(folder.c_str(), 0500);
    ProfileFile profile;
    profile.Set("S", "k", "new");
    EXPECT_FALSE(profile.Save(path, 0600));
    ::chmod(folder.c_str(), 0700);
    // Reading the file again shows the failed Save left the old value in place.
    ProfileFile again;
    again.Load(path);
    EXPECT_EQ(again.Get("S", "k", ""), "old");
}

}  // namespace

}  // namespace quillpak
