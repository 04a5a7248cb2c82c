// The file list on screen: a tree view over the list's model in report form. It shows the rows,
// sorts them when a header is clicked, takes drops and tells of right clicks and double clicks
// and of the keys that stand for them;
// the commands themselves are the list commands'.
#pragma once

#include <QStringList>
#include <QTreeView>

namespace quillpak {

class FileListModel;
struct FileEntry;

class FileListView final : public QTreeView {
    Q_OBJECT

public:
    FileListView(FileListModel& model, QWidget* parent = nullptr);

    // Columns, icons and header clicks: the view's part of the first update.
    void Initialize();

    FileListModel& Model() const { return model; }

    int SelectedCount() const;
    // The entries of the selected rows, top to bottom.
    std::vector<FileEntry*> SelectedEntries() const;
    FileEntry* FirstSelectedEntry() const;

    void SortByColumn(int column);
    int SortColumn() const { return sortColumn; }
    bool SortAscending() const { return sortAscending; }

signals:
    // The list or its selection changed, so the availability of commands may have.
    void AvailabilityChanged();
    void FilesDropped(const QStringList& paths);
    void ContextMenuWanted(const QPoint& globalPosition);
    void EntryActivated();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Enter acts as a double click; the Menu key and Shift+F10 open the right-click menu.
    void keyPressEvent(QKeyEvent* event) override;
    // Some platforms turn the Menu key into a menu request of their own: it opens where the keys'
    // menu does.
    bool event(QEvent* event) override;

private:
    void FitColumnsSoon();
    void FitColumns();
    // Where a menu opened from the keyboard appears: under the current row, on screen.
    QPoint KeyboardMenuPosition();

    FileListModel& model;
    bool fitDue = false;
    int sortColumn = -1;
    bool sortAscending = true;
};

}  // namespace quillpak
