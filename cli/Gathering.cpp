// Gathering the members of a new archive.
#include "cli/Gathering.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "archive/StoredNames.h"

namespace quillpak {

namespace fs = std::filesystem;

namespace {

class Gatherer {
public:
    Gatherer(const GatherRequest& request, Entries& entries) : request(request), entries(entries) {}

    bool Run();

private:
    void AddOperand(const std::string& operand);
    void AddFolder(const fs::path& root, const fs::path& folder, const std::string& shown,
                   size_t nameStart);
    void AddFolderItem(const fs::path& root, const fs::directory_entry& item,
                       const std::string& shown, size_t nameStart);
    void AddLink(const fs::path& root, const fs::path& link, const std::string& shown,
                 size_t nameStart);
    void AddFile(const std::string& path, const std::string& shown, size_t nameStart);
    void Problem(const std::string& text);
    void Note(const std::string& text) const;
    bool IsArchive(const fs::path& path) const;

    const GatherRequest& request;
    Entries& entries;
    std::map<std::string, std::string> shownByStoredName;
    bool failed = false;
};

std::string Reason(int error) {
    return std::strerror(error);
}

std::string Shown(const std::string& folder, const fs::path& name) {
    return folder.ends_with('/') ? folder + name.string() : folder + "/" + name.string();
}

bool Inside(const fs::path& root, const fs::path& target) {
    auto [rootEnd, targetAt] =
        std::mismatch(root.begin(), root.end(), target.begin(), target.end());
    return rootEnd == root.end() && targetAt != target.end();
}

const char* KindOf(fs::file_type type) {
    switch (type) {
        case fs::file_type::fifo:
            return "a FIFO";
        case fs::file_type::socket:
            return "a socket";
        case fs::file_type::block:
        case fs::file_type::character:
            return "a device";
        default:
            return "not a regular file";
    }
}

bool Gatherer::Run() {
    for (const std::string& operand : request.paths) AddOperand(operand);
    if (!failed && entries.empty()) Problem("nothing to archive");
    if (failed) entries.clear();
    return !failed;
}

void Gatherer::Problem(const std::string& text) {
    std::fprintf(stderr, "qpak: %s\n", text.c_str());
    failed = true;
}

void Gatherer::Note(const std::string& text) const {
    if (!request.quiet) std::fprintf(stderr, "qpak: %s\n", text.c_str());
}

bool Gatherer::IsArchive(const fs::path& path) const {
    std::error_code error;
    return fs::exists(request.archive, error) && fs::equivalent(path, request.archive, error);
}

// A file is stored under its base name; a folder under its real name, whatever the operand
// looked like.
void Gatherer::AddOperand(const std::string& operand) {
    std::error_code error;
    fs::file_status status = fs::status(operand, error);
    if (error) return Problem("cannot add " + operand + ": " + error.message());
    if (fs::is_directory(status)) {
        fs::path root = fs::canonical(operand, error);
        if (error) return Problem("cannot add " + operand + ": " + error.message());
        size_t nameStart = root.string().rfind('/') + 1;
        return AddFolder(root, root, operand, nameStart);
    }
    if (!fs::is_regular_file(status)) {
        return Problem("cannot add " + operand + ": it is " + KindOf(status.type()));
    }
    if (IsArchive(operand)) return Problem("cannot add " + operand + ": it is the archive itself");
    size_t slash = operand.rfind('/');
    AddFile(operand, operand, slash == std::string::npos ? 0 : slash + 1);
}

void Gatherer::AddFolder(const fs::path& root, const fs::path& folder, const std::string& shown,
                         size_t nameStart) {
    std::vector<fs::directory_entry> items;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        items.push_back(*it);
    }
    if (error) return Problem("cannot read the folder " + shown + ": " + error.message());
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });
    for (const auto& item : items) {
        if (!item.path().filename().string().starts_with(".")) {
            AddFolderItem(root, item, Shown(shown, item.path().filename()), nameStart);
        }
    }
}

void Gatherer::AddFolderItem(const fs::path& root, const fs::directory_entry& item,
                             const std::string& shown, size_t nameStart) {
    std::error_code error;
    fs::file_status status = item.symlink_status(error);
    if (error) return Problem("cannot add " + shown + ": " + error.message());
    switch (status.type()) {
        case fs::file_type::directory:
            return AddFolder(root, item.path(), shown, nameStart);
        case fs::file_type::regular:
            if (!IsArchive(item.path())) AddFile(item.path().string(), shown, nameStart);
            return;
        case fs::file_type::symlink:
            return AddLink(root, item.path(), shown, nameStart);
        default:
            Note("skipped " + shown + ": it is " + KindOf(status.type()));
    }
}

// Only a link that stays inside the archived folder and ends at a regular file is followed: a
// link to a folder could loop, and one leading out would archive files nobody chose.
void Gatherer::AddLink(const fs::path& root, const fs::path& link, const std::string& shown,
                       size_t nameStart) {
    std::error_code error;
    fs::path target = fs::canonical(link, error);
    if (error) return Note("skipped " + shown + ": a link to nothing");
    if (!Inside(root, target))
        return Note("skipped " + shown + ": a link that leads out of " + root.filename().string());
    if (!fs::is_regular_file(target, error)) {
        return Note("skipped " + shown + ": a link to " +
                    (fs::is_directory(target, error) ? "a folder" : "something else than a file"));
    }
    if (IsArchive(target)) return;
    Note("following the link " + shown + " to " + fs::read_symlink(link, error).string());
    AddFile(link.string(), shown, nameStart);
}

// The name goes in as it is: a "\" in it would come back as a folder.
void Gatherer::AddFile(const std::string& path, const std::string& shown, size_t nameStart) {
    std::string relative = path.substr(nameStart);
    if (relative.find('\\') != std::string::npos) {
        return Problem("cannot store " + shown +
                       ": a \"\\\" in a name would come back as a folder separator");
    }
    int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0) return Problem("cannot read " + shown + ": " + Reason(errno));
    ::close(handle);
    auto entry = std::make_unique<FileEntry>();
    std::string error;
    if (!MakeFileEntry(path, static_cast<int32_t>(nameStart), *entry, error)) return Problem(error);
    std::string stored = StoredNameFrom(relative);
    auto [earlier, added] = shownByStoredName.emplace(stored, shown);
    if (!added) {
        return Problem(earlier->second + " and " + shown + " would both be stored as " + stored);
    }
    entries.push_back(std::move(entry));
}

}  // namespace

bool GatherMembers(const GatherRequest& request, Entries& entries) {
    return Gatherer(request, entries).Run();
}

}  // namespace quillpak
