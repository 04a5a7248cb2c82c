// The helpers wait for a new round by spinning a short while and then sleeping: a job's rounds
// follow each other within microseconds, and a wake-up from sleep costs about as much as a
// round's work on a short piece.
#include "platform/core/WorkTeam.h"

#include <algorithm>

namespace quillpak {

namespace {

constexpr int kSpins = 4000;

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace

WorkTeam::WorkTeam(int size) {
    for (int piece = 1; piece < std::max(size, 1); ++piece) {
        helpers.emplace_back([this, piece] { Serve(piece); });
    }
}

WorkTeam::~WorkTeam() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
        round.fetch_add(1, std::memory_order_release);
    }
    roundStarted.notify_all();
    for (std::thread& helper : helpers) {
        helper.join();
    }
}

int WorkTeam::ProcessorCount() {
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void WorkTeam::Run(const std::function<void(int)>& pieceWork) {
    if (helpers.empty()) {
        pieceWork(0);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        work = &pieceWork;
        busy.store(static_cast<int>(helpers.size()), std::memory_order_relaxed);
        round.fetch_add(1, std::memory_order_release);
    }
    roundStarted.notify_all();
    pieceWork(0);
    for (int spin = 0; spin < kSpins && busy.load(std::memory_order_acquire) != 0; ++spin) {
        Pause();
    }
    std::unique_lock<std::mutex> guard(lock);
    roundFinished.wait(guard, [this] { return busy.load(std::memory_order_acquire) == 0; });
    work = nullptr;
}

// Returns false when the team is being taken down.
bool WorkTeam::WaitForRound(uint64_t seen) {
    for (int spin = 0; spin < kSpins && round.load(std::memory_order_acquire) == seen; ++spin) {
        Pause();
    }
    std::unique_lock<std::mutex> guard(lock);
    roundStarted.wait(guard, [&] { return round.load(std::memory_order_acquire) != seen; });
    return !stopping;
}

void WorkTeam::Serve(int piece) {
    uint64_t seen = 0;
    while (WaitForRound(seen)) {
        const std::function<void(int)>* current;
        {
            std::lock_guard<std::mutex> guard(lock);
            seen = round.load(std::memory_order_relaxed);
            current = work;
        }
        (*current)(piece);
        if (busy.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> guard(lock);
            roundFinished.notify_one();
        }
    }
}

}  // namespace quillpak
