// The real drives service with media declared through the environment, as the end-to-end runs
// use it.
#include "platform/core/Drives.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace quillpak {

namespace {

// Each test gets a fresh empty folder whose subpaths it only names in the variable and never
// creates, so TearDown's rmdir of the still-empty folder can succeed.
class DeclaredMedia : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/drives-test-XXXXXX";
        // mkdtemp writes the made folder's name over the XXXXXX in `pattern`, which is why it is
        // copied only afterwards.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        ::unsetenv("QUILLPAK_REMOVABLE_MEDIA");
        ::rmdir(folder.c_str());
    }

    std::string folder;
};

TEST_F(DeclaredMedia, AreListedSortedOnceWithoutTheirFinalSlash) {
    // Colon-separated: "folder/b/" and "folder/b" must collapse to one "folder/b", and the empty
    // entry between "::" must add nothing.
    std::string list = folder + "/b/:" + folder + "/a::" + folder + "/b";
    ::setenv("QUILLPAK_REMOVABLE_MEDIA", list.c_str(), 1);
    std::vector<std::string> media = SystemDrives().RemovableMedia();
    auto a = std::find(media.begin(), media.end(), folder + "/a");
    auto b = std::find(media.begin(), media.end(), folder + "/b");
    ASSERT_NE(a, media.end());
    ASSERT_NE(b, media.end());
    // A difference of 1 means "a" sits directly before "b", with no entry between them.
    EXPECT_EQ(b - a, 1);
    EXPECT_EQ(std::count(media.begin(), media.end(), folder + "/b"), 1);
    EXPECT_TRUE(std::is_sorted(media.begin(), media.end()));
    EXPECT_TRUE(SystemDrives().IsRemovable(folder + "/a"));
}

TEST_F(DeclaredMedia, NoneDeclaredListsOnlyRealMedia) {
    ::unsetenv("QUILLPAK_REMOVABLE_MEDIA");
    // With nothing declared, an empty list also passes.
    for (const std::string& medium : SystemDrives().RemovableMedia()) {
        EXPECT_TRUE(SystemDrives().IsRemovable(medium)) << medium;
    }
}

}  // namespace

}  // namespace quillpak
