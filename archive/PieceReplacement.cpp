// The moves that replace a set of pieces, and the recovery from a killed replacement.
#include "archive/PieceReplacement.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "platform/core/Files.h"

namespace quillpak {

namespace {

// Names run from ".A01" to ".Z99", so no set has more pieces than this.
constexpr int kMostPieces = 2600;

std::string PieceName(const std::string& first, int index, const PieceNamer& name) {
    return index == 0 ? first : name(first, index);
}

// The names of the folders a scan of a set's names looks in, each listed once: a set may have up
// to kMostPieces names, and asking the system for each would cost thousands of calls for every
// archive written. A name the listing holds is still asked for, so that only what the system
// calls existing counts; a folder that cannot be listed is asked name by name.
class ListedNames {
public:
    bool Exists(const std::string& path) {
        std::string folder = files::FolderOf(path);
        if (folder.empty()) folder.push_back(path.starts_with('/') ? '/' : '.');
        auto listed = folders.find(folder);
        if (listed == folders.end()) listed = folders.emplace(folder, List(folder)).first;
        if (listed->second && !listed->second->contains(files::BaseName(path))) return false;
        return files::Exists(path);
    }

private:
    static std::optional<std::unordered_set<std::string>> List(const std::string& folder) {
        std::vector<std::string> names;
        if (files::ListFolder(folder, names) != 0) return std::nullopt;
        return std::unordered_set<std::string>(names.begin(), names.end());
    }

    std::map<std::string, std::optional<std::unordered_set<std::string>>> folders;
};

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
// piece, then every later one that looks like a piece and is not kept, and any below `named`
// (names the new set takes anyway).
std::vector<int> PlacedPieces(const std::string& first, const PieceNamer& name, int named = 1,
                              const KeepFile& keep = nullptr) {
    std::vector<int> found;
    ListedNames names;
    if (names.Exists(first)) found.push_back(0);
    for (int index = 1; index < kMostPieces; ++index) {
        const std::string piece = name(first, index);
        if (!names.Exists(piece)) continue;
        const bool taken =
            index < named || (LooksLikePiece(piece, index) && !(keep && keep(piece)));
        if (taken) found.push_back(index);
    }
    return found;
}

// Indexes of the pieces of the set at `first` that wait aside, rising.
std::vector<int> AsidePieces(const std::string& first, const PieceNamer& name) {
    std::vector<int> found;
    ListedNames names;
    for (int index = 0; index < kMostPieces; ++index) {
        if (names.Exists(AsidePath(PieceName(first, index, name)))) found.push_back(index);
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
bool MovePiecesAside(const std::string& first, int named, const PieceNamer& name,
                     const KeepFile& keep) {
    const std::vector<int> old = PlacedPieces(first, name, named, keep);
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

// Finishes or undoes an earlier replacement; the caller holds the folder's lock.
void Recover(const std::string& first, const PieceNamer& name) {
    if (!files::Exists(AsidePath(first))) {
        // Moving aside was cut short, or nothing is left to do.
        PutAsidePiecesBack(first, name);
    } else if (files::Exists(first)) {
        RemoveAsidePieces(first, name);  // the new set was whole; its cleanup was cut short
    } else {
        RemovePlacedPieces(first, name);
        PutAsidePiecesBack(first, name);
    }
}

// The lock on the set's folder that a replacement holds while it moves pieces, so that a
// recovery in another process never undoes a replacement that is still going on. The kernel
// drops it when its holder dies.
class FolderLock {
public:
    FolderLock(const std::string& first, bool wait) {
        const std::string folder = files::FolderOf(first);
        handle = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        held = handle >= 0 && ::flock(handle, wait ? LOCK_EX : LOCK_EX | LOCK_NB) == 0;
    }
    ~FolderLock() {
        if (handle >= 0) ::close(handle);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool Held() const { return held; }

private:
    int handle = -1;
    bool held = false;
};

}  // namespace

std::string AsidePath(const std::string& piece) {
    return piece + ".qpold";
}

bool ReplacePieceSet(const std::string& first, const std::vector<std::string>& finished,
                     const PieceNamer& name, const KeepFile& keep) {
    // Without the lock (a folder that cannot be opened for it) the moves go on unguarded.
    const FolderLock lock(first, true);
    Recover(first, name);
    if (!MovePiecesAside(first, static_cast<int>(finished.size()), name, keep)) {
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
    const FolderLock lock(first, false);
    if (lock.Held()) Recover(first, name);
}

}  // namespace quillpak
