// Checking a loaded catalog against the archive's layout.
#include "archive/CatalogLayout.h"

#include "archive/ArchiveFormat.h"

namespace quillpak {

int64_t MemberDataBytes(const MemberRecord& member) {
    return member.packedSize > 0 ? member.packedSize : member.fileSize;
}

int64_t CatalogEnd(const std::vector<std::unique_ptr<MemberRecord>>& members) {
    int64_t end = kHeaderSize;
    for (const auto& member : members) {
        end += kDescriptorFixedSize + static_cast<int64_t>(member->path.size());
    }
    return end;
}

int64_t DataEnd(const std::vector<std::unique_ptr<MemberRecord>>& members) {
    int64_t end = CatalogEnd(members);
    for (const auto& member : members) end += MemberDataBytes(*member);
    return end;
}

// Sizes are loaded as non-negative 32-bit values, so `end` stays far below INT64_MAX; only the
// offsets come from the file unchecked, and they are compared, never added to.
bool LayoutHolds(const std::vector<std::unique_ptr<MemberRecord>>& members, int64_t catalogEnd,
                 int64_t archiveEnd) {
    int64_t end = catalogEnd;
    for (const auto& member : members) {
        if (member->dataOffset != end || member->fileSize < 0) return false;
        end += MemberDataBytes(*member);
    }
    return archiveEnd < 0 || end == archiveEnd;
}

}  // namespace quillpak
