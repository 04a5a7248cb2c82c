// The rows of the file list. The model owns its entries, and through them the archives they come
// from; it keeps the indexes that let a duplicate check, an archive check or a row update run
// without a scan of the list.
#pragma once

#include <QAbstractTableModel>
#include <QCollator>
#include <QHash>
#include <QIcon>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/EntryTexts.h"

namespace quillpak {

struct FileEntry;

class FileListModel final : public QAbstractTableModel {
public:
    explicit FileListModel(QObject* parent = nullptr);
    ~FileListModel() override;

    void SetIcons(const std::array<QIcon, kStatusIconCount>& icons);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Takes the entry and appends its row at the bottom. Inside a batch the view learns of the
    // new rows at its end, in one notice, which keeps adding a folder of thousands of files fast.
    void Append(std::unique_ptr<FileEntry> entry);
    void BeginBatch();
    void EndBatch();
    // Shows the rows appended so far, inside a batch too.
    void Flush();

    // Removes the rows, given in ascending order, in as few runs as they allow, and frees their
    // entries (an archive goes with the last entry that holds it).
    void RemoveRows(const std::vector<int>& rows);

    // -1 when the entry has no row.
    int RowOf(const FileEntry* entry) const;
    FileEntry* EntryAt(int row) const { return rows[static_cast<size_t>(row)].get(); }
    // Every entry, the most recently added first: the order runs take them in, whatever the
    // rows' order on screen.
    std::vector<FileEntry*> NewestFirst() const;

    // Takes the row's texts and icon from its entry, redraws it and brings the indexes up to
    // date with its path and archive. Between two calls the row shows what it showed, whatever
    // a worker writes into the entry meanwhile.
    void Refresh(FileEntry* entry);

    bool IsFileListed(const std::string& path) const;
    // The paths listed now, for a check made away from the GUI thread.
    std::unordered_set<std::string> ListedPaths() const;
    bool IsArchiveListed(const std::string& archivePath) const;

    // Stable sort: names and paths as file managers sort them, the other columns by
    // `CompareEntries`; descending order negates it.
    void Sort(int column, bool ascending);

private:
    // What a row shows: taken from its entry only when it is appended or refreshed.
    struct ShownTexts {
        std::array<QString, kColumnCount> texts;
        StatusIcon icon;
        // Collation keys of the name and the two paths, made at the first sort by them.
        std::array<std::optional<QCollatorSortKey>, 3> sortKeys;
    };
    // What the indexes counted an entry under when it was last refreshed.
    struct Indexed {
        std::string path;
        std::string archivePath;  // "" without an archive
    };

    void SortRows(int column, bool ascending);
    void Reindex(int from);
    void TakeTexts(const FileEntry* entry);
    void Index(const FileEntry* entry);
    void Unindex(const FileEntry* entry);

    std::vector<std::unique_ptr<FileEntry>> rows;
    QHash<const FileEntry*, int> rowOf;
    QHash<const FileEntry*, ShownTexts> shownTexts;
    std::unordered_map<const FileEntry*, Indexed> indexed;
    std::unordered_map<std::string, int> pathUsers;
    std::unordered_map<std::string, int> archivePathUsers;
    std::array<QIcon, kStatusIconCount> icons;
    QCollator collator;
    uint64_t added = 0;
    int batchDepth = 0;
    int shownRows = 0;  // rows the view has been told of
};

}  // namespace quillpak
