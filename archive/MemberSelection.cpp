// Choosing members of a loaded archive by the names and patterns a user typed.
#include <fnmatch.h>

#include <algorithm>
#include <string_view>

#include "archive/JobPlan.h"
#include "archive/StoredNames.h"

namespace quillpak {

namespace {

// "./live/" and "live" name the same folder.
std::string Normalized(std::string_view pattern) {
    while (pattern.starts_with("./")) pattern.remove_prefix(2);
    while (pattern.size() > 1 && pattern.ends_with('/')) pattern.remove_suffix(1);
    return std::string(pattern);
}

bool Matches(const std::string& pattern, const std::string& name) {
    return ::fnmatch(pattern.c_str(), name.c_str(), FNM_PATHNAME) == 0;
}

}  // namespace

bool PatternSelects(const std::string& pattern, const std::string& listedName) {
    const std::string wanted = Normalized(pattern);
    if (Matches(wanted, listedName)) return true;
    // Each folder on the way: "live" for "live/take/a.wav", then "live/take".
    for (size_t slash = listedName.find('/'); slash != std::string::npos;
         slash = listedName.find('/', slash + 1)) {
        if (Matches(wanted, listedName.substr(0, slash))) return true;
    }
    return false;
}

namespace {

// Keeps the entries the patterns select, or with `dropSelected` those they do not; returns the
// patterns that selected none.
std::vector<std::string> FilterMembers(std::vector<std::unique_ptr<MemberRecord>>& entries,
                                       const std::vector<std::string>& patterns,
                                       bool dropSelected) {
    std::vector<bool> used(patterns.size(), false);
    std::erase_if(entries, [&](const std::unique_ptr<MemberRecord>& entry) {
        const std::string name = ListedName(entry->path);
        bool selected = false;
        // Every pattern is tried, so each one that selects anything is known.
        for (size_t i = 0; i < patterns.size(); ++i) {
            if (!PatternSelects(patterns[i], name)) continue;
            selected = true;
            used[i] = true;
        }
        return selected == dropSelected;
    });
    std::vector<std::string> unmatched;
    for (size_t i = 0; i < patterns.size(); ++i) {
        if (!used[i]) unmatched.push_back(patterns[i]);
    }
    return unmatched;
}

}  // namespace

std::vector<std::string> SelectMembers(std::vector<std::unique_ptr<MemberRecord>>& entries,
                                       const JobOptions& options) {
    if (options.memberSelection.empty()) return {};
    return FilterMembers(entries, options.memberSelection, false);
}

std::vector<std::string> DropMembers(std::vector<std::unique_ptr<MemberRecord>>& entries,
                                     const JobOptions& options) {
    std::vector<std::unique_ptr<MemberRecord>> kept;
    for (const auto& entry : entries) kept.push_back(std::make_unique<MemberRecord>(*entry));
    std::vector<std::string> unmatched = FilterMembers(kept, options.memberSelection, true);
    if (unmatched.empty()) entries = std::move(kept);
    return unmatched;
}

}  // namespace quillpak
