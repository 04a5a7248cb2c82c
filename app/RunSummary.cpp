// Counting a run's outcome and saying it.
#include "app/RunSummary.h"

#include <QStringList>

#include "app/FileEntry.h"

namespace quillpak {

namespace {

// Builds "count file(s) what" with the noun made singular for exactly one, e.g. Files(1,
// "extracted") gives "1 file extracted" and Files(3, "extracted") gives "3 files extracted".
QString Files(int count, const char* what) {
    return QStringLiteral("%1 %2 %3")
        .arg(count)
        .arg(count == 1 ? QStringLiteral("file") : QStringLiteral("files"))
        .arg(QString::fromLatin1(what));
}

}  // namespace

// Each taken entry counts at most once, in this order of precedence: error before skipped before
// done; an entry with none of these flags is left out of every count.
RunSummary SummarizeRun(const std::vector<FileEntry*>& taken, bool cancelled) {
    RunSummary summary;
    summary.cancelled = cancelled;
    for (const FileEntry* entry : taken) {
        if (entry->flags & EntryError) {
            ++summary.failed;
        } else if (entry->flags & EntrySkipped) {
            ++summary.skipped;
        } else if (!(entry->flags & EntryDone)) {
            continue;
        } else if (entry->flags & EntryCompressed) {
            // Done and now a member: it was compressed.
            ++summary.compressed;
            summary.bytesBefore += entry->fileSize;
            // A negative packed size counts the file at its own size, so it adds equally to both
            // totals.
            summary.bytesAfter += entry->packedSize < 0 ? entry->fileSize : entry->packedSize;
        } else {
            ++summary.extracted;
        }
    }
    return summary;
}

QString ByteSizeText(int64_t bytes) {
    if (bytes < 1024) return QStringLiteral("%1 bytes").arg(bytes);
    const char* const units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    // Divides by 1024 until the value is below 1024 or the units run out at TB, e.g. 2097152 bytes
    // gives 2048 then 2, shown "2.0 MB"; beyond that, values stay in TB.
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2")
        .arg(value, 0, 'f', value < 10 ? 1 : 0)
        .arg(QString::fromLatin1(units[unit]));
}

QString RunSummaryText(const RunSummary& summary) {
    QStringList parts;
    if (summary.compressed > 0) {
        parts << Files(summary.compressed, "compressed") +
                     QStringLiteral(": %1 to %2")
                         .arg(ByteSizeText(summary.bytesBefore), ByteSizeText(summary.bytesAfter));
    }
    if (summary.extracted > 0) parts << Files(summary.extracted, "extracted");
    // The fallback goes before the skipped and failed counts, giving e.g. "No files processed, 2
    // failed, cancelled".
    if (parts.isEmpty()) parts << QStringLiteral("No files processed");
    if (summary.skipped > 0) parts << QStringLiteral("%1 skipped").arg(summary.skipped);
    if (summary.failed > 0) parts << QStringLiteral("%1 failed").arg(summary.failed);
    if (summary.cancelled) parts << QStringLiteral("cancelled");
    return parts.join(QStringLiteral(", "));
}

}  // namespace quillpak
