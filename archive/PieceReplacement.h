// Replacing a set of pieces (a split archive, or a single archive file) by a new one so that a
// job killed or failing at any moment leaves one whole set readable: the old one, or the new one.
// The old pieces are first moved aside, the last piece first and the first piece last; the new
// pieces then take the names, the first piece last; the aside pieces are removed at the end,
// the first piece's last. Which aside and final pieces exist then tells how far a replacement
// got, so a later run can finish or undo it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quillpak {

// The name of piece `index` of the set whose first piece is `first`.
using PieceNamer = std::function<std::string(const std::string& first, int index)>;
// True for a file the job must keep whatever its name (one of its own sources).
using KeepFile = std::function<bool(const std::string& path)>;

// Where an old piece waits while its set is replaced.
std::string AsidePath(const std::string& piece);

// Puts `finished` (temporary files in the set's folder, one per piece in order) under the names
// of the set whose first piece is `first`, replacing every piece of the set there was, however
// many; a later piece is taken for the old set's only when it starts as a piece does and `keep`
// does not claim it. False when a rename failed: the old set is then back in place (the
// system's reason is noted) and the temporary files are left to the caller.
bool ReplacePieceSet(const std::string& first, const std::vector<std::string>& finished,
                     const PieceNamer& name, const KeepFile& keep = nullptr);

// Finishes a replacement of the set at `first` that a killed job left half done, or undoes it,
// whichever leaves a whole set: the new one once its first piece has its name, else the old one.
// Does nothing while a live job is replacing a set in that folder.
void RecoverPieceSet(const std::string& first, const PieceNamer& name);

}  // namespace quillpak
