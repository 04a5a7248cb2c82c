// One member of a job: a plain file on disk that can be compressed, or a member inside an archive
// that can be extracted. Compressing or extracting changes the record in place, so one record
// follows a file through a job.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace quillpak {

// Where a member kept by an update lies in the archive it comes from: its data are copied as
// they are stored there, never decoded.
struct StoredCopy {
    std::string archivePath;
    int64_t dataOffset = 0;   // in the source archive, where its keyed XOR's keystream starts
    int64_t fileOffset = 0;   // of the data in the source file
    int64_t storedBytes = 0;  // as stored: coded or not, sealed when the archive is
};

// Where a member of a group lies. A group's members follow one another in the catalog; the first
// holds the data, one general-coded stream of all their bytes in catalog order, and the others
// hold none of their own.
struct GroupPlace {
    int64_t dataOffset = 0;                  // of the group's data: its first member's
    int64_t packedSize = 0;                  // of the group's data, its coding byte included
    std::array<uint8_t, 24> streamHeader{};  // of the group's data in a sealed archive
    int64_t offset = 0;                      // of this member's bytes in the group's stream
    int64_t groupBytes = 0;                  // of all the group's members together
    bool first = false;                      // this member holds the group's data
};

struct MemberRecord {
    std::string displayName;
    int64_t fileSize = 0;
    int64_t packedSize = 0;  // 0 none yet; -1 stored uncoded
    int64_t dataOffset = 0;
    uint32_t crc = 0;
    int32_t nameStart = 0;  // where the relative name begins in `path`
    std::string path;       // full path on disk, or the stored name of a member
    bool failed = false;    // a report of the job was about this member
    // In a sealed archive: the header of the stream that seals the member's data.
    std::array<uint8_t, 24> streamHeader{};
    // Set for a member an update keeps: its sizes, CRC and stream header are the source's.
    std::optional<StoredCopy> copy;
    // Set for a member of a group, as loaded or as written.
    std::optional<GroupPlace> group;
    // A member whose bytes lie in a group's data held by an earlier member.
    bool HoldsNoData() const { return group && !group->first; }
};

// Largest member the 32-bit sizes of the format can hold.
inline constexpr int64_t kMaxMemberSize = 0x7FFFFFFF;

// Makes the record of a plain file: `path` on disk, its relative name starting at `nameStart`.
// Returns false with a message naming the file when it is not a readable regular file or is
// 2 GiB or larger.
[[nodiscard]] bool MakeMemberRecord(const std::string& path, int32_t nameStart,
                                    MemberRecord& record, std::string& error);

}  // namespace quillpak
