// The rows of the file list: one FileEntry pointer per row, with an index from entry to row kept
// beside them so that a row is found without a scan. The model owns no entry.
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <array>
#include <vector>

#include "app/EntryTexts.h"

namespace quillpak {

struct FileEntry;

class FileListModel final : public QAbstractTableModel {
public:
    explicit FileListModel(QObject* parent = nullptr);

    void SetIcons(const std::array<QIcon, kStatusIconCount>& icons);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Appends a row at the bottom. Inside a batch the view learns of the new rows at its end, in
    // one notice, which keeps adding a folder of thousands of files fast.
    void Append(FileEntry* entry);
    void BeginBatch();
    void EndBatch();
    // Shows the rows appended so far, inside a batch too.
    void Flush();

    // Removes the rows, given in ascending order, in as few runs as they allow.
    void RemoveRows(const std::vector<int>& rows);

    // -1 when the entry has no row.
    int RowOf(const FileEntry* entry) const;
    FileEntry* EntryAt(int row) const { return rows[static_cast<size_t>(row)]; }
    // Takes the row's texts and icon from its entry and redraws it. Between two calls the row
    // shows what it showed, whatever a worker writes into the entry meanwhile.
    void ShowRow(int row);

    // Stable sort by `CompareEntries`; descending order negates it.
    void Sort(int column, bool ascending);

private:
    // What a row shows: taken from its entry only when it is appended or shown again.
    struct ShownTexts {
        std::array<QString, kColumnCount> texts;
        StatusIcon icon;
    };

    void Reindex(int from);
    void TakeTexts(const FileEntry* entry);

    std::vector<FileEntry*> rows;
    QHash<const FileEntry*, int> rowOf;
    QHash<const FileEntry*, ShownTexts> shownTexts;
    std::array<QIcon, kStatusIconCount> icons;
    int batchDepth = 0;
    int shownRows = 0;  // rows the view has been told of
};

}  // namespace quillpak
