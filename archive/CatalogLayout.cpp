// Checking a loaded catalog against the archive's layout.
#include "archive/CatalogLayout.h"

#include "archive/ArchiveFormat.h"
#include "archive/SealedArchive.h"

namespace quillpak {

// A member whose bytes its group's first holds has no data, not even an empty sealed stream.
int64_t StoredMemberBytes(const MemberRecord& member, bool sealed) {
    return member.HoldsNoData() ? 0 : StoredDataBytes(MemberDataBytes(member), sealed);
}

int64_t MemberDataBytes(const MemberRecord& member) {
    if (member.HoldsNoData()) return 0;
    return member.packedSize > 0 ? member.packedSize : member.fileSize;
}

namespace {

// Gives members[first, end) the places of one group, whose data the first holds.
bool PlaceGroup(std::vector<std::unique_ptr<MemberRecord>>& members, size_t first, size_t end) {
    const MemberRecord& holder = *members[first];
    GroupPlace place{holder.dataOffset, holder.packedSize, holder.streamHeader, 0, 0, true};
    for (size_t i = first; i < end; ++i) {
        members[i]->group = place;
        members[i]->group->first = i == first;
        if (__builtin_add_overflow(place.offset, members[i]->fileSize, &place.offset)) return false;
    }
    for (size_t i = first; i < end; ++i) members[i]->group->groupBytes = place.offset;
    return true;
}

}  // namespace

bool PlaceData(std::vector<std::unique_ptr<MemberRecord>>& members, int64_t dataStart,
               bool sealed) {
    int64_t end = dataStart;
    for (const auto& member : members) {
        member->dataOffset = end;
        if (member->packedSize == 0) continue;
        const int64_t stored = StoredDataBytes(MemberDataBytes(*member), sealed);
        if (stored < 0 || __builtin_add_overflow(end, stored, &end)) return false;
    }
    return true;
}

bool PlaceGroups(std::vector<std::unique_ptr<MemberRecord>>& members) {
    for (size_t first = 0; first < members.size();) {
        size_t end = first + 1;
        while (end < members.size() && members[end]->packedSize == 0) ++end;
        const MemberRecord& holder = *members[first];
        if (holder.packedSize == 0) return false;  // no group to belong to
        if (end - first == 1) {
            if (holder.packedSize >= holder.fileSize) return false;
        } else if (holder.packedSize < 0 || !PlaceGroup(members, first, end) ||
                   holder.packedSize >= holder.group->groupBytes) {
            return false;  // a stored member holds no group; coded data is smaller
        }
        first = end;
    }
    return true;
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
        const int64_t stored = StoredMemberBytes(*member, sealed);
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
        const int64_t stored = StoredMemberBytes(*member, sealed);
        if (stored < 0 || __builtin_add_overflow(end, stored, &end)) return false;
    }
    return archiveEnd < 0 || end == archiveEnd;
}

}  // namespace quillpak
