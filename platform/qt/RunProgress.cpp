// The shares and times of a run's progress.
#include "platform/qt/RunProgress.h"

#include <algorithm>
#include <cstdio>

namespace quillpak {

namespace {

// Before this much time or this share of the bytes, the pace swings too much to foretell.
constexpr int64_t kEstimateAfterMs = 3000;
// 5 per mille, that is half a percent of the run's bytes.
constexpr int64_t kEstimateAfterPerMille = 5;

}  // namespace

// Every field goes back to its default first; a negative total counts as 0 bytes.
void RunProgress::Begin(int64_t bytes) {
    *this = RunProgress();
    totalBytes = std::max<int64_t>(bytes, 0);
}

// Starting a member also ends any pieces' stage: `piecesPercent` returns to -1, so the run's bar
// shows the byte share again.
void RunProgress::MemberStarted(int64_t size) {
    currentSize = std::max<int64_t>(size, 0);
    memberPercent = 0;
    filePercent = 0;
    inPiece = false;
    piecesPercent = -1;
}

// The member's share is left as it was, so a piece's percent moves only the file bar.
void RunProgress::PieceStarted() {
    filePercent = 0;
    inPiece = true;
}

void RunProgress::Progress(int percent) {
    filePercent = std::clamp(percent, 0, 100);
    if (!inPiece) memberPercent = filePercent;
}

// `currentSize` and `memberPercent` go back to 0, so the member's bytes are counted once, through
// `finishedBytes`.
void RunProgress::MemberFinished(int64_t size) {
    finishedBytes += std::max<int64_t>(size, 0);
    currentSize = 0;
    memberPercent = 0;
    anyFinished = true;
}

void RunProgress::PiecesProgress(int percent) {
    piecesPercent = std::clamp(percent, 0, 100);
}

// With 1000 bytes in all, 400 finished, and a 200-byte member at 50%, DoneHundredths is 40000 +
// 10000 = 50000, and 50000 / 1000 gives 50%.
int RunProgress::TotalPercent() const {
    if (piecesPercent >= 0) return piecesPercent;
    // Only empty members: each one finished completes the run as far as bytes go.
    if (totalBytes == 0) return anyFinished ? 100 : 0;
    // The clamp keeps a member that reports more bytes than announced from pushing the bar past
    // 100.
    return static_cast<int>(std::clamp<int64_t>(DoneHundredths() / totalBytes, 0, 100));
}

int64_t RunProgress::DoneHundredths() const {
    return finishedBytes * 100 + currentSize * memberPercent;
}

int64_t RunProgress::RemainingMs(int64_t elapsedMs) const {
    if (piecesPercent >= 0 || totalBytes == 0 || elapsedMs < kEstimateAfterMs) return -1;
    const int64_t done = DoneHundredths();
    const int64_t total = totalBytes * 100;
    // This needs at least 0.5% done, which also rules out done == 0 before the division. At 4000
    // ms with 25% done, left = 75/25 = 3, so the estimate is 12000 ms.
    if (done * 1000 < total * kEstimateAfterPerMille || done > total) return -1;
    const double left = static_cast<double>(total - done) / static_cast<double>(done);
    return static_cast<int64_t>(static_cast<double>(elapsedMs) * left);
}

// Negative input counts as 0, and milliseconds are truncated to whole seconds: 65000 gives "1:05"
// and 3725000 gives "1:02:05".
std::string DurationText(int64_t milliseconds) {
    const int64_t seconds = std::max<int64_t>(milliseconds, 0) / 1000;
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(
            text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
            static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    }
    return text;
}

std::string RunTimeText(int64_t elapsedMs, int64_t remainingMs) {
    std::string text = "Elapsed " + DurationText(elapsedMs);
    // Rounded up: the last second left still reads 0:01.
    if (remainingMs >= 0) text += ", about " + DurationText(remainingMs + 999) + " left";
    return text;
}

}  // namespace quillpak
