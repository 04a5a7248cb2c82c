// The progress line of a console job.
#include "console/ConsoleProgress.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "archive/ArchiveFormat.h"
#include "archive/ArchiveReader.h"
#include "archive/MemberRecord.h"
#include "archive/PieceSet.h"
#include "console/Terminal.h"
#include "platform/core/Files.h"

namespace quillpak {

namespace {

int64_t FileLength(const std::string& path) {
    struct stat info;
    return !path.empty() && ::stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

// A byte count as the progress counts it: never negative, at most kMaxCountedBytes.
int64_t Counted(int64_t bytes) {
    return std::clamp<int64_t>(bytes, 0, kMaxCountedBytes);
}

// Both terms within 0..kMaxCountedBytes, so their sum cannot overflow before it is capped.
int64_t CountedSum(int64_t a, int64_t b) {
    return Counted(Counted(a) + Counted(b));
}

int64_t PackedBytes(const MemberRecord& entry) {
    if (entry.HoldsNoData()) return 0;
    return entry.packedSize <= 0 ? entry.fileSize : entry.packedSize;
}

}  // namespace

PieceStage ReadingStage(const ArchiveReader& archive) {
    return (archive.Flags() & FlagSplit) ? PieceStage::JoinBeforeMembers : PieceStage::None;
}

int64_t ArchiveBytes(const std::vector<const MemberRecord*>& members) {
    int64_t end = kHeaderSize;
    for (const MemberRecord* entry : members) {
        end = std::max(end, CountedSum(entry->dataOffset, PackedBytes(*entry)));
    }
    return end;
}

ConsoleProgress::ConsoleProgress(bool enabled, std::vector<const MemberRecord*> members,
                                 const PieceSet& pieces, PieceStage stage)
    : enabled(enabled), members(std::move(members)), pieces(pieces), stage(stage) {
    for (const MemberRecord* entry : this->members) {
        memberBytes = CountedSum(memberBytes, entry->fileSize);
    }
    // Joining copies the whole archive, whose length the catalog tells; a split archive is
    // about as long as its members until it is written.
    if (stage == PieceStage::JoinBeforeMembers) {
        pieceBytes = CountedSum(pieces.ArchiveStart(), ArchiveBytes(this->members));
    } else if (stage == PieceStage::SplitAfterMembers) {
        pieceBytes = memberBytes;
    }
}

ConsoleProgress::~ConsoleProgress() {
    std::lock_guard guard(terminal::OutputLock());
    terminal::ClearProgressLine();
}

void ConsoleProgress::MemberStarted(const MemberRecord& member) {
    // Members start in list order: the next one is looked at first, so that a job of many
    // files does not search the list for every file.
    auto found = memberIndex < members.size() && members[memberIndex] == &member
                     ? members.begin() + static_cast<std::ptrdiff_t>(memberIndex)
                     : std::find(members.begin(), members.end(), &member);
    inPieces = false;
    if (found != members.end()) memberIndex = static_cast<size_t>(found - members.begin()) + 1;
    currentName = member.displayName;
    percent = 0;
    Draw();
}

void ConsoleProgress::PieceStarted(const std::string& path) {
    inPieces = stage != PieceStage::None;
    ++pieceIndex;
    currentName = files::BaseName(path);
    percent = 0;
    Draw();
}

void ConsoleProgress::Progress(int newPercent) {
    percent = std::clamp(newPercent, 0, 100);
    if (inPieces) UpdatePieceBytes();
    Draw();
}

void ConsoleProgress::MemberDone(const MemberRecord& member) {
    membersDoneBytes = CountedSum(membersDoneBytes, member.fileSize);
    ++membersDone;
    percent = 100;
    Draw();
}

// The first call starts the split: the temporary file is complete, so its length is known. The
// line turns to the pieces with the first piece's name.
void ConsoleProgress::PiecesProgress(int) {
    if (!splitStarted) pieceBytes = Counted(FileLength(pieces.WholeArchivePath()));
    splitStarted = true;
    UpdatePieceBytes();
    Draw();
}

// Splitting counts what it has taken from the temporary file; joining, what it has put in it.
void ConsoleProgress::UpdatePieceBytes() {
    int64_t done = stage == PieceStage::SplitAfterMembers ? pieces.BytesInPieces()
                                                          : FileLength(pieces.WholeArchivePath());
    piecesDoneBytes = std::max(piecesDoneBytes, std::min(Counted(done), pieceBytes));
}

int64_t ConsoleProgress::DoneBytes() const {
    int64_t current = 0;
    if (!inPieces && memberIndex > 0 && percent < 100) {
        current = Counted(members[memberIndex - 1]->fileSize) * percent / 100;
    }
    return CountedSum(CountedSum(membersDoneBytes, current), piecesDoneBytes);
}

void ConsoleProgress::Draw() {
    // Each count is at most kMaxCountedBytes, so neither the sum nor the product by 100 overflows.
    const int64_t total = CountedSum(memberBytes, pieceBytes);
    const int64_t done = std::min(DoneBytes(), total);
    int overall = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    shownTotal = std::clamp(overall, shownTotal, 100);
    if (!enabled) return;
    std::string line = ComposeLine();
    if (line == drawn) return;
    drawn = line;
    std::lock_guard guard(terminal::OutputLock());
    terminal::DrawProgressLine(line);
}

std::string ConsoleProgress::ComposeLine() const {
    char head[64];
    if (inPieces) {
        std::snprintf(head, sizeof head, "[piece %d] %3d%%  total %3d%%  ", pieceIndex, percent,
                      shownTotal);
    } else {
        std::snprintf(head, sizeof head, "[%zu/%zu] %3d%%  total %3d%%  ", memberIndex,
                      members.size(), percent, shownTotal);
    }
    // The last column stays free: writing into it makes some terminals wrap at once.
    const int columns = std::max(terminal::Width() - 1, 1);
    std::string line = head;
    int room = columns - static_cast<int>(line.size());
    line += terminal::FitText(currentName, static_cast<size_t>(std::max(room, 0)));
    line.resize(std::min(line.size(), static_cast<size_t>(columns)));
    return line;
}

}  // namespace quillpak
