// Walking an extraction's destination by directory descriptors.
#include "platform/core/OutputFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/FilesDetail.h"

namespace quillpak {

namespace files {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The parts of `relative` between "/"; empty parts are skipped.
std::vector<std::string> PartsOf(std::string_view relative) {
    std::vector<std::string> parts;
    while (!relative.empty()) {
        const size_t slash = relative.find('/');
        const std::string_view part = relative.substr(0, slash);
        if (!part.empty()) parts.emplace_back(part);
        if (slash == std::string_view::npos) break;
        relative.remove_prefix(slash + 1);
    }
    return parts;
}

}  // namespace

OutputFolder::OutputFolder(const std::string& root) : root(root) {
    if (MakeFolders(root)) {
        detail::BeforeCall();
        rootHandle = ::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        detail::NoteOutcome(rootHandle >= 0, root);
    }
    struct stat info;
    if (rootHandle >= 0 && ::fstat(rootHandle, &info) == 0) {
        rootSystem = static_cast<uint64_t>(info.st_dev);
    }
    if (rootHandle < 0) rootFailure = LastSystemFailure();
}

OutputFolder::~OutputFolder() {
    CloseFolder();
    if (rootHandle >= 0) ::close(rootHandle);
}

// Whether an unnamed file can be named later is learned once, from the first: a file system
// without them, or a system without /proc to name them through, leaves the named temporary files.
int OutputFolder::CreateUnnamed(unsigned mode) {
    detail::BeforeCall();
    if (unnamedWork == Unnamed::No || folderHandle < 0) return kClosed;
    const int handle = CreateUnnamedIn(folderHandle, mode);
    if (unnamedWork == Unnamed::Unknown) {
        const std::string self = "/proc/self/fd/" + std::to_string(handle);
        unnamedWork = handle >= 0 && ::faccessat(AT_FDCWD, self.c_str(), F_OK, 0) == 0
                          ? Unnamed::Yes
                          : Unnamed::No;
    }
    if (unnamedWork == Unnamed::Yes && handle >= 0) return handle;
    if (handle >= 0) ::close(handle);
    return kClosed;
}

void OutputFolder::CloseFolder() {
    if (folderHandle >= 0 && folderHandle != rootHandle) ::close(folderHandle);
    folderHandle = kClosed;
    freeLeft = -1;
}

bool OutputFolder::FreeBytesFor(int64_t needed, int64_t& bytes) {
    if (freeLeft < needed && !FreeBytesIn(folderHandle, freeLeft)) {
        freeLeft = -1;
        return false;
    }
    bytes = freeLeft;
    if (needed <= freeLeft) freeLeft -= needed;
    return true;
}

// Opens the folder `name` below `parent`, making it first when `make` and it is missing; sets
// `made` when it did. kClosed with `outcome` set when it cannot.
int OutputFolder::OpenPart(int parent, const std::string& name, bool make, bool& made,
                           Outcome& outcome) {
    made = false;
    int handle = ::openat(parent, name.c_str(), kFolderFlags);
    if (handle < 0 && errno == ENOENT && make) {
        made = ::mkdirat(parent, name.c_str(), 0777) == 0;
        if (made || errno == EEXIST) handle = ::openat(parent, name.c_str(), kFolderFlags);
    }
    if (handle < 0) {
        const int error = errno;  // the open's reason, kept for the report
        struct stat info;
        const bool link = ::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISLNK(info.st_mode);
        outcome = link ? Outcome::ThroughLink : Outcome::Failed;
        errno = error;
    }
    return handle;
}

OutputFolder::Outcome OutputFolder::OpenFolderOf(std::string_view relative, std::string& leaf) {
    detail::BeforeCall();
    return Walk(relative, true, leaf);
}

OutputFolder::Outcome OutputFolder::Walk(std::string_view relative, bool make, std::string& leaf) {
    std::vector<std::string> parts = PartsOf(relative);
    leaf = parts.empty() ? std::string() : parts.back();
    if (!parts.empty()) parts.pop_back();
    // Members of one folder follow one another: the folder the last walk opened, whose handle
    // is still the folder it opened then, holds this one too.
    if (folderHandle != kClosed && parts == openParts) {
        detail::NoteOutcome(true, root);
        return Outcome::Opened;
    }
    CloseFolder();
    Outcome outcome = IsOpen() ? Outcome::Opened : Outcome::Failed;
    int folder = rootHandle;
    std::string walked;
    for (size_t i = 0; i < parts.size() && outcome == Outcome::Opened; ++i) {
        walked += (walked.empty() ? "" : "/") + parts[i];
        bool made = false;
        const int next = OpenPart(folder, parts[i], make, made, outcome);
        if (made) madeFolders.push_back(walked);
        if (folder != rootHandle) ::close(folder);
        folder = next;
    }
    if (!IsOpen()) {
        errno = rootFailure.error;
        detail::NoteOutcome(false, rootFailure.path);
    } else {
        detail::NoteOutcome(outcome == Outcome::Opened, root + "/" + walked);
    }
    folderHandle = outcome == Outcome::Opened ? folder : kClosed;
    openParts = std::move(parts);
    struct stat info;
    folderOnRootSystem =
        folderHandle == rootHandle || (folderHandle >= 0 && ::fstat(folderHandle, &info) == 0 &&
                                       static_cast<uint64_t>(info.st_dev) == rootSystem);
    return outcome;
}

// Deepest first. A chain of made folders is climbed through "..", which is the real parent
// whatever links appear meanwhile, so removing it costs one step per folder; any other made
// folder is walked to again, links refused and nothing made.
void OutputFolder::RemoveMadeFolders() {
    const std::vector<std::string> made = std::move(madeFolders);
    madeFolders.clear();
    CloseFolder();
    int parent = kClosed;
    std::string parentPath;  // the folder `parent` holds, relative to the root
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder) {
        const size_t slash = folder->rfind('/');
        const std::string above = slash == std::string::npos ? "" : folder->substr(0, slash);
        const std::string leaf = folder->substr(slash == std::string::npos ? 0 : slash + 1);
        if (parent >= 0 && parentPath == *folder) {
            const int up = ::openat(parent, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(parent);
            parent = up;
        } else if (parent < 0 || parentPath != above) {
            if (parent >= 0) ::close(parent);
            std::string walkedLeaf;
            parent = Walk(*folder, false, walkedLeaf) == Outcome::Opened
                         ? ::fcntl(folderHandle, F_DUPFD_CLOEXEC, 0)
                         : kClosed;
            CloseFolder();
        }
        parentPath = above;
        if (parent >= 0) ::unlinkat(parent, leaf.c_str(), AT_REMOVEDIR);
    }
    if (parent >= 0) ::close(parent);
}

FolderEntry EntryIn(int folder, const std::string& name) {
    struct stat info;
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return {errno == ENOENT ? EntryKind::Missing : EntryKind::Other, std::nullopt};
    }
    const FileIdentity identity{static_cast<uint64_t>(info.st_dev),
                                static_cast<uint64_t>(info.st_ino)};
    if (S_ISLNK(info.st_mode)) return {EntryKind::Link, identity};
    if (S_ISDIR(info.st_mode)) return {EntryKind::Folder, identity};
    return {S_ISREG(info.st_mode) ? EntryKind::File : EntryKind::Other, identity};
}

