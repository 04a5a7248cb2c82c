// Codes runs of blocks on a team of threads, one piece of the run per thread, with the same
// records as coding the run block by block.
// - Fast-mode runs: every piece starts from the history of the three samples before it, which
//   is exactly the history coding the blocks before it leaves.
// - Runs of maximum searches: a piece after the first starts on a guess, that the blocks before
//   it all had no raw byte and ended in a given format; it is kept only when the piece before
//   really ended there and so, which is the rule in aligned audio.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "codec/BlockCodec.h"
#include "codec/FormatSearch.h"
#include "platform/core/WorkTeam.h"

namespace quillpak {

// Stops a run once `stop` is raised: the pieces then stop at their next block.
class ParallelBlockCoder final : public BlockRunCoder {
public:
    // `threads` >= 1; `maxBlocks` is the longest run a call will be given; `stop` may be null.
    ParallelBlockCoder(int threads, int32_t maxBlocks, const StopFlag* stop);

    int Threads() const override { return team.Size(); }
    // The job's helper threads, for other coders between runs.
    WorkTeam& Team() { return team; }
    bool CodeFast(uint8_t format, const uint8_t* bytes, int32_t count,
                  const EncoderHistory& history) override;
    int CodeSearched(const uint8_t* bytes, int32_t count, const EncoderHistory& history,
                     int previousCode, int likely) override;
    std::span<uint8_t> Piece(int piece) const override;
    int32_t PieceBlocks(int piece) const override;
    const SearchedRun& Searched(int piece) const override;

private:
    // A cache line or more apart, so that one piece's writes never slow another's.
    struct alignas(64) PieceState {
        BlockCodec codec;
        std::unique_ptr<uint8_t[]> records;  // room for maxBlocks records; filled as coded
        int32_t blocks = 0;
        int32_t length = 0;  // -1 when stopped by a cancel
        SearchedRun searched;
    };

    int32_t FirstBlock(int piece, int32_t count) const;
    const uint8_t* StartPiece(int piece, int32_t count, const uint8_t* bytes,
                              const EncoderHistory& history, uint8_t format);

    WorkTeam team;
    std::vector<PieceState> pieces;
    const StopFlag* stop;
};

}  // namespace quillpak
