// Checking a loaded catalog against the archive's layout.
#include "archive/CatalogLayout.h"

#include "archive/ArchiveFormat.h"
#include "archive/SealedArchive.h"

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

// -1 when the sizes add up past what an offset holds: no archive is that long.
int64_t DataEnd(const std::vector<std::unique_ptr<MemberRecord>>& members, int64_t catalogEnd,
                bool sealed) {
    int64_t end = catalogEnd;
    for (const auto& member : members) {
        const int64_t stored = StoredDataBytes(MemberDataBytes(*member), sealed);
        if (stored < 0 || __builtin_add_overflow(end, stored, &end)) return -1;
    }
    return end;
}

// Only ever compared and added with an overflow check: sizes and offsets come from the file.
bool LayoutHolds(const std::vector<std::unique_ptr<MemberRecord>>& members, int64_t catalogEnd,
                 int64_t archiveEnd, bool sealed) {
    int64_t end = catalogEnd;
    for (const auto& member : members) {
        if (member->dataOffset != end || member->fileSize < 0) return false;
        const int64_t stored = StoredDataBytes(MemberDataBytes(*member), sealed);
        if (stored < 0 || __builtin_add_overflow(end, stored, &end)) return false;
    }
    return archiveEnd < 0 || end == archiveEnd;
}

}  // namespace quillpak
