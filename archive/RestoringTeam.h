// Helper threads that restore an extraction's members ahead of the job's thread. Each helper
// takes the next member in list order (with the members of its group after it) and restores it
// whole through its own handle on the archive, so members decode side by side; the restored bytes
// wait in a queue per member until the job's thread takes them, in member order, to write them,
// or, for the small members just ahead of it, in files without names that a thread of the team
// makes for it. The job's thread keeps every step that a user or a test can see: the output
// files' names, the questions, the observer's events, the checks and the reports. Memory stays
// bounded: helpers wait while the queued bytes pass a cap, except for the member the job's thread
// waits on, so it never waits in vain.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/MemberRestorer.h"
#include "platform/core/WorkTeam.h"

namespace quillpak {

// A member's end as the helper that restored it saw it.
struct RestoredMember {
    bool restored = false;  // every byte went out and the data ended where it should
    std::optional<RestoreFailure> failure;
    uint32_t crc = 0;
};

class RestoringTeam {
public:
    // Bytes queued for the job's thread, for all members together, before helpers wait.
    static constexpr int64_t kQueuedBytesCap = int64_t{32} << 20;
    // Fewer bytes than this are queued in a copy of their own size, not in the buffer they came in.
    static constexpr int64_t kCopiedBelow = int64_t{64} << 10;

    // Starts `threads` helpers (at least 1) over `entries`, read from the archive at
    // `archivePath` with `header`. An audio member's frames are spread over a team of `threads`
    // as well while no other helper uses it.
    RestoringTeam(const ArchiveHeader& header, const std::string& archivePath,
                  std::vector<const MemberRecord*> entries, int threads);
    // Stops the helpers and waits for them.
    ~RestoringTeam();
    RestoringTeam(const RestoringTeam&) = delete;
    RestoringTeam& operator=(const RestoringTeam&) = delete;

    enum class Taken { Bytes, Ended, Cancelled };
    // The job's thread: the next bytes of member `index`, the first `count` of `bytes` (Bytes),
    // or its end (Ended, then Result tells how it went). Waits while the helper is busy,
    // looking at `cancel` every few milliseconds: Cancelled once it is set. Members are taken
    // in order.
    Taken Take(size_t index, std::vector<uint8_t>& bytes, int64_t& count,
               const CancelToken& cancel);
    // Lends a taken buffer back for more bytes.
    void GiveBack(std::vector<uint8_t>&& bytes);
    const RestoredMember& Result(size_t index) const { return slots[index].result; }
    // The job no longer wants member `index` (it keeps the file there): its bytes go.
    void Drop(size_t index);

    // Members of fewer bytes than this may have their files made ahead (MakeFilesIn), at most
    // kMadeAheadMembers members from the one the job's thread is at.
    static constexpr int64_t kMadeAheadBelow = int64_t{1} << 20;
    static constexpr size_t kMadeAheadMembers = 64;
    // From now on a thread of the team makes the files of the small members the job's thread
    // comes to next, restored whole, without names in `folder`: the job's thread then only names
    // them, and making many small files takes two processors instead of one. Not under a test's
    // armed faults, whose Nth transfer must be the same every run.
    void MakeFilesIn(int folder);
    // The job's thread: the file made for member `index`, once the team is done with it, for
    // the caller to name or copy and close; kClosed when its bytes are queued instead, or
    // `cancel` is set meanwhile. No file is made for it afterwards.
    int TakeMadeFile(size_t index, const CancelToken& cancel);

private:
    struct Queued {
        std::vector<uint8_t> bytes;
        int64_t count = 0;  // of them restored
    };
    struct Slot {
        const MemberRecord* entry = nullptr;
        std::deque<Queued> queued;
        bool ended = false;
        bool dropped = false;
        RestoredMember result;
        bool making = false;      // its file is being made
        bool madeOrLeft = false;  // its file was made, or it is left to the job's thread
        int madeFile = files::kClosed;
    };
    class QueueTaker;
    class SharedFrames;

    void Serve(files::SeamSet* seams);
    size_t GroupRunEnd(size_t first) const;
    void RestoreOne(MemberRestorer& restorer, size_t index);
    [[nodiscard]] bool Queue(size_t index, std::vector<uint8_t>& bytes, int64_t count);
    [[nodiscard]] bool Enqueue(size_t index, std::vector<uint8_t>&& bytes, int64_t count);
    void Stop();
    void MoveTo(size_t index);
    void MakeFiles();
    static bool Makeable(const Slot& slot);
    [[nodiscard]] bool NextToMake(size_t& index);
    void MakeFile(std::unique_lock<std::mutex>& hold, size_t index);

    const ArchiveHeader& header;
    const std::string archivePath;
    std::vector<Slot> slots;
    std::unique_ptr<WorkTeam> frameTeam;  // for audio frames; null when there can be none
    std::mutex frameTeamBusy;
    std::mutex lock;
    std::condition_variable queuedMore;       // a member got bytes or ended
    std::condition_variable roomMade;         // bytes were taken, the job moved on, or it stops
    std::condition_variable makeMore;         // a member ended, the job moved on, or it stops
    size_t nextToTake = 0;                    // the next member a helper takes
    size_t waitedOn = 0;                      // the member the job's thread takes bytes of
    int64_t queuedBytes = 0;                  // the sizes of the queued buffers
    std::vector<std::vector<uint8_t>> spare;  // buffers given back
    std::atomic<bool> stopping{false};
    std::atomic<int> restoring{0};  // helpers restoring a member now, not waiting for room
    std::vector<std::thread> helpers;
    const bool makingAllowed;
    int makeFolder = files::kClosed;
    std::thread maker;
};

}  // namespace quillpak
