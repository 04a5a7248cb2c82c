// Profile files: "[section]" lines followed by "key=value" lines, the format of the programs'
// settings. A missing file, section or key reads as the caller's default. Writing a key replaces
// its line in place or adds it at the end of its section; a new section goes at the end of the
// file. Every other line, comments and unknown keys included, is kept as it was. Section and key
// names compare without regard to (ASCII) case. Values are bytes; blanks around a value are not
// part of it unless the value stands in double quotes, which reading takes off and writing adds
// where they are needed to keep a value as it is.
#pragma once

#include <string>
#include <vector>

namespace quillpak {

class ProfileFile {
public:
    // Reads `path`; a missing or unreadable file gives an empty profile.
    void Load(const std::string& path);

    // Writes the profile to `path` through a new file that replaces the old one at once, so a
    // failed write leaves the old file whole. The file gets `mode` whatever the umask (0600 for
    // a file that may hold a key). False when it could not be written.
    bool Save(const std::string& path, unsigned mode) const;

    // The value of the key; `fallback` when the section or key is missing. A key that appears
    // twice reads as its first line.
    std::string Get(const std::string& section, const std::string& key,
                    const std::string& fallback) const;
    void Set(const std::string& section, const std::string& key, const std::string& value);

    // The whole text as Save would write it.
    std::string Text() const;
    void SetText(const std::string& text);

private:
    // Index of the section's header line, or lines.size().
    size_t FindSection(const std::string& section) const;
    // End of the section whose header is at `header`: the next header or lines.size().
    size_t SectionEnd(size_t header) const;
    // Index of the key's line inside the section, or `end` when it has none.
    size_t FindKey(size_t header, size_t end, const std::string& key) const;

    std::vector<std::string> lines;
};

}  // namespace quillpak
