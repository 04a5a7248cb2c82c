// A few helper threads kept for the life of a job, so that one piece of work at a time can be cut
// into pieces that run side by side without a thread started per piece.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillpak {

class WorkTeam {
public:
    // `size` threads in all (at least 1), counting the caller of Run.
    explicit WorkTeam(int size);
    ~WorkTeam();
    WorkTeam(const WorkTeam&) = delete;
    WorkTeam& operator=(const WorkTeam&) = delete;

    int Size() const { return static_cast<int>(helpers.size()) + 1; }

    // Calls work(piece) for every piece 0 ... Size() - 1, piece 0 on the calling thread, and
    // returns when every call has returned. One Run at a time.
    void Run(const std::function<void(int piece)>& work);

    // One per processor, at least 1.
    static int ProcessorCount();

private:
    void Serve(int piece);
    bool WaitForRound(uint64_t seen);

    std::vector<std::thread> helpers;
    std::mutex lock;
    std::condition_variable roundStarted;
    std::condition_variable roundFinished;
    const std::function<void(int)>* work = nullptr;
    std::atomic<uint64_t> round{0};  // counts the Run calls; helpers start a piece on a change
    std::atomic<int> busy{0};        // helpers still running the current round
    bool stopping = false;
};

}  // namespace quillpak
