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

class ParallelBlockCoder {
public:
    // `threads` >= 1; `maxBlocks` is the longest run a call will be given.
    ParallelBlockCoder(int threads, int32_t maxBlocks);

    int Threads() const { return team.Size(); }

    // Codes `count` (<= maxBlocks) fast-mode blocks of `format` that lie back to back from
    // `bytes`, the first one from `history`. Returns false, with no records, when the job's
    // cancel was requested before the run was through; the pieces then stop at their next block.
    bool CodeFast(uint8_t format, const uint8_t* bytes, int32_t count,
                  const EncoderHistory& history);

    // Codes up to `count` (<= maxBlocks) blocks by the maximum search from `bytes`, for which
    // SearchBlocks' precondition holds, the first from `history` with candidate `likely` tried
    // first; later pieces guess that the block before them had format code `previousCode`.
    // Returns how many pieces, from the first on, hold true records (0 after a cancel).
    int CodeSearched(const uint8_t* bytes, int32_t count, const EncoderHistory& history,
                     int previousCode, int likely);

    // The records of a piece of the last run, the blocks it coded and, for searches, its run.
    std::span<uint8_t> Piece(int piece) const;
    int32_t PieceBlocks(int piece) const;
    const SearchedRun& Searched(int piece) const;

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
};
