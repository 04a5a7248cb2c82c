// Work that the member coders may spread over threads they do not own: the engine hands them a
// runner over its job's helper threads, the tests one of their own, and without one a coder
// does everything on the calling thread.
#pragma once

#include <functional>

namespace quillpak {

class PieceRunner {
public:
    virtual ~PieceRunner() = default;
    // How many pieces each Run calls, at least 1.
    virtual int Pieces() const = 0;
    // Calls work(piece) for every piece 0 ... Pieces() - 1, side by side, and returns when every
    // call has returned.
    virtual void Run(const std::function<void(int piece)>& work) = 0;
};

}  // namespace quillpak
