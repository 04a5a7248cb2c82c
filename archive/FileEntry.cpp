// Making entries for plain files.
#include "archive/FileEntry.h"

#include <sys/stat.h>

#include "platform/core/Files.h"

bool MakeFileEntry(const std::string& path, int32_t nameStart, FileEntry& entry,
                   std::string& error) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "The file " + path + " cannot be read or is not a regular file.";
        return false;
    }
    if (info.st_size > kMaxMemberSize) {
        error = "The file " + path + " is 2 GiB or larger.\nSuch files cannot be archived.";
        return false;
    }
    entry = FileEntry{};
    entry.path = path;
    entry.nameStart = nameStart;
    entry.displayName = files::BaseName(path);
    entry.fileSize = static_cast<int32_t>(info.st_size);
    return true;
}
