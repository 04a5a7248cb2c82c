// What a row of the file list shows for its entry, and how two rows compare when the list is
// sorted. Pure functions of the entry, so the list, its sort and the tests agree.
#pragma once

#include <cstdint>
#include <string>

namespace quillpak {

struct FileEntry;

enum ListColumn : int {
    ColumnName,
    ColumnSize,
    ColumnRatio,
    ColumnPacked,
    ColumnStatus,
    ColumnFilePath,
    ColumnArchivePath,
    kColumnCount
};

struct ColumnSpec {
    const char* header;
    int width;  // pixels
    bool rightAligned;
};

inline constexpr ColumnSpec kColumns[kColumnCount] = {
    {"Name", 160, false},         {"Size", 70, true},    {"Ratio", 50, true},
    {"Packed", 70, true},         {"Status", 70, false}, {"File Path", 160, false},
    {"Archive Path", 160, false},
};

// The six status icons, in the order they are appended to the list's icons.
enum StatusIcon : int {
    IconPlain,
    IconPlainError,
    IconPlainDone,
    IconPackedError,
    IconPacked,
    IconPackedDone,
    kStatusIconCount
};

// " " for 0, the bytes up to 1024, whole kilobytes ("1Kb") above.
std::string SizeText(int32_t size);
// Saving in percent, " " when either size is 0, "0%" for a member stored uncoded.
std::string RatioText(const FileEntry& entry);
std::string PackedText(const FileEntry& entry);
// "Zipped" or "UnZip", then ",Error" or ",OK" when the entry has been processed, or ",Skipped"
// when the user kept the file it would have replaced.
std::string StatusText(const FileEntry& entry);
// The entry's path; a member's stored name with "/" between its folders.
std::string PathText(const FileEntry& entry);
std::string ArchivePathText(const FileEntry& entry);
std::string ColumnText(const FileEntry& entry, int column);
StatusIcon IconOf(const FileEntry& entry);

// -1, 0 or 1 for `column`'s order of the two entries, ascending.
int CompareEntries(const FileEntry& a, const FileEntry& b, int column);

}  // namespace quillpak
