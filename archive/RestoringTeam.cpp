#include "archive/RestoringTeam.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "platform/core/OutputFolder.h"

namespace quillpak {

// A helper's bytes go into the queue of the member it restores.
class RestoringTeam::QueueTaker final : public RestoredBytes {
public:
    QueueTaker(RestoringTeam& team, size_t index) : team(team), index(index) {}
    bool Take(const uint8_t* bytes, int64_t count) override {
        return team.Enqueue(index, std::vector<uint8_t>(bytes, bytes + count), count);
    }
    bool TakeBuffer(std::vector<uint8_t>& buffer, int64_t count) override {
        return team.Queue(index, buffer, count);
    }

private:
    RestoringTeam& team;
    size_t index;
};

// The frame team for a helper that restores alone, as at the end of a job or in one with a single
// large member: while others restore too, every processor is busy already and the team's
// helpers would only take turns with them. Decoding the frames on the helper's own thread gives
// the same bytes.
class RestoringTeam::SharedFrames final : public PieceRunner {
public:
    SharedFrames(WorkTeam& team, std::mutex& busy, const std::atomic<int>& restoring)
        : team(team), busy(busy), restoring(restoring) {}
    int Pieces() const override { return team.Size(); }
    void Run(const std::function<void(int piece)>& work) override {
        if (restoring.load(std::memory_order_relaxed) <= 1) {
            std::unique_lock hold(busy, std::try_to_lock);
            if (hold.owns_lock()) {
                team.Run(work);
                return;
            }
        }
        for (int piece = 0; piece < team.Size(); ++piece) work(piece);
    }

private:
    WorkTeam& team;
    std::mutex& busy;
    const std::atomic<int>& restoring;
};

RestoringTeam::RestoringTeam(const ArchiveHeader& header, const std::string& archivePath,
                             std::vector<const MemberRecord*> entries, int threads)
    : header(header),
      archivePath(archivePath),
      slots(entries.size()),
      makingAllowed(!files::SeamsArmedHere()) {
    for (size_t i = 0; i < entries.size(); ++i) slots[i].entry = entries[i];
    if (header.HasCodingBytes() && threads > 1) frameTeam = std::make_unique<WorkTeam>(threads);
    files::SeamSet* seams = files::CurrentSeams();
    // Under a test's armed faults one helper reads, so the Nth transfer is the same every run.
    const int count = files::SeamsArmedHere() ? 1 : std::max(threads, 1);
    for (int i = 0; i < count; ++i) {
        helpers.emplace_back([this, seams] { Serve(seams); });
    }
}

RestoringTeam::~RestoringTeam() {
    Stop();
    for (Slot& slot : slots) files::Close(slot.madeFile);
}

void RestoringTeam::Stop() {
    {
        std::lock_guard hold(lock);
        stopping = true;
    }
    roomMade.notify_all();
    makeMore.notify_all();
    for (std::thread& helper : helpers) {
        if (helper.joinable()) helper.join();
    }
    if (maker.joinable()) maker.join();
}

// Each helper reads through a handle of its own, with the job thread's test seams.
void RestoringTeam::Serve(files::SeamSet* seams) {
    files::UseSeams(seams);
    int archiveFile = files::OpenForReading(archivePath);
    std::optional<SharedFrames> frames;
    if (frameTeam) frames.emplace(*frameTeam, frameTeamBusy, restoring);
    MemberRestorer restorer(header, archiveFile, frames ? &*frames : nullptr, stopping);
    while (true) {
        size_t first = 0;
        size_t end = 0;
        {
            std::lock_guard hold(lock);
            while (nextToTake < slots.size() && slots[nextToTake].dropped) ++nextToTake;
            if (stopping || nextToTake == slots.size()) break;
            first = nextToTake;
            end = GroupRunEnd(first);
            nextToTake = end;
            ++restoring;
        }
        for (size_t index = first; index < end; ++index) RestoreOne(restorer, index);
        {
            std::lock_guard hold(lock);
            --restoring;
        }
    }
    files::Close(archiveFile);
    files::UseSeams(nullptr);
}

// Members of one group that follow one another in its stream go to one helper, which restores
// them in a single pass over the group's data.
size_t RestoringTeam::GroupRunEnd(size_t first) const {
    size_t end = first + 1;
    const std::optional<GroupPlace>& place = slots[first].entry->group;
    if (!place) return end;
    int64_t offset = place->offset;
    for (; end < slots.size(); ++end) {
        const std::optional<GroupPlace>& next = slots[end].entry->group;
        if (!next || next->dataOffset != place->dataOffset || next->offset < offset) break;
        offset = next->offset;
    }
    return end;
}

void RestoringTeam::RestoreOne(MemberRestorer& restorer, size_t index) {
    {
        std::lock_guard hold(lock);
        if (slots[index].dropped) return;
    }
    QueueTaker taker(*this, index);
    RestoredMember result;
    result.restored = restorer.Restore(*slots[index].entry, taker);
    result.failure = restorer.LastFailure();
    if (result.restored) result.crc = restorer.Crc();
    {
        std::lock_guard hold(lock);
        slots[index].result = std::move(result);
        slots[index].ended = true;
    }
    queuedMore.notify_all();
    makeMore.notify_all();
}

// Queues the first `count` of `bytes` and leaves a buffer of at least its size in its place. A few
// bytes go in a copy of their own size instead: a run of small members would otherwise hold a
// large buffer each in the queue, and take fresh ones, filled with zeros, in their place.
bool RestoringTeam::Queue(size_t index, std::vector<uint8_t>& bytes, int64_t count) {
    if (count < kCopiedBelow) {
        return Enqueue(index, std::vector<uint8_t>(bytes.begin(), bytes.begin() + count), count);
    }
    const auto size = static_cast<int64_t>(bytes.size());
    if (!Enqueue(index, std::move(bytes), count)) return false;
    std::vector<uint8_t> replacement;
    {
        std::lock_guard hold(lock);
        if (!spare.empty() && static_cast<int64_t>(spare.back().size()) >= size) {
            replacement = std::move(spare.back());
            spare.pop_back();
        }
    }
    // A new buffer is filled outside the lock.
    if (replacement.empty()) replacement.resize(static_cast<size_t>(size));
    bytes = std::move(replacement);
    return true;
}

// Waits for room unless the job's thread waits on this member with nothing queued for it, then
// queues `bytes`. False, with `bytes` left alone, when the job stops or no longer wants the member.
bool RestoringTeam::Enqueue(size_t index, std::vector<uint8_t>&& bytes, int64_t count) {
    const auto size = static_cast<int64_t>(bytes.size());
    std::unique_lock hold(lock);
    Slot& slot = slots[index];
    const auto room = [&] {
        return stopping || slot.dropped || queuedBytes + size <= kQueuedBytesCap ||
               (index == waitedOn && slot.queued.empty());
    };
    if (!room()) {
        // A helper that waits for room leaves its processor to the frame team, which serves the
        // member the job's thread waits on.
        --restoring;
        roomMade.wait(hold, room);
        ++restoring;
    }
    if (stopping || slot.dropped) return false;
    queuedBytes += size;
    slot.queued.push_back({std::move(bytes), count});
    hold.unlock();
    queuedMore.notify_all();
    return true;
}

// The job's thread is at member `index` now: room for its bytes and its file come first. Under
// the lock.
void RestoringTeam::MoveTo(size_t index) {
    if (waitedOn == index) return;
    waitedOn = index;
    roomMade.notify_all();
    makeMore.notify_all();
}

RestoringTeam::Taken RestoringTeam::Take(size_t index, std::vector<uint8_t>& bytes, int64_t& count,
                                         const CancelToken& cancel) {
    std::unique_lock hold(lock);
    MoveTo(index);
    Slot& slot = slots[index];
    while (slot.queued.empty() && !slot.ended) {
        if (cancel.Cancelled()) return Taken::Cancelled;
        queuedMore.wait_for(hold, std::chrono::milliseconds(5));
    }
    if (slot.queued.empty()) return Taken::Ended;
    bytes = std::move(slot.queued.front().bytes);
    count = slot.queued.front().count;
    slot.queued.pop_front();
    queuedBytes -= static_cast<int64_t>(bytes.size());
    hold.unlock();
    roomMade.notify_all();
    return Taken::Bytes;
}

// Kept while the spares and the queued buffers stay within the cap together: a new buffer
// costs the system fresh pages. A small copy is no use as a spare.
void RestoringTeam::GiveBack(std::vector<uint8_t>&& bytes) {
    const auto size = static_cast<int64_t>(bytes.size());
    if (size < kCopiedBelow) return;
    std::lock_guard hold(lock);
    if (queuedBytes + size * static_cast<int64_t>(spare.size() + 1) <= kQueuedBytesCap) {
        spare.push_back(std::move(bytes));
    }
}

void RestoringTeam::Drop(size_t index) {
    {
        std::lock_guard hold(lock);
        Slot& slot = slots[index];
        slot.dropped = true;
        files::Close(slot.madeFile);
        for (const Queued& queued : slot.queued) {
            queuedBytes -= static_cast<int64_t>(queued.bytes.size());
        }
        slot.queued.clear();
    }
    roomMade.notify_all();
}

void RestoringTeam::MakeFilesIn(int folder) {
    std::lock_guard hold(lock);
    if (!makingAllowed || maker.joinable() || stopping) return;
    makeFolder = folder;
    maker = std::thread([this] { MakeFiles(); });
}

// Makes files for the small members from the one the job's thread is at, in member order.
void RestoringTeam::MakeFiles() {
    std::unique_lock hold(lock);
    while (true) {
        size_t index = 0;
        makeMore.wait(hold, [&] { return stopping || NextToMake(index); });
        if (stopping) return;
        MakeFile(hold, index);
    }
}

// An ended member whose file can be made: restored whole, small, its bytes in one buffer.
bool RestoringTeam::Makeable(const Slot& slot) {
    const int64_t queued = slot.queued.empty() ? 0 : slot.queued.front().count;
    return slot.ended && !slot.dropped && slot.result.restored &&
           slot.entry->fileSize < kMadeAheadBelow && slot.queued.size() <= 1 &&
           queued == slot.entry->fileSize;
}

// The first member within reach whose file can be made now, after the one the job's thread is
// at. One too large, damaged or in pieces is left to the job's thread.
bool RestoringTeam::NextToMake(size_t& index) {
    const size_t end = std::min(slots.size(), waitedOn + 1 + kMadeAheadMembers);
    for (size_t i = waitedOn + 1; i < end; ++i) {
        Slot& slot = slots[i];
        if (slot.madeOrLeft || slot.making || !slot.ended) continue;
        if (!Makeable(slot)) {
            slot.madeOrLeft = true;
            continue;
        }
        index = i;
        return true;
    }
    return false;
}

// Makes member `index`'s file from its queued bytes, outside the lock; its bytes go back to the
// queue when that fails.
void RestoringTeam::MakeFile(std::unique_lock<std::mutex>& hold, size_t index) {
    Slot& slot = slots[index];
    slot.making = true;
    Queued bytes;
    if (!slot.queued.empty()) {
        bytes = std::move(slot.queued.front());
        slot.queued.pop_front();
    }
    hold.unlock();
    int file = files::CreateUnnamedIn(makeFolder, 0666);
    if (file >= 0 && files::Write(file, bytes.bytes.data(), bytes.count) != bytes.count) {
        files::Close(file);
    }
    hold.lock();
    slot.making = false;
    slot.madeOrLeft = true;
    if (file >= 0 && !slot.dropped) {
        slot.madeFile = file;
        queuedBytes -= static_cast<int64_t>(bytes.bytes.size());
    } else if (slot.dropped) {
        files::Close(file);
        queuedBytes -= static_cast<int64_t>(bytes.bytes.size());
    } else if (bytes.count > 0) {
        slot.queued.push_front(std::move(bytes));
    }
    hold.unlock();
    queuedMore.notify_all();
    roomMade.notify_all();
    hold.lock();
}

int RestoringTeam::TakeMadeFile(size_t index, const CancelToken& cancel) {
    std::unique_lock hold(lock);
    MoveTo(index);
    Slot& slot = slots[index];
    // A file being made is waited for; one not begun is left to the job's thread, which makes it
    // itself meanwhile: the two share the making as their other work allows.
    while ((slot.queued.empty() && !slot.ended) || slot.making) {
        if (cancel.Cancelled() || stopping) return files::kClosed;
        queuedMore.wait_for(hold, std::chrono::milliseconds(5));
    }
    slot.madeOrLeft = true;
    return std::exchange(slot.madeFile, files::kClosed);
}

}  // namespace quillpak
