// Row texts, icons and the sort order of the file list.
#include "app/EntryTexts.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "app/FileEntry.h"
#include "archive/ArchiveReader.h"

namespace quillpak {

namespace {

int Sign(int64_t value) {
    return (value > 0) - (value < 0);
}

int Order(int64_t a, int64_t b) {
    return (a > b) - (a < b);
}

int CompareText(const std::string& a, const std::string& b) {
    return Sign(a.compare(b));
}

// A member stored uncoded takes its file's size in the archive.
int64_t PackedValue(const FileEntry& entry) {
    return entry.packedSize < 0 ? entry.fileSize : entry.packedSize;
}

// The saving in percent that RatioText shows, none when it shows none. 64-bit: packed sizes
// reach 2^31, and the product with 100 would not fit 32 bits.
// A group's first member holds the data of the whole group: its saving is the group's.
std::optional<int64_t> Saving(const FileEntry& entry) {
    if (entry.fileSize == 0 || entry.packedSize == 0) return std::nullopt;
    if (entry.packedSize < 0) return 0;
    const int64_t covered = entry.group ? entry.group->groupBytes : entry.fileSize;
    return 100 - int64_t{entry.packedSize} * 100 / covered;
}

}  // namespace

std::string SizeText(int32_t size) {
    if (size == 0) return " ";
    if (size <= 1024) return std::to_string(size);
    return std::to_string(size / 1024) + "Kb";
}

std::string RatioText(const FileEntry& entry) {
    std::optional<int64_t> saving = Saving(entry);
    return saving ? std::to_string(*saving) + "%" : " ";
}

std::string PackedText(const FileEntry& entry) {
    if (entry.packedSize == 0) return " ";
    return SizeText(entry.packedSize < 0 ? entry.fileSize : entry.packedSize);
}

std::string StatusText(const FileEntry& entry) {
    std::string text = (entry.flags & EntryCompressed) ? "Zipped" : "UnZip";
    if (entry.flags & EntryError) return text + ",Error";
    if (entry.flags & EntryDone) return text + ",OK";
    if (entry.flags & EntrySkipped) return text + ",Skipped";
    return text;
}

// A member's stored name keeps "\" between folders; on screen they are "/" as everywhere here.
std::string PathText(const FileEntry& entry) {
    if (!entry.path.starts_with(".\\")) return entry.path;
    std::string shown = entry.path;
    std::replace(shown.begin(), shown.end(), '\\', '/');
    return shown;
}

std::string ArchivePathText(const FileEntry& entry) {
    return entry.archive ? entry.archive->ArchivePath() : std::string();
}

std::string ColumnText(const FileEntry& entry, int column) {
    switch (column) {
        case ColumnName:
            return entry.displayName;
        case ColumnSize:
            return SizeText(entry.fileSize);
        case ColumnRatio:
            return RatioText(entry);
        case ColumnPacked:
            return PackedText(entry);
        case ColumnStatus:
            return StatusText(entry);
        case ColumnFilePath:
            return PathText(entry);
        case ColumnArchivePath:
            return ArchivePathText(entry);
    }
    return std::string();
}

StatusIcon IconOf(const FileEntry& entry) {
    bool done = entry.flags & EntryDone;
    if (entry.flags & EntryCompressed) {
        if (entry.flags & EntryError) return IconPackedError;
        return done ? IconPackedDone : IconPacked;
    }
    if (entry.flags & EntryError) return IconPlainError;
    return done ? IconPlainDone : IconPlain;
}

int CompareEntries(const FileEntry& a, const FileEntry& b, int column) {
    switch (column) {
        case ColumnName:
            return CompareText(a.displayName, b.displayName);
        case ColumnSize:
            return Sign(int64_t{a.fileSize} - b.fileSize);
        case ColumnRatio:
            // By the number shown; a row without one comes first.
            return Order(Saving(a).value_or(INT64_MIN), Saving(b).value_or(INT64_MIN));
        case ColumnPacked:
            return Sign(PackedValue(a) - PackedValue(b));
        case ColumnStatus:
            return CompareText(StatusText(a), StatusText(b));
        case ColumnFilePath:
            return CompareText(a.path, b.path);
        case ColumnArchivePath:
            return CompareText(a.archive ? a.archive->ArchivePath() : " ",
                               b.archive ? b.archive->ArchivePath() : " ");
    }
    return 0;
}

}  // namespace quillpak
