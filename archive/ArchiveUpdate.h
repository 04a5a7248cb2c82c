// Updating an existing archive. Its loaded members are kept as copies of their stored data, new
// files replace the members of their stored names or follow them, and members are deleted by
// name; the writer, told to keep the archive's format, then writes the archive again whole under
// a temporary name and puts it in place only when complete.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "archive/ArchiveHeader.h"
#include "archive/MemberRecord.h"

namespace quillpak {

// Why the loaded archive cannot be written again, naming it; empty when it can.
std::string UpdateRefusal(const ArchiveHeader& header);

// Makes every entry loaded from `header`'s archive a copy of its stored data.
void KeepAsCopies(const ArchiveHeader& header, std::vector<std::unique_ptr<MemberRecord>>& entries);

// The name a member is stored under: a kept one's as it was loaded, byte for byte.
std::string StoredNameOf(const MemberRecord& member);

// Where kept members lie in a group the update does not keep whole, in list order: a member of
// it goes or is replaced, or its members no longer follow one another. Their bytes share one
// stream with those others, so they cannot be copied; they are extracted and coded again.
std::vector<size_t> MembersOfBrokenGroups(const std::vector<MemberRecord*>& entries);

// A kept member that was extracted to its `path` (below nameStart) becomes a file to code.
void CodeAgainFromFile(MemberRecord& member);

// The folder beside an archive that kept members of broken groups are extracted to, made when
// first asked for and removed with what was noted in it when this goes.
class RecodingFolder {
public:
    explicit RecodingFolder(const std::string& archivePath) : archivePath(archivePath) {}
    ~RecodingFolder();
    RecodingFolder(const RecodingFolder&) = delete;
    RecodingFolder& operator=(const RecodingFolder&) = delete;

    // "" when it cannot be made.
    const std::string& Path();
    // A file extracted below the folder, and the folders leading to it.
    void Note(const std::string& file);

private:
    std::string archivePath;
    std::string path;
    std::vector<std::string> extracted;
    std::vector<std::string> folders;
};

// Each of `added` takes the place of the kept member with its stored name; the others follow,
// in their order.
void MergeMembers(std::vector<std::unique_ptr<MemberRecord>>& kept,
                  std::vector<std::unique_ptr<MemberRecord>> added);

}  // namespace quillpak
