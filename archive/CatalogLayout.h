// The layout a catalog states, checked before anything is read past it: the members' data lies
// in catalog order without gaps or overlaps, from the catalog's end to the archive's end. A
// catalog that breaks it is damaged or crafted (many descriptors naming one huge member would
// make a small archive list and extract terabytes), so it is refused as a whole.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "archive/MemberRecord.h"

namespace quillpak {

// Bytes of a member's data in the archive: its coded size, or its size when it is stored; none
// for a member whose bytes an earlier member of its group holds.
int64_t MemberDataBytes(const MemberRecord& member);

// Bytes of a member's data as stored: sealed, in a sealed archive.
int64_t StoredMemberBytes(const MemberRecord& member, bool sealed);

// Gives each member of a compact catalog, which states no offsets, the one the layout gives it:
// its data follow the data before it, from `dataStart` on; a member with packedSize 0 holds
// none. False when the sizes add up past any archive.
[[nodiscard]] bool PlaceData(std::vector<std::unique_ptr<MemberRecord>>& members, int64_t dataStart,
                             bool sealed);

// Gives every member of a group its place (MemberRecord::group): a member with packedSize 0
// belongs to the group of the coded member before it, whose data hold the bytes of both. False
// when such a member follows no coded member, or a group's sizes add up past any archive.
[[nodiscard]] bool PlaceGroups(std::vector<std::unique_ptr<MemberRecord>>& members);

// Where the version-10 or -11 catalog of `members`, as loaded (each path its stored name),
// ends: the header and every descriptor.
int64_t CatalogEnd(const std::vector<std::unique_ptr<MemberRecord>>& members);

// Where the last member's data ends when the layout holds: the archive's length; -1 when the
// sizes cannot add up to any archive.
int64_t DataEnd(const std::vector<std::unique_ptr<MemberRecord>>& members, int64_t catalogEnd,
                bool sealed = false);

// True when the first member's data starts at `catalogEnd`, each later one where the one before
// it ends, and the last ends at `archiveEnd`; with `archiveEnd` < 0 (a split set before it is
// joined) the last may end anywhere past the catalog.
// In a sealed archive each member's data takes its sealed size.
bool LayoutHolds(const std::vector<std::unique_ptr<MemberRecord>>& members, int64_t catalogEnd,
                 int64_t archiveEnd, bool sealed = false);

}  // namespace quillpak
