// Making entries for plain files.
#include "archive/FileEntry.h"

#include "platform/core/Files.h"

namespace quillpak {

// Fills `entry` only after both checks pass, so on failure `entry` keeps its old contents and
// `error` names the path.
bool MakeFileEntry(const std::string& path, int32_t nameStart, FileEntry& entry,
                   std::string& error) {
    int64_t size = 0;
    if (!files::RegularFileSize(path, size)) {
        error = "The file " + path + " cannot be read or is not a regular file.";
        return false;
    }
    if (size > kMaxMemberSize) {
        error = "The file " + path + " is 2 GiB or larger.\nSuch files cannot be archived.";
        return false;
    }
    // Resetting first clears every field not set below, so nothing from an earlier use of `entry`
    // carries over.
    entry = FileEntry{};
    entry.path = path;
    entry.nameStart = nameStart;
    entry.displayName = files::BaseName(path);
    entry.fileSize = static_cast<int32_t>(size);
    return true;
}

}  // namespace quillpak
