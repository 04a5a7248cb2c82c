// The profile-file reader and writer. The file is held as its lines so that a write changes only
// the line of its key and everything else comes back out as it went in.
#include "platform/core/ProfileFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quillpak {

namespace {

constexpr const char* kBlanks = " \t";

std::string Trim(const std::string& text) {
    size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return Lower(x) == Lower(y); });
}

// The name of a "[section]" line; false for any other line.
bool SectionName(const std::string& line, std::string& name) {
    std::string text = Trim(line);
    if (!text.starts_with('[')) return false;
    size_t close = text.find(']');
    name = Trim(text.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return true;
}

// Key and value of a "key=value" line; false for blank lines, comments and headers.
bool KeyLine(const std::string& line, std::string& key, std::string& value) {
    std::string text = Trim(line);
    if (text.empty() || text.starts_with(';') || text.starts_with('[')) return false;
    size_t equals = text.find('=');
    if (equals == std::string::npos) return false;
    key = Trim(text.substr(0, equals));
    value = Trim(text.substr(equals + 1));
    return true;
}

// A line break inside a value would start a line of its own, which could read back as another
// key: the value ends at the first one.
std::string OneLine(const std::string& value) {
    return value.substr(0, value.find_first_of("\r\n"));
}

bool Quoted(const std::string& value) {
    return value.size() >= 2 && value.front() == '"' && value.back() == '"';
}

// Blanks around a value would be lost on reading, and a value in quotes would lose its quotes:
// both are written inside a pair of quotes, which reading takes off.
std::string Stored(const std::string& value) {
    bool blankEdge = !value.empty() && (Trim(value).size() != value.size());
    return blankEdge || Quoted(value) ? '"' + value + '"' : value;
}

std::string Unquoted(const std::string& value) {
    return Quoted(value) ? value.substr(1, value.size() - 2) : value;
}

bool WriteAll(int handle, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t written = ::write(handle, text.data() + done, text.size() - done);
        if (written <= 0) return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

void ProfileFile::Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    SetText(in ? text.str() : std::string());
}

void ProfileFile::SetText(const std::string& text) {
    lines.clear();
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.ends_with('\r')) line.pop_back();
        lines.push_back(line);
    }
}

std::string ProfileFile::Text() const {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

bool ProfileFile::Save(const std::string& path, unsigned mode) const {
    std::string temporary = path + ".XXXXXX";
    int handle = ::mkstemp(temporary.data());
    if (handle < 0) return false;
    bool written = ::fchmod(handle, mode) == 0 && WriteAll(handle, Text()) && ::fsync(handle) == 0;
    written = ::close(handle) == 0 && written;
    if (written && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return false;
}

size_t ProfileFile::FindSection(const std::string& section) const {
    std::string name;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (SectionName(lines[i], name) && SameName(name, section)) return i;
    }
    return lines.size();
}

size_t ProfileFile::SectionEnd(size_t header) const {
    std::string name;
    size_t i = header + 1;
    while (i < lines.size() && !SectionName(lines[i], name)) ++i;
    return i;
}

size_t ProfileFile::FindKey(size_t header, size_t end, const std::string& key) const {
    std::string name, value;
    for (size_t i = header + 1; i < end; ++i) {
        if (KeyLine(lines[i], name, value) && SameName(name, key)) return i;
    }
    return end;
}

std::string ProfileFile::Get(const std::string& section, const std::string& key,
                             const std::string& fallback) const {
    size_t header = FindSection(section);
    if (header == lines.size()) return fallback;
    size_t end = SectionEnd(header);
    size_t line = FindKey(header, end, key);
    std::string name, value;
    return line < end && KeyLine(lines[line], name, value) ? Unquoted(value) : fallback;
}

void ProfileFile::Set(const std::string& section, const std::string& key,
                      const std::string& value) {
    const std::string line = key + "=" + Stored(OneLine(value));
    size_t header = FindSection(section);
    if (header == lines.size()) {
        lines.push_back("[" + section + "]");
        lines.push_back(line);
        return;
    }
    size_t end = SectionEnd(header);
    size_t found = FindKey(header, end, key);
    if (found < end) {
        lines[found] = line;
        return;
    }
    // After the section's last line that is not blank, so the blank lines that part it from the
    // next section stay between them.
    size_t insert = end;
    while (insert > header + 1 && Trim(lines[insert - 1]).empty()) --insert;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert), line);
}

}  // namespace quillpak
