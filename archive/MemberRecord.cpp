// Making records for plain files.
#include "archive/MemberRecord.h"

#include "platform/core/Files.h"

namespace quillpak {

// The record is filled only on success. On failure it is left as it was, and the error is set.
bool MakeMemberRecord(const std::string& path, int32_t nameStart, MemberRecord& record,
                      std::string& error) {
    int64_t size = 0;
    if (!files::RegularFileSize(path, size)) {
        error = "The file " + path + " cannot be read or is not a regular file.";
        return false;
    }
    // A size of 0x7FFFFFFF bytes passes this check, while 2^31 bytes is refused.
    if (size > kMaxMemberSize) {
        error =
            "The file " + path + " is 2 GiB or larger.\nOnly the extended format can archive it.";
        return false;
    }
    // Resets every field, so packedSize, copy, group and failed left over from an earlier use
    // cannot carry over.
    record = MemberRecord{};
    record.path = path;
    record.nameStart = nameStart;
    record.displayName = files::BaseName(path);
    record.fileSize = size;
    return true;
}

}  // namespace quillpak
