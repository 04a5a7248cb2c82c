// An archive cut into pieces: after the writer has written the whole archive to a temporary
// file, the piece set cuts it into a set of files of a fixed size or over removable volumes;
// before the reader extracts a split archive, it checks every piece and joins them back into one
// temporary file. It also answers the volume questions (insert a disk, erase a medium) and names
// the pieces.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/ArchiveHeader.h"
#include "archive/JobReporter.h"
#include "archive/MemberList.h"

namespace quillpak {

// The most pieces a split archive can have: the names run from ".A01" to ".Z99".
inline constexpr int kMaxPieces = 2600;

// The name used for volume `volume` (1 ... kMaxPieces - 1) of a set whose first piece is
// `first`: its file name cut at its last "." (the whole name kept when it has none) and ".A01",
// ".A99", ".B00" ... appended.
std::string VolumeName(const std::string& first, int volume);

class PieceSet {
public:
    // The set of the archive `header` describes, working within the job `reporter` runs and
    // never replacing one of `guarded`; a join adds its pieces to `guarded`.
    PieceSet(const ArchiveHeader& header, JobReporter& reporter, GuardedFiles& guarded)
        : header(header), reporter(reporter), guarded(guarded) {}
    ~PieceSet() { Discard(); }
    PieceSet(const PieceSet&) = delete;
    PieceSet& operator=(const PieceSet&) = delete;

    // A new empty temporary file for the whole archive, written (or, `joining`, joined) there;
    // its path empty when none could be made.
    const std::string& MakeWholeArchive(bool joining = false);
    // Cuts the complete, closed whole archive into pieces under their final names and removes
    // it. The first volume must hold `catalogBytes`. False after a failure (reported, nothing
    // of the set left) or a stop.
    [[nodiscard]] bool Split(int64_t catalogBytes);
    // Reading: checks the pieces and joins them into a new temporary whole archive. False after
    // a failure (reported, nothing left) or a stop.
    [[nodiscard]] bool Join();
    // Removes the whole archive's temporary file.
    void RemoveWholeArchive();
    // Removes every temporary file of the set: the whole archive and the pieces not yet under
    // their final names. Files under final names are complete ones or those there before.
    void Discard();

    // For a progress display, read on the worker's thread while it reports: the whole
    // archive's temporary file while a split archive is written or joined (empty otherwise),
    // and while it is cut into pieces, how many of its bytes are in pieces.
    const std::string& WholeArchivePath() const { return wholePath; }
    int64_t BytesInPieces() const { return consumed; }
    // Where the archive begins in the whole file: the stub before it is not cut.
    int32_t ArchiveStart() const { return header.archiveStart; }
    bool HasOpenFiles() const { return wholeFile >= 0 || pieceFile >= 0; }

private:
    std::string WholeArchiveFolder(bool joining) const;
    [[nodiscard]] bool CutPieces(int64_t catalogBytes);
    [[nodiscard]] bool OpenVolumeForWriting(int volume);
    [[nodiscard]] bool PrepareMedium(int volume);
    [[nodiscard]] bool WriteVolume(int volume, int64_t total, int64_t catalogBytes);
    [[nodiscard]] bool WritePiece(int volume, int64_t total, int64_t catalogBytes);
    [[nodiscard]] bool VolumeCapacity(int64_t& capacity);
    bool EraseMedium(const std::string& folder);
    [[nodiscard]] bool JoinVolumes();
    [[nodiscard]] bool OpenVolumeForReading(int volume);
    [[nodiscard]] bool ReadVolume(int volume, bool& last);
    std::string FirstVolumePath() const;
    [[nodiscard]] bool PieceNamesSuffice(int64_t total);
    [[nodiscard]] bool FinishPiece();
    [[nodiscard]] bool CommitPieces();
    // Reports the failure, removes what the set has made and returns false.
    [[nodiscard]] bool Fail(Failure what, const std::string& text,
                            const std::string& explanation = {});

    const ArchiveHeader& header;
    JobReporter& reporter;
    GuardedFiles& guarded;
    std::string wholePath;  // empty when there is none
    int wholeFile = -1;
    int pieceFile = -1;
    int64_t consumed = 0;
    Crc32 volumeCrc;
    // The piece being written under a temporary name beside its final one.
    std::string pieceTempPath;
    std::string pieceFinalPath;
    // Finished pieces of a set of split files (temporary, final), renamed together at the end.
    std::vector<std::pair<std::string, std::string>> finishedPieces;
};

}  // namespace quillpak
