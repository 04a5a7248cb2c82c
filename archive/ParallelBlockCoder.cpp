// The pieces of a run differ in length by one block at most; piece 0 runs on the caller's thread.
#include "archive/ParallelBlockCoder.h"

namespace quillpak {

ParallelBlockCoder::ParallelBlockCoder(int threads, int32_t maxBlocks, const StopFlag* stop)
    : team(threads), pieces(static_cast<size_t>(team.Size())), stop(stop) {
    // Left uninitialised: only the bytes of the records coded are ever touched.
    const size_t capacity = static_cast<size_t>(maxBlocks) * kMaxRecordBytes;
    for (PieceState& piece : pieces) {
        piece.records.reset(new uint8_t[capacity]);
    }
}

int32_t ParallelBlockCoder::FirstBlock(int piece, int32_t count) const {
    return static_cast<int32_t>(int64_t{count} * piece / Threads());
}

// Sets the piece's block count and its codec's history, which the piece before would leave
// after blocks of `format`; returns the piece's first byte.
const uint8_t* ParallelBlockCoder::StartPiece(int piece, int32_t count, const uint8_t* bytes,
                                              const EncoderHistory& history, uint8_t format) {
    PieceState& state = pieces[static_cast<size_t>(piece)];
    const int32_t first = FirstBlock(piece, count);
    state.blocks = FirstBlock(piece + 1, count) - first;
    const uint8_t* start = bytes + int64_t{first} * kBlockBytes;
    state.codec.RestoreHistory(first == 0 ? history : HistoryBefore(format, start));
    return start;
}

bool ParallelBlockCoder::CodeFast(uint8_t format, const uint8_t* bytes, int32_t count,
                                  const EncoderHistory& history) {
    team.Run([&](int piece) {
        PieceState& state = pieces[static_cast<size_t>(piece)];
        const uint8_t* start = StartPiece(piece, count, bytes, history, format);
        state.length =
            EncodeFastBlocks(state.codec, format, start, state.blocks, state.records.get(), stop);
    });
    for (const PieceState& piece : pieces) {
        if (piece.length < 0) return false;
    }
    return true;
}

int ParallelBlockCoder::CodeSearched(const uint8_t* bytes, int32_t count,
                                     const EncoderHistory& history, int previousCode, int likely) {
    const auto previous = static_cast<uint8_t>(previousCode);
    team.Run([&](int piece) {
        PieceState& state = pieces[static_cast<size_t>(piece)];
        const uint8_t* start = StartPiece(piece, count, bytes, history, previous);
        state.searched =
            SearchBlocks(state.codec, start, state.blocks, likely, state.records.get(), stop);
        state.length = state.searched.recordBytes;
    });
    // A piece is held when every piece before it is and it starts where they end, after the
    // format it guessed; one that starts the run needs no guess.
    int held = 0;
    int64_t end = 0;
    int lastCode = previousCode;
    for (int piece = 0; piece < Threads(); ++piece) {
        const PieceState& state = pieces[static_cast<size_t>(piece)];
        if (state.length < 0) return 0;
        const int64_t start = int64_t{FirstBlock(piece, count)} * kBlockBytes;
        const bool asGuessed = start == 0 || (end == start && lastCode == previousCode);
        if (held != piece || !asGuessed) continue;
        ++held;
        end += state.searched.inputBytes;
        if (state.blocks > 0) lastCode = state.searched.lastFormat & 7;
    }
    return held;
}

std::span<uint8_t> ParallelBlockCoder::Piece(int piece) const {
    const PieceState& state = pieces[static_cast<size_t>(piece)];
    return {state.records.get(), static_cast<size_t>(state.length)};
}

int32_t ParallelBlockCoder::PieceBlocks(int piece) const {
    return pieces[static_cast<size_t>(piece)].blocks;
}

const SearchedRun& ParallelBlockCoder::Searched(int piece) const {
    return pieces[static_cast<size_t>(piece)].searched;
}

}  // namespace quillpak
