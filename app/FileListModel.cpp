// The list's rows and their index.
#include "app/FileListModel.h"

#include <algorithm>

#include "app/FileEntry.h"

namespace quillpak {

FileListModel::FileListModel(QObject* parent) : QAbstractTableModel(parent) {}

void FileListModel::SetIcons(const std::array<QIcon, kStatusIconCount>& newIcons) {
    icons = newIcons;
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shownRows;
}

int FileListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= shownRows) return {};
    const ShownTexts& row = *shownTexts.constFind(EntryAt(index.row()));
    switch (role) {
        case Qt::DisplayRole:
            return row.texts[static_cast<size_t>(index.column())];
        case Qt::DecorationRole:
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

void FileListModel::Append(FileEntry* entry) {
    TakeTexts(entry);
    rowOf.insert(entry, static_cast<int>(rows.size()));
    rows.push_back(entry);
    if (batchDepth == 0) Flush();
}

void FileListModel::BeginBatch() {
    ++batchDepth;
}

void FileListModel::EndBatch() {
    if (batchDepth > 0) --batchDepth;
    if (batchDepth == 0) Flush();
}

void FileListModel::Flush() {
    if (shownRows == static_cast<int>(rows.size())) return;
    beginInsertRows({}, shownRows, static_cast<int>(rows.size()) - 1);
    shownRows = static_cast<int>(rows.size());
    endInsertRows();
}

void FileListModel::RemoveRows(const std::vector<int>& doomed) {
    // From the bottom, so the rows still to go keep their numbers.
    size_t end = doomed.size();
    while (end > 0) {
        size_t start = end - 1;
        while (start > 0 && doomed[start - 1] == doomed[start] - 1) --start;
        int first = doomed[start];
        int last = doomed[end - 1];
        bool shown = first < shownRows;
        if (shown) beginRemoveRows({}, first, std::min(last, shownRows - 1));
        for (int row = first; row <= last; ++row) {
            rowOf.remove(rows[static_cast<size_t>(row)]);
            shownTexts.remove(rows[static_cast<size_t>(row)]);
        }
        rows.erase(rows.begin() + first, rows.begin() + last + 1);
        if (shown) {
            shownRows -= std::min(last, shownRows - 1) - first + 1;
            endRemoveRows();
        }
        end = start;
    }
    if (!doomed.empty()) Reindex(doomed.front());
}

int FileListModel::RowOf(const FileEntry* entry) const {
    return rowOf.value(entry, -1);
}

void FileListModel::TakeTexts(const FileEntry* entry) {
    ShownTexts& row = shownTexts[entry];
    for (int column = 0; column < kColumnCount; ++column) {
        row.texts[static_cast<size_t>(column)] = QString::fromLocal8Bit(ColumnText(*entry, column));
    }
    row.icon = IconOf(*entry);
}

void FileListModel::ShowRow(int row) {
    if (row < 0 || row >= static_cast<int>(rows.size())) return;
    TakeTexts(EntryAt(row));
    if (row >= shownRows) return;
    emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
}

void FileListModel::Sort(int column, bool ascending) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    QModelIndexList before = persistentIndexList();
    std::vector<const FileEntry*> held;
    held.reserve(static_cast<size_t>(before.size()));
    for (const QModelIndex& index : before) held.push_back(EntryAt(index.row()));
    std::stable_sort(rows.begin(), rows.end(), [&](const FileEntry* a, const FileEntry* b) {
        int order = CompareEntries(*a, *b, column);
        return ascending ? order < 0 : order > 0;
    });
    Reindex(0);
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        after.push_back(index(RowOf(held[static_cast<size_t>(i)]), before[i].column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void FileListModel::Reindex(int from) {
    for (size_t row = static_cast<size_t>(from); row < rows.size(); ++row) {
        rowOf[rows[row]] = static_cast<int>(row);
    }
}

}  // namespace quillpak
