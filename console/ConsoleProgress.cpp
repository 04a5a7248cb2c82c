// The progress line of a console job.
#include "console/ConsoleProgress.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "archive/ArchiveFormat.h"
#include "archive/FileEntry.h"
#include "archive/MediaArchive.h"
#include "console/Terminal.h"
#include "platform/core/Files.h"

namespace quillpak {

namespace {

int64_t FileLength(const std::string& path) {
    struct stat info;
    return !path.empty() && ::stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

int64_t PackedBytes(const FileEntry& entry) {
    return entry.packedSize <= 0 ? entry.fileSize : entry.packedSize;
}

}  // namespace

PieceStage ReadingStage(const MediaArchive& archive) {
    return (archive.Flags() & FlagSplit) ? PieceStage::JoinBeforeMembers : PieceStage::None;
}

int64_t ArchiveBytes(const std::vector<const FileEntry*>& members) {
    int64_t end = kHeaderSize;
    for (const FileEntry* entry : members) {
        end = std::max(end, entry->dataOffset + PackedBytes(*entry));
    }
    return end;
}

ConsoleProgress::ConsoleProgress(bool enabled, std::vector<const FileEntry*> members,
                                 const MediaArchive& archive, PieceStage stage)
    : enabled(enabled), members(std::move(members)), archive(archive), stage(stage) {
    for (const FileEntry* entry : this->members) memberBytes += entry->fileSize;
    // Joining copies the whole archive, whose length the catalog tells; a split archive is
    // about as long as its members until it is written.
    if (stage == PieceStage::JoinBeforeMembers) {
        pieceBytes = archive.ArchiveStart() + ArchiveBytes(this->members);
    } else if (stage == PieceStage::SplitAfterMembers) {
        pieceBytes = memberBytes;
    }
}

ConsoleProgress::~ConsoleProgress() {
    std::lock_guard guard(terminal::OutputLock());
    terminal::ClearProgressLine();
}

intptr_t ConsoleProgress::Receive(int message, intptr_t, intptr_t lParam) {
    switch (message) {
        case MSG_FILE_STARTED:
            StartItem(reinterpret_cast<const char*>(lParam));
            break;
        case MSG_FILE_PROGRESS:
            percent = static_cast<int>(std::clamp<intptr_t>(lParam, 0, 100));
            if (inPieces) UpdatePieceBytes();
            break;
        case MSG_FILE_DONE:
            membersDoneBytes += reinterpret_cast<const FileEntry*>(lParam)->fileSize;
            ++membersDone;
            percent = 100;
            break;
        case MSG_TOTAL_PROGRESS:
            // The first one starts the split: the temporary file is complete, so its length is
            // known. The line turns to the pieces with the first piece's name.
            if (!splitStarted) pieceBytes = FileLength(archive.WholeArchiveTempPath());
            splitStarted = true;
            UpdatePieceBytes();
            break;
        default:
            return 0;
    }
    Draw();
    return 0;
}

// A member is known by its own name text; any other name is a piece of a split archive.
void ConsoleProgress::StartItem(const char* name) {
    auto member = std::find_if(members.begin(), members.end(), [name](const FileEntry* entry) {
        return entry->displayName.c_str() == name;
    });
    if (member != members.end()) {
        inPieces = false;
        memberIndex = static_cast<size_t>(member - members.begin()) + 1;
        currentName = name;
    } else {
        inPieces = stage != PieceStage::None;
        ++pieceIndex;
        currentName = files::BaseName(name);
    }
    percent = 0;
}

// Splitting counts what it has taken from the temporary file; joining, what it has put in it.
void ConsoleProgress::UpdatePieceBytes() {
    int64_t done = stage == PieceStage::SplitAfterMembers
                       ? archive.BytesInPieces()
                       : FileLength(archive.WholeArchiveTempPath());
    piecesDoneBytes = std::max(piecesDoneBytes, std::min(done, pieceBytes));
}

int64_t ConsoleProgress::DoneBytes() const {
    int64_t current = 0;
    if (!inPieces && memberIndex > 0 && percent < 100) {
        current = int64_t{members[memberIndex - 1]->fileSize} * percent / 100;
    }
    return membersDoneBytes + current + piecesDoneBytes;
}

void ConsoleProgress::Draw() {
    int64_t total = memberBytes + pieceBytes;
    int overall = total > 0 ? static_cast<int>(DoneBytes() * 100 / total) : 100;
    shownTotal = std::clamp(overall, shownTotal, 100);
    std::string line = ComposeLine();
    if (!enabled || line == drawn) return;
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
