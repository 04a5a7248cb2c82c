// Conversions between stored names and native paths.
#include "archive/StoredNames.h"

#include <algorithm>
#include <string>

namespace quillpak {

// Only "/" becomes "\", and the replacement starts after the two prefix bytes; a "\" already in
// the relative path stays as it is. Example: "disc1/track.wav" gives ".\disc1\track.wav".
std::string StoredNameFrom(std::string_view relativePath) {
    std::string name = ".\\";
    name.append(relativePath);
    std::replace(name.begin() + 2, name.end(), '/', '\\');
    return name;
}

// The first two bytes are dropped without checking that they are ".\"; a name shorter than two
// bytes gives an empty path. Example: ".\disc1\track.wav" gives "disc1/track.wav".
std::string NativeRelativePath(std::string_view storedName) {
    std::string path(storedName.size() >= 2 ? storedName.substr(2) : std::string_view());
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string ListedName(std::string_view storedName) {
    if (storedName.starts_with(".\\")) storedName.remove_prefix(2);
    std::string name(storedName);
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

bool IsSafeStoredName(std::string_view storedName) {
    if (storedName.size() < 3 || storedName.substr(0, 2) != ".\\") return false;
    std::string_view rest = storedName.substr(2);
    size_t start = 0;
    // The loop also runs when start equals the size, so a name ending in a separator yields a
    // final empty part and is refused, as is one with two separators in a row.
    while (start <= rest.size()) {
        size_t end = rest.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = rest.size();
        std::string_view part = rest.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." ||
            part.find('\0') != std::string_view::npos) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

std::string StoredNameMisfit(std::string_view storedName) {
    size_t start = 0;
    while (start <= storedName.size()) {
        size_t end = storedName.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = storedName.size();
        // Parts are split from the start of the whole name, so the "." of the prefix counts as a
        // one-byte part; parts are checked before the total, so a name failing both reports its
        // part.
        if (end - start > kMaxNamePart) {
            return "has a part longer than " + std::to_string(kMaxNamePart) + " bytes";
        }
        start = end + 1;
    }
    if (storedName.size() > kMaxRelativePath + 2) {  // the ".\" is not part of the path
        return "is longer than the " + std::to_string(kMaxRelativePath) + " bytes a path may have";
    }
    return {};
}

std::string StoredDisplayName(std::string_view storedName) {
    size_t slash = storedName.rfind('\\');
    return std::string(slash == std::string_view::npos ? storedName : storedName.substr(slash + 1));
}

}  // namespace quillpak
