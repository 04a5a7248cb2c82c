// One row of the archiver's file list: the member record the engine works on, with the archive
// the member is read from, when it was added and what the window shows of its progress.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "archive/MemberRecord.h"

namespace quillpak {

class ArchiveReader;

enum EntryFlags : int32_t {
    EntryCompressed = 1,  // a member inside an archive
    EntryDone = 2,
    EntryError = 4,
    EntryQueued = 8,
    EntrySkipped = 16,  // the user kept the file this member would have replaced
};

struct FileEntry : MemberRecord {
    // Shared by the rows read from one archive and by the rows of one compression job; it goes
    // with the last of them.
    std::shared_ptr<ArchiveReader> archive;
    uint64_t addedOrder = 0;  // set by the list: later additions have larger numbers
    int32_t flags = 0;
};

// A row for a record the engine made.
inline std::unique_ptr<FileEntry> MakeRow(MemberRecord&& record) {
    auto row = std::make_unique<FileEntry>();
    static_cast<MemberRecord&>(*row) = std::move(record);
    return row;
}

// The engine marks the members its reports were about; the window shows them as errors.
inline void TakeEngineFailure(FileEntry& entry) {
    if (!entry.failed) return;
    entry.failed = false;
    entry.flags |= EntryError;
}

}  // namespace quillpak
