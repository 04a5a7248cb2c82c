// Planning an update over a loaded catalog; the writer copies the kept members' data.
#include "archive/ArchiveUpdate.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "archive/CatalogLayout.h"
#include "archive/SealedArchive.h"
#include "archive/StoredNames.h"
#include "platform/core/Files.h"

namespace quillpak {

// The checks run in order (split, self-extracting, then version 11 with a key), and the first that
// applies gives the message; a split self-extracting archive gets the split refusal.
std::string UpdateRefusal(const ArchiveHeader& header) {
    if (header.flags & FlagSplit) {
        return header.displayName + " is split into pieces; update a whole archive";
    }
    if (header.archiveStart > 0) {
        return header.displayName +
               " is a self-extracting program; update the archive it was made from";
    }
    // Version 12, which the update writes for it, has no keyed XOR to keep.
    if (header.Encrypted() && header.HasCodingBytes()) {
        return header.displayName +
               " is an extended archive of version 11 with a key; create it again with qpak a -x";
    }
    return {};
}

void KeepAsCopies(const ArchiveHeader& header,
                  std::vector<std::unique_ptr<MemberRecord>>& entries) {
    for (auto& entry : entries) {
        // The file offset adds the archive's start to the data offset, so a self-extracting source
        // reads past its program; the stored byte count depends on whether the archive is sealed.
        entry->copy =
            StoredCopy{header.path, entry->dataOffset, header.archiveStart + entry->dataOffset,
                       StoredMemberBytes(*entry, header.sealed)};
    }
}

std::string StoredNameOf(const MemberRecord& member) {
    // An added member's stored name is built from its path past nameStart.
    if (member.copy) return member.path;
    return StoredNameFrom(std::string_view(member.path).substr(member.nameStart));
}

namespace {

// The run of kept members of one group from `first`, and whether it is the whole group in order.
size_t GroupRunEnd(const std::vector<MemberRecord*>& entries, size_t first, bool& whole) {
    // The caller guarantees that entries[first] has a group; a run lasts while members are copies
    // whose group has the same data offset.
    const GroupPlace& place = *entries[first]->group;
    int64_t next = 0;  // where the next member of a whole group starts in its stream
    whole = true;
    size_t end = first;
    for (; end < entries.size(); ++end) {
        const MemberRecord& member = *entries[end];
        if (!member.copy || !member.group || member.group->dataOffset != place.dataOffset) break;
        whole = whole && member.group->offset == next;
        next = member.group->offset + member.fileSize;
    }
    // Example: kept members at offsets 0 (size 10) and 10 (size 5) with groupBytes 15 give next
    // 15, so the group is whole; without the second, next is 10 and the group is broken.
    whole = whole && next == place.groupBytes;
    return end;
}

}  // namespace

std::vector<size_t> MembersOfBrokenGroups(const std::vector<MemberRecord*>& entries) {
    std::vector<size_t> broken;
    for (size_t first = 0; first < entries.size();) {
        if (!entries[first]->copy || !entries[first]->group) {
            ++first;
            continue;
        }
        bool whole = true;
        const size_t end = GroupRunEnd(entries, first, whole);
        // Every index of a run that is not whole is listed; a whole run adds none.
        for (size_t i = first; i < end && !whole; ++i) broken.push_back(i);
        first = end;
    }
    return broken;
}

void CodeAgainFromFile(MemberRecord& member) {
    // With no copy and no group, the writer codes the member from its file, and every stored-data
    // field starts again from zero.
    member.copy.reset();
    member.group.reset();
    member.packedSize = 0;
    member.dataOffset = 0;
    member.streamHeader = {};
}

RecodingFolder::~RecodingFolder() {
    for (const std::string& file : extracted) files::RemoveFile(file);
    // Deepest first, so that each is empty when its turn comes.
    std::sort(folders.begin(), folders.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& folder : folders) files::RemoveFolder(folder);
    // The folder itself goes last, and only if Path() ever made it.
    if (!path.empty()) files::RemoveFolder(path);
}

const std::string& RecodingFolder::Path() {
    // When making fails, path stays empty, so a later call tries again.
    if (path.empty()) path = files::MakeTempFolder(files::FolderOf(archivePath));
    return path;
}

void RecodingFolder::Note(const std::string& file) {
    extracted.push_back(file);
    // The walk stops above the folder itself, so only folders below it are noted, each once; the
    // file must lie below Path().
    for (std::string folder = files::FolderOf(file); folder.size() > path.size();
         folder = files::FolderOf(folder)) {
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(folder);
        }
    }
}

void MergeMembers(std::vector<std::unique_ptr<MemberRecord>>& kept,
                  std::vector<std::unique_ptr<MemberRecord>> added) {
    std::unordered_map<std::string, size_t> places;
    // With duplicate kept names, emplace keeps the first index. Added members never enter the map,
    // so two added members with a new name are both appended, while two matching a kept name
    // replace the same slot in turn.
    for (size_t i = 0; i < kept.size(); ++i) places.emplace(StoredNameOf(*kept[i]), i);
    for (auto& member : added) {
        const auto place = places.find(StoredNameOf(*member));
        if (place != places.end()) {
            kept[place->second] = std::move(member);
        } else {
            kept.push_back(std::move(member));
        }
    }
}

}  // namespace quillpak
