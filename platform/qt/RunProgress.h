// What a run's progress display shows, worked out from the job's events: the share of the file
// being handled, the share of all the run's bytes, and the time taken and still needed. No clock
// of its own: the caller passes the time, so the arithmetic can be checked without waiting.
#pragma once

#include <cstdint>
#include <string>

namespace quillpak {

class RunProgress {
public:
    // A run over members of `totalBytes` in all; every share goes back to 0.
    void Begin(int64_t totalBytes);

    // A member of `size` bytes is begun; its progress moves the run's share too.
    void MemberStarted(int64_t size);
    // A piece or volume of a split archive is begun: its progress moves the file bar alone.
    void PieceStarted();
    // Percent of the current member or piece.
    void Progress(int percent);
    // A member is done or left out: its bytes count as handled either way.
    void MemberFinished(int64_t size);
    // The pieces' stage shows its own share on the run's bar, as the engine gives it.
    void PiecesProgress(int percent);

    int FilePercent() const { return filePercent; }
    int TotalPercent() const;
    // Milliseconds the run still needs at the pace of its first `elapsedMs`; -1 while that says
    // nothing yet: too early, too little done, or the pieces' stage, whose share starts over.
    int64_t RemainingMs(int64_t elapsedMs) const;

private:
    // The bytes handled so far, times 100: the current member counts by its percent.
    int64_t DoneHundredths() const;

    int64_t totalBytes = 0;
    int64_t finishedBytes = 0;
    int64_t currentSize = 0;  // of the member begun and not finished; 0 when there is none
    int memberPercent = 0;
    int filePercent = 0;     // of the member or of the piece begun since
    bool inPiece = false;    // a piece's progress leaves the member's share as it was
    int piecesPercent = -1;  // -1 outside the pieces' stage
    bool anyFinished = false;
};

// "Elapsed 0:42, about 1:10 left", or "Elapsed 0:42" without an estimate (`remainingMs` < 0).
std::string RunTimeText(int64_t elapsedMs, int64_t remainingMs);
// A duration as m:ss, or h:mm:ss from an hour on.
std::string DurationText(int64_t milliseconds);

}  // namespace quillpak