int CreateUnnamedIn(int folder, unsigned mode) {
    const int handle = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    return handle < 0 ? kClosed : handle;
}

int CreateTemporaryIn(int folder, unsigned mode, const std::string& shownPath, std::string& name) {
    detail::BeforeCall();
    // O_EXCL never follows a link at the name, so the new file is always in `folder`.
    const int handle = detail::CreateFresh(folder, detail::FreshTemporaryName, mode, name);
    detail::NoteOutcome(handle >= 0, shownPath);
    return handle;
}

bool LinkIn(int folder, int file, const std::string& name, const std::string& shownPath) {
    detail::BeforeCall();
    // Linking the handle itself by its empty name needs a privilege; its entry in /proc, with
    // the link followed, names the same file without one.
    const std::string self = "/proc/self/fd/" + std::to_string(file);
    const bool linked =
        ::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    detail::NoteOutcome(linked, shownPath);
    return linked;
}

bool ReplaceIn(int folder, const std::string& from, const std::string& to,
               const std::string& shownPath) {
    detail::BeforeCall();
    const bool renamed = ::renameat(folder, from.c_str(), folder, to.c_str()) == 0;
    detail::NoteOutcome(renamed, shownPath);
    return renamed;
}

bool FreeBytesIn(int folder, int64_t& bytes) {
    struct statvfs info;
    if (::fstatvfs(folder, &info) != 0) return false;
    bytes = static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
    return true;
}

bool RemoveFileIn(int folder, const std::string& name) {
    detail::BeforeCall();
    return ::unlinkat(folder, name.c_str(), 0) == 0;
}

}  // namespace files

}  // namespace quillpak
