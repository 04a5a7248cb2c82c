// The progress of one job on one stderr line, redrawn in place and cut to the terminal's width:
// "[3/12]  45%  total  37%  name" while members are coded or extracted, "[piece 2] ..." while an
// archive is cut into pieces or its pieces are joined. The total counts bytes over the whole job,
// the pieces' stage included, and never goes back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillpak {

struct MemberRecord;
class ArchiveReader;
class PieceSet;

// Where a job handles the pieces of a split archive, if it does.
enum class PieceStage {
    None,
    SplitAfterMembers,  // a split archive is written: its temporary file is cut at the end
    JoinBeforeMembers,  // a split archive is read: its pieces are joined first
};

class ConsoleProgress final {
public:
    // `members` in the order the job handles them; `pieces` are the job's, read on the job's
    // own thread while it reports.
    ConsoleProgress(bool enabled, std::vector<const MemberRecord*> members, const PieceSet& pieces,
                    PieceStage stage);
    ~ConsoleProgress();
    ConsoleProgress(const ConsoleProgress&) = delete;
    ConsoleProgress& operator=(const ConsoleProgress&) = delete;

    // The job's events, as its observer receives them.
    void MemberStarted(const MemberRecord& member);
    void PieceStarted(const std::string& path);
    void Progress(int percent);
    void MemberDone(const MemberRecord& member);
    void PiecesProgress(int percent);

    // The whole job's share done, 0 to 100.
    int TotalPercent() const { return shownTotal; }
    // The line as it stands, drawn or not.
    std::string Line() const { return ComposeLine(); }
    // Members the job has completed.
    size_t MembersDone() const { return membersDone; }

private:
    void UpdatePieceBytes();
    int64_t DoneBytes() const;
    void Draw();
    std::string ComposeLine() const;

    bool enabled;
    std::vector<const MemberRecord*> members;
    const PieceSet& pieces;
    PieceStage stage;
    int64_t memberBytes = 0;  // sum of the members' sizes
    int64_t pieceBytes = 0;   // bytes the pieces' stage moves (an estimate until it starts)
    int64_t membersDoneBytes = 0;
    size_t membersDone = 0;
    int64_t piecesDoneBytes = 0;
    bool inPieces = false;
    bool splitStarted = false;
    size_t memberIndex = 0;  // 1-based while a member is handled
    int pieceIndex = 0;
    int percent = 0;
    int shownTotal = 0;
    std::string currentName;
    std::string drawn;
};

// The pieces' stage of a job that reads `archive`, whose header is loaded.
PieceStage ReadingStage(const ArchiveReader& archive);

// Byte counts of the progress saturate here (64 PiB, beyond any archive): a sum of two of them
// times 100 stays within int64_t whatever a damaged catalog claims.
inline constexpr int64_t kMaxCountedBytes = int64_t{1} << 56;

// The length of the archive proper (header, catalog and data, without a stub) whose catalog
// holds `members`, at most kMaxCountedBytes.
int64_t ArchiveBytes(const std::vector<const MemberRecord*>& members);

}  // namespace quillpak
