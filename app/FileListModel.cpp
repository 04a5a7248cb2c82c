// The list's rows, their owner and their indexes.
#include "app/FileListModel.h"

#include <QCollator>
#include <algorithm>
#include <numeric>

#include "app/FileEntry.h"
#include "archive/ArchiveReader.h"

namespace quillpak {

namespace {

// The "C" locale's collation is byte order, which has no case-blind or numeric mode; names are then
// ordered as in English.
QLocale NameLocale() {
    QLocale locale;
    // A default-constructed QLocale is the application's default locale, and only the C locale is
    // replaced.
    return locale.language() == QLocale::C ? QLocale(QLocale::English) : locale;
}

// The slot of a column's collation key; -1 for a column that sorts by value.
int SortKeySlot(int column) {
    // Slots 0 to 2 index a row's cached keys in its sortKeys. All other columns are compared
    // through CompareEntries.
    switch (column) {
        case ColumnName:
            return 0;
        case ColumnFilePath:
            return 1;
        case ColumnArchivePath:
            return 2;
    }
    return -1;
}

}  // namespace

// Names and paths sort the way file managers sort them: without regard to case, numbers by their
// value.
FileListModel::FileListModel(QObject* parent)
    : QAbstractTableModel(parent), collator(NameLocale()) {
    // Numeric mode puts "file2" before "file10", and case insensitivity puts "a" and "B" in
    // alphabetical order.
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
}

FileListModel::~FileListModel() = default;

// The icons are indexed by StatusIcon, so their order must follow that enum.
void FileListModel::SetIcons(const std::array<QIcon, kStatusIconCount>& newIcons) {
    icons = newIcons;
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    // The table is flat and has no children. Views see shownRows, not rows.size(), so rows
    // appended during a batch stay hidden until Flush.
    return parent.isValid() ? 0 : shownRows;
}

int FileListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    // Rows past shownRows have not been announced yet. The constFind dereference relies on every
    // listed row having texts, which Append makes before storing the row.
    if (!index.isValid() || index.row() >= shownRows) return {};
    const ShownTexts& row = *shownTexts.constFind(EntryAt(index.row()));
    switch (role) {
        case Qt::DisplayRole:
            return row.texts[static_cast<size_t>(index.column())];
        case Qt::DecorationRole:
            // Only the name column shows the status icon.
            if (index.column() == ColumnName) return icons[row.icon];
            return {};
        case Qt::TextAlignmentRole:
            return kColumns[index.column()].rightAligned
                       ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                       : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    }
    return {};
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
    if (role == Qt::DisplayRole) return QString::fromLatin1(kColumns[section].header);
    if (role == Qt::TextAlignmentRole) {
        return kColumns[section].rightAligned ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                              : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    }
    return {};
}

void FileListModel::Append(std::unique_ptr<FileEntry> entry) {
    // added starts at 0, so the first row gets 1; NewestFirst orders rows by this number.
    entry->addedOrder = ++added;
    TakeTexts(entry.get());
    Index(entry.get());
    // Before push_back, the row's number is the current size of rows.
    rowOf.insert(entry.get(), static_cast<int>(rows.size()));
    rows.push_back(std::move(entry));
    // Outside a batch each append is announced at once. Inside a batch, the outermost EndBatch
    // announces all pending rows in a single insert.
    if (batchDepth == 0) Flush();
}

void FileListModel::BeginBatch() {
    ++batchDepth;
}

void FileListModel::EndBatch() {
    // Extra EndBatch calls cannot take the depth below 0, and a call made at depth 0 simply
    // flushes.
    if (batchDepth > 0) --batchDepth;
    if (batchDepth == 0) Flush();
}

void FileListModel::Flush() {
    // With shownRows 3 and 7 rows, this announces rows 3 to 6 and then shows all 7.
    if (shownRows == static_cast<int>(rows.size())) return;
    beginInsertRows({}, shownRows, static_cast<int>(rows.size()) - 1);
    shownRows = static_cast<int>(rows.size());
    endInsertRows();
}

// The run detection expects doomed to hold ascending row numbers with no duplicates.
void FileListModel::RemoveRows(const std::vector<int>& doomed) {
    // From the bottom, so the rows still to go keep their numbers.
    size_t end = doomed.size();
    while (end > 0) {
        size_t start = end - 1;
        while (start > 0 && doomed[start - 1] == doomed[start] - 1) --start;
        int first = doomed[start];
        int last = doomed[end - 1];
        // Unannounced rows sit at the end of the list, so only the part of a run below shownRows
        // is reported to views.
        bool shown = first < shownRows;
        if (shown) beginRemoveRows({}, first, std::min(last, shownRows - 1));
        for (int row = first; row <= last; ++row) {
            // The entry pointer is taken before erase destroys the row, so its hash entries and
            // path counts can still be dropped.
            const FileEntry* entry = EntryAt(row);
            rowOf.remove(entry);
            shownTexts.remove(entry);
            Unindex(entry);
        }
        rows.erase(rows.begin() + first, rows.begin() + last + 1);
        if (shown) {
            // With shownRows 5 and run 3 to 6, rows 3 and 4 are reported and shownRows becomes 3.
            shownRows -= std::min(last, shownRows - 1) - first + 1;
            endRemoveRows();
        }
        end = start;
    }
    // Rows above the lowest removed row keep their numbers. Every row from that point on gets its
    // rowOf rewritten.
    if (!doomed.empty()) Reindex(doomed.front());
}

int FileListModel::RowOf(const FileEntry* entry) const {
    // Returns -1 for an entry that is not in the list, for example one already removed.
    return rowOf.value(entry, -1);
}

