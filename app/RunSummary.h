// What a processing run did, as the status bar says it once the run is over:
// "3 files compressed: 120 MB to 61 MB", "15 files extracted, 1 skipped".
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

namespace quillpak {

struct FileEntry;

struct RunSummary {
    int compressed = 0;
    int extracted = 0;
    int skipped = 0;
    int failed = 0;
    int64_t bytesBefore = 0;  // the compressed files' own sizes
    int64_t bytesAfter = 0;   // what they take in their archives
    bool cancelled = false;
};

// Reads the outcome off the rows a run took, as the run left them.
RunSummary SummarizeRun(const std::vector<FileEntry*>& taken, bool cancelled);

QString RunSummaryText(const RunSummary& summary);
// "300 bytes", "4.2 KB", "61 MB": one decimal below ten units.
QString ByteSizeText(int64_t bytes);

}  // namespace quillpak
