// Groups of small members coded ahead of their turn by the writer (GroupedMembers.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <optional>
#include <utility>
#include <vector>

#include "archive/MemberList.h"
#include "codec/MemberStream.h"
#include "platform/core/Files.h"

namespace quillpak {

// A group's stream coded whole: its frame and its members' CRCs, or that it would not be
// smaller than the members.
struct CodedGroup {
    CoderStatus status = CoderStatus::Ok;
    bool paysNot = false;
    std::vector<uint8_t> frame;
    std::vector<uint32_t> crcs;
};

// Groups whose members' bytes were all kept are coded ahead on helper threads, as many at a
// time as the job has threads, and written in their turn: the members between them cost the
// job's thread little, so one group at a time would leave the other processors idle.
class GroupPrecoding {
public:
    // Groups are coded at `level`; no member may be the file `output`.
    GroupPrecoding(int threads, int level, const std::optional<files::FileIdentity>& output);
    ~GroupPrecoding();
    GroupPrecoding(const GroupPrecoding&) = delete;
    GroupPrecoding& operator=(const GroupPrecoding&) = delete;

    // Keeps up to `threads` groups from `from` on in coding.
    void StartFrom(ArchiveMember* from);
    // The group `first` begins, coded ahead; none when it is not being coded.
    std::optional<CodedGroup> Take(ArchiveMember* first);

private:
    const int threads;
    const int level;
    const std::optional<files::FileIdentity> output;
    std::atomic<bool> stop{false};
    // The next member to look at for a group to start; none once the list is looked through.
    ArchiveMember* looked = nullptr;
    bool started = false;
    std::vector<std::pair<ArchiveMember*, std::future<CodedGroup>>> running;
};

}  // namespace quillpak