void FileListModel::TakeTexts(const FileEntry* entry) {
    // operator[] creates the texts of a new entry and overwrites those of an existing one.
    ShownTexts& row = shownTexts[entry];
    for (int column = 0; column < kColumnCount; ++column) {
        row.texts[static_cast<size_t>(column)] = QString::fromLocal8Bit(ColumnText(*entry, column));
    }
    row.icon = IconOf(*entry);
    // Clears the cached collation keys because the texts may have changed; SortRows makes them
    // again when needed.
    row.sortKeys = {};
}

std::vector<FileEntry*> FileListModel::NewestFirst() const {
    std::vector<FileEntry*> entries;
    entries.reserve(rows.size());
    for (const auto& row : rows) entries.push_back(row.get());
    // Returns a sorted copy of the pointers and leaves the list's own order alone.
    std::sort(entries.begin(), entries.end(),
              [](const FileEntry* a, const FileEntry* b) { return a->addedOrder > b->addedOrder; });
    return entries;
}

void FileListModel::Refresh(FileEntry* entry) {
    int row = RowOf(entry);
    if (row < 0) return;
    // Unindex followed by Index keeps the path counts right when the entry's path or archive has
    // changed.
    Unindex(entry);
    Index(entry);
    TakeTexts(entry);
    // A row not yet shown gets its new texts without a dataChanged, since its later insertion
    // announces it anyway.
    if (row >= shownRows) return;
    emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
}

void FileListModel::Index(const FileEntry* entry) {
    // The indexed record keeps the keys that were counted, so Unindex drops exactly those keys
    // even after the entry has changed.
    Indexed& record = indexed[entry];
    record.path = entry->path;
    record.archivePath = entry->archive ? entry->archive->ArchivePath() : std::string();
    // Paths are counted rather than stored once. With two rows on one path, IsFileListed stays
    // true until both rows are gone.
    ++pathUsers[record.path];
    // A row without an archive records an empty archive path but adds no count, so Unindex finds
    // no count to drop for it.
    if (entry->archive) ++archivePathUsers[record.archivePath];
}

void FileListModel::Unindex(const FileEntry* entry) {
    auto found = indexed.find(entry);
    if (found == indexed.end()) return;
    auto drop = [](auto& counts, const std::string& key) {
        auto count = counts.find(key);
        if (count != counts.end() && --count->second == 0) counts.erase(count);
    };
    drop(pathUsers, found->second.path);
    drop(archivePathUsers, found->second.archivePath);
    indexed.erase(found);
}

bool FileListModel::IsFileListed(const std::string& path) const {
    return pathUsers.contains(path);
}

std::unordered_set<std::string> FileListModel::ListedPaths() const {
    std::unordered_set<std::string> paths;
    paths.reserve(pathUsers.size());
    for (const auto& [path, users] : pathUsers) paths.insert(path);
    return paths;
}

bool FileListModel::IsArchiveListed(const std::string& archivePath) const {
    return !archivePath.empty() && archivePathUsers.contains(archivePath);
}

void FileListModel::Sort(int column, bool ascending) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Persistent indexes such as the selection are tied to their entries before the rows move,
    // then mapped to each entry's new row.
    QModelIndexList before = persistentIndexList();
    std::vector<const FileEntry*> held;
    held.reserve(static_cast<size_t>(before.size()));
    for (const QModelIndex& index : before) held.push_back(EntryAt(index.row()));
    SortRows(column, ascending);
    // rowOf has to be current again before RowOf is used below.
    Reindex(0);
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        after.push_back(index(RowOf(held[static_cast<size_t>(i)]), before[i].column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// A row's collation key is made at the first sort by its column and kept until its texts change.
void FileListModel::SortRows(int column, bool ascending) {
    std::vector<size_t> order(rows.size());
    std::iota(order.begin(), order.end(), size_t{0});
    auto sortBy = [&](auto compare) {
        // The stable sort keeps tied rows in their present order, so the previous sort acts as a
        // tie breaker. Descending order flips the test instead of the result, so ties stay stable
        // in both directions.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            int sign = compare(a, b);
            return ascending ? sign < 0 : sign > 0;
        });
    };
    if (const int slot = SortKeySlot(column); slot >= 0) {
        std::vector<const QCollatorSortKey*> keys;
        keys.reserve(rows.size());
        for (const auto& row : rows) {
            ShownTexts& shown = shownTexts[row.get()];
            auto& key = shown.sortKeys[static_cast<size_t>(slot)];
            // The key is built from the shown text and kept until TakeTexts clears it.
            if (!key) key = collator.sortKey(shown.texts[static_cast<size_t>(column)]);
            keys.push_back(&*key);
        }
        sortBy([&](size_t a, size_t b) { return keys[a]->compare(*keys[b]); });
    } else {
        sortBy([&](size_t a, size_t b) { return CompareEntries(*rows[a], *rows[b], column); });
    }
    std::vector<std::unique_ptr<FileEntry>> sorted;
    sorted.reserve(rows.size());
    // order holds the old positions in their new order, and each row is moved out of rows into
    // sorted.
    for (size_t from : order) sorted.push_back(std::move(rows[from]));
    rows = std::move(sorted);
}

void FileListModel::Reindex(int from) {
    // Rewrites the row number of every entry from `from` to the end of the list.
    for (size_t row = static_cast<size_t>(from); row < rows.size(); ++row) {
        rowOf[rows[row].get()] = static_cast<int>(row);
    }
}

}  // namespace quillpak
