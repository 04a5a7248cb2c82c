// The moves that replace a set of pieces, and the recovery from a killed replacement.
#include "archive/PieceReplacement.h"

#include "archive/ArchiveFormat.h"
#include "platform/core/Files.h"

namespace quillpak {

namespace {

// Names run from ".A01" to ".Z99", so no set has more pieces than this.
constexpr int kMostPieces = 2600;

std::string PieceName(const std::string& first, int index, const PieceNamer& name) {
    return index == 0 ? first : name(first, index);
}

// True when `path` starts as volume `index` of a split set does: flags with the split bit, then
// the index. A file of the user's that merely has such a name is never taken for a piece.
bool LooksLikePiece(const std::string& path, int index) {
    int file = files::OpenForReading(path);
    uint8_t head[3] = {};
    const bool read = file >= 0 && files::Read(file, head, 3) == 3;
    files::Close(file);
    return read && (head[0] & FlagSplit) != 0 && GetLE(head + 1, 2) == static_cast<uint64_t>(index);
}

// Indexes of the pieces of the set at `first` that have their final names, rising: the first
// piece, then every later one that looks like a piece, and any below `named` (names the new set
// takes anyway).
std::vector<int> PlacedPieces(const std::string& first, const PieceNamer& name, int named = 1) {
    std::vector<int> found;
    if (files::Exists(first)) found.push_back(0);
    for (int index = 1; index < kMostPieces; ++index) {
        const std::string piece = name(first, index);
        if (!files::Exists(piece)) continue;
        if (index < named || LooksLikePiece(piece, index)) found.push_back(index);
    }
    return found;
}

// Indexes of the pieces of the set at `first` that wait aside, rising.
std::vector<int> AsidePieces(const std::string& first, const PieceNamer& name) {
    std::vector<int> found;
    for (int index = 0; index < kMostPieces; ++index) {
        if (files::Exists(AsidePath(PieceName(first, index, name)))) found.push_back(index);
    }
    return found;
}

// Puts every aside piece back, the first piece first: once it is back, a recovery that is
// itself cut short sees an unfinished move aside and puts back the rest.
void PutAsidePiecesBack(const std::string& first, const PieceNamer& name) {
    for (int index : AsidePieces(first, name)) {
        const std::string piece = PieceName(first, index, name);
        files::Replace(AsidePath(piece), piece);
    }
}

// The new set's pieces that took a name, all but the first (which never got its name).
void RemovePlacedPieces(const std::string& first, const PieceNamer& name) {
    for (int index : PlacedPieces(first, name)) {
        if (index > 0) files::RemoveFile(name(first, index));
    }
}

void RemoveAsidePieces(const std::string& first, const PieceNamer& name) {
    const std::vector<int> asides = AsidePieces(first, name);
    for (auto index = asides.rbegin(); index != asides.rend(); ++index) {
        files::RemoveFile(AsidePath(PieceName(first, *index, name)));
    }
}

// The old pieces go aside, the last first, so the first piece's aside says they all went.
bool MovePiecesAside(const std::string& first, int named, const PieceNamer& name) {
    const std::vector<int> old = PlacedPieces(first, name, named);
    for (auto index = old.rbegin(); index != old.rend(); ++index) {
        const std::string piece = PieceName(first, *index, name);
        if (!files::Replace(piece, AsidePath(piece))) return false;
    }
    return true;
}

// The new pieces take their names, the first last, so its name says they all have theirs.
bool PlacePieces(const std::string& first, const std::vector<std::string>& finished,
                 const PieceNamer& name) {
    for (int index = static_cast<int>(finished.size()) - 1; index >= 0; --index) {
        const auto at = static_cast<size_t>(index);
        if (!files::Replace(finished[at], PieceName(first, index, name))) return false;
    }
    return true;
}

}  // namespace

std::string AsidePath(const std::string& piece) {
    return piece + ".qpold";
}

bool ReplacePieceSet(const std::string& first, const std::vector<std::string>& finished,
                     const PieceNamer& name) {
    RecoverPieceSet(first, name);
    if (!MovePiecesAside(first, static_cast<int>(finished.size()), name)) {
        PutAsidePiecesBack(first, name);
        return false;
    }
    if (!PlacePieces(first, finished, name)) {
        RemovePlacedPieces(first, name);
        PutAsidePiecesBack(first, name);
        return false;
    }
    RemoveAsidePieces(first, name);
    return true;
}

void RecoverPieceSet(const std::string& first, const PieceNamer& name) {
    const std::string firstAside = AsidePath(first);
    if (!files::Exists(firstAside)) {
        // Moving aside was cut short, or nothing is left to do.
        PutAsidePiecesBack(first, name);
    } else if (files::Exists(first)) {
        RemoveAsidePieces(first, name);  // the new set was whole; its cleanup was cut short
    } else {
        RemovePlacedPieces(first, name);
        PutAsidePiecesBack(first, name);
    }
}

}  // namespace quillpak
