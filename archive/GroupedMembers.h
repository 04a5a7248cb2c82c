// Groups of small members coded ahead of their turn by the writer (GroupedMembers.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "archive/MemberList.h"
#include "codec/MemberCoding.h"
#include "codec/MemberStream.h"
#include "platform/core/Files.h"

namespace quillpak {

// The library's helper jobs for a group's stream at `effort`, with `pieces` threads in the job. The
// strongest level makes one section of a group, so its helper job would only read the whole
// group ahead and code it in one go, deaf to a stop: it is coded on its thread alone, piece by
// piece, whether ahead or in its turn, so that the bytes are the same either way. The lower
// levels' sections spread over the job's threads.
int GroupWorkers(CodingEffort effort, int pieces);

// A member that goes in a group when another follows it: small, not empty, not copied, and
// planned for the general compressor.
bool Groupable(const ArchiveMember& node);

// A group's stream, or a photo, coded whole: its frame and its members' CRCs, or that it would
// not be smaller than the members.
struct CodedGroup {
    CoderStatus status = CoderStatus::Ok;
    bool paysNot = false;
    std::vector<uint8_t> frame;
    std::vector<uint32_t> crcs;
};

// Groups and photos (members in the JPEG coding) coded ahead of their turn on helper threads, one
// more at a time than the job has threads, each into memory, and written in their turn: each is
// coded on one thread, and the members between them cost the job's thread little, so one at a
// time would leave the other processors idle. The one more keeps a thread busy while the job's
// thread waits for a long one and a short one after it is already done.
class CodingAhead {
public:
    // The general compressor works at `level`; no member may be the file `output`. Setting
    // `jobStop` stops the coding.
    CodingAhead(int threads, int level, const std::optional<files::FileIdentity>& output,
                const std::atomic<bool>& jobStop);
    ~CodingAhead();
    CodingAhead(const CodingAhead&) = delete;
    CodingAhead& operator=(const CodingAhead&) = delete;

    // True for the members coded ahead: a group's first one, or a photo.
    static bool CodedAhead(const ArchiveMember& node);
    // Keeps up to `threads` + 1 groups and photos from `from` on in coding or waiting.
    void StartFrom(ArchiveMember* from);
    // The group `first` begins, or the photo it is, coded ahead; none when it is not being coded,
    // or the job stops meanwhile. While it waits, `progress` is told the bytes done so far: a
    // group's read into its coding, or the share of a photo's blocks coded.
    std::optional<CodedGroup> Take(ArchiveMember* first,
                                   const std::function<void(int64_t read)>& progress);

private:
    const int threads;
    const int level;
    const std::optional<files::FileIdentity> output;
    const std::atomic<bool>& jobStop;
    std::atomic<bool> stop{false};
    // The next member to look at for a group to start; none once the list is looked through.
    ArchiveMember* looked = nullptr;
    bool started = false;
    struct Running {
        ArchiveMember* first;
        std::unique_ptr<std::atomic<int64_t>> read;  // of its bytes, done by its helper
        std::future<CodedGroup> coding;
    };
    std::vector<Running> running;
};

}  // namespace quillpak
