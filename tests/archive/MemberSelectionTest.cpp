// Choosing members by the names and patterns a user types: what each form selects, and which
// patterns are reported as selecting nothing.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/JobPlan.h"
#include "archive/StoredNames.h"

namespace quillpak {

namespace {

// One row: whether the typed pattern selects the member named by name, written with "/"
// separators.
struct PatternCase {
    const char* pattern;
    const char* name;
    bool selects;
};

// A pattern matches the whole name or a leading run of whole parts; "music/li" fails because "li"
// does not end at a "/".
const PatternCase kPatternCases[] = {
    // A plain name is the member itself, or a folder and everything below it.
    {"cover.bmp", "cover.bmp", true},
    {"cover", "cover.bmp", false},
    {"music", "music/live/a.wav", true},
    {"music/live", "music/live/a.wav", true},
    {"music/li", "music/live/a.wav", false},
    {"live", "music/live/a.wav", false},
    {"./music/", "music/live/a.wav", true},
    {"music/live/a.wav/", "music/live/a.wav", true},
    // "*" and "?" stay within one part of the name.
    {"*.wav", "a.wav", true},
    {"*.wav", "music/live/a.wav", false},
    {"*/*.wav", "music/a.wav", true},
    {"music/*/a.wav", "music/live/a.wav", true},
    {"music*", "music/live/a.wav", true},
    {"m?sic/live/?.wav", "music/live/a.wav", true},
    {"*", "music/live/a.wav", true},
    {"*", ".hidden", true},
    {"[ab].wav", "b.wav", true},
    {"[ab].wav", "c.wav", false},
    // "\" takes the next character as it is; case counts.
    {"\\*.wav", "*.wav", true},
    {"\\*.wav", "a.wav", false},
    {"A.WAV", "a.wav", false},
};

// The streamed text names the failing row, since the loop runs many rows under one test.
TEST(MemberSelectionTest, PatternsSelectByNameAndFolder) {
    for (const PatternCase& c : kPatternCases) {
        EXPECT_EQ(PatternSelects(c.pattern, c.name), c.selects)
            << "pattern \"" << c.pattern << "\" against " << c.name;
    }
}

// Each name is turned into its stored form by StoredNameFrom, the form that SelectMembers sees in
// a catalog.
std::vector<std::unique_ptr<MemberRecord>> Entries(const std::vector<std::string>& names) {
    std::vector<std::unique_ptr<MemberRecord>> entries;
    for (const std::string& name : names) {
        auto entry = std::make_unique<MemberRecord>();
        entry->path = StoredNameFrom(name);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// ListedName turns a stored path back into the typed form, so the expected lists can be written
// plainly.
std::vector<std::string> Names(const std::vector<std::unique_ptr<MemberRecord>>& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(ListedName(entry->path));
    return names;
}

// SelectMembers removes from entries every member that no pattern selects and returns the patterns
// that selected nothing. No patterns keeps the whole catalog. A pattern given twice keeps its
// member once, in catalog order.
TEST(MemberSelectionTest, SelectionKeepsCatalogOrderAndNamesWhatMatchedNothing) {
    const std::vector<std::string> catalog = {"cover.bmp", "music/live/a.wav", "music/notes.txt",
                                              "b.wav"};
    struct SelectionCase {
        std::vector<std::string> patterns;
        std::vector<std::string> kept;
        std::vector<std::string> unmatched;
    };
    const SelectionCase cases[] = {
        {{}, catalog, {}},
        {{"*.wav", "music"}, {"music/live/a.wav", "music/notes.txt", "b.wav"}, {}},
        {{"b.wav", "cover.bmp", "b.wav"}, {"cover.bmp", "b.wav"}, {}},
        {{"nothing", "*.flac", "cover.bmp"}, {"cover.bmp"}, {"nothing", "*.flac"}},
        {{"music/live/a"}, {}, {"music/live/a"}},
    };
    for (const SelectionCase& c : cases) {
        // The catalog is rebuilt for each case, because SelectMembers changes the entries it is
        // given.
        auto entries = Entries(catalog);
        JobOptions options;
        options.memberSelection = c.patterns;
        EXPECT_EQ(SelectMembers(entries, options), c.unmatched)
            << testing::PrintToString(c.patterns);
        EXPECT_EQ(Names(entries), c.kept) << testing::PrintToString(c.patterns);
    }
}

}  // namespace

}  // namespace quillpak
