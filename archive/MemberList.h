// The members a job works on, in job order, and the files a job must never overwrite.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/MemberCoding.h"
#include "platform/core/Files.h"

namespace quillpak {

struct MemberRecord;

struct ArchiveMember {
    ArchiveMember* next = nullptr;
    ArchiveMember* prev = nullptr;
    MemberRecord* entry = nullptr;  // not owned
    CodingPlan plan;                // how the writer codes it in the extended format
    // A group's first member codes `groupMembers` members, itself included, of `groupBytes` bytes
    // in all; each of the others is `grouped` and holds no data of its own.
    int groupMembers = 0;
    int64_t groupBytes = 0;
    bool grouped = false;
    // A small member read whole when its coding was chosen: its group codes these bytes instead
    // of opening the file again.
    std::vector<uint8_t> keptBytes;
    // Bytes of its packed field in a compact catalog, fixed when the catalog is first written
    // (before coding) so that the final one has the same size.
    int packedFieldWidth = 0;
};

// The most members an archive can hold: the catalog counts them in a signed 16-bit field.
inline constexpr int kMaxMembers = 32767;

class MemberList {
public:
    MemberList() = default;
    ~MemberList() { Clear(); }
    MemberList(const MemberList&) = delete;
    MemberList& operator=(const MemberList&) = delete;

    // New node at the head: the list runs in the reverse order of the calls, and jobs follow it
    // from the head.
    ArchiveMember* Add(MemberRecord* entry);
    void Clear();
    ArchiveMember* Head() const { return head; }

private:
    ArchiveMember* head = nullptr;
};

// Files known by identity, so that another name for one of them is caught too.
class GuardedFiles {
public:
    void Clear() {
        paths.clear();
        identities.clear();
    }
    // Nothing is added for a path or handle whose identity cannot be had. A path is looked at
    // only once an output that exists is checked: most outputs are new, and a job of many small
    // files would spend a tenth of its time looking at its sources.
    void Add(const std::string& path) { paths.push_back(path); }
    void Add(int file);
    bool Guards(const std::string& path) const;
    bool Guards(const files::FileIdentity& identity) const;

private:
    void LookAtPaths() const;

    mutable std::vector<std::string> paths;  // not looked at yet
    mutable std::vector<files::FileIdentity> identities;
};

}  // namespace quillpak
