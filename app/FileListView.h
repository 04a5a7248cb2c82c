// The file list: the window's one view. It owns the entries (a doubly linked list, newest at
// its head) and the archive objects they share, shows one row per entry, and carries out the
// list's commands. Beside the rows it keeps the indexes that let a duplicate check, an archive
// check or a row update run without a scan of the list.
#pragma once

#include <QTreeView>
#include <string>
#include <unordered_map>

class QMenu;

namespace quillpak {

class FileListModel;
class ArchiveReader;
struct FileEntry;
struct Finding;
struct JobPlan;
struct PlanOptions;

class FileListView final : public QTreeView {
    Q_OBJECT

public:
    explicit FileListView(QWidget* parent = nullptr);
    // Frees every entry from the head on, and each archive with its last entry.
    ~FileListView() override;

    // The first update: columns, icons, the settings, drops, the startup file.
    void Initialize();

    FileEntry* EntryListHead() const { return entryList; }
    FileListModel& Model() const { return *model; }

    void InsertEntry(FileEntry* entry);
    void ShowEntry(int row, FileEntry* entry);
    // Redraws the entry's row and brings the indexes up to date with its path and archive.
    void RefreshEntry(FileEntry* entry);

    bool AddArchive(const std::string& path);
    void AddStartupFile();

    bool IsFileListed(const std::string& path) const;
    bool IsArchiveListed(const std::string& path) const;
    bool IsLastArchiveUser(const FileEntry* entry) const;

    // Availability of a command now; commands that are always there answer true.
    bool IsAvailable(int command) const;
    // Runs a command of the view if it is available now; false when it is not the view's.
    bool RunCommand(int command);
    bool HandlesCommand(int command) const;

    // The commands, callable directly by tests. Add File and Add Folder take their choice.
    void AddFiles(const QStringList& paths);
    void AddFolder(const std::string& folder);
    void AddDropped(const QStringList& paths);
    void SelectWhere(int command);
    void Remove();
    void Launch();
    void Manual();
    void Process();
    void Extract();
    void SortByColumn(int column);

    int SelectedCount() const;
    // The right-click menu, built anew each time; the caller owns it.
    QMenu* MakeContextMenu();
    int SortColumn() const { return sortColumn; }
    bool SortAscending() const { return sortAscending; }

signals:
    // The list or its selection changed, so the availability of commands may have.
    void AvailabilityChanged();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    enum class DuplicateText { Long, Short };

    struct Indexed {
        std::string path;
        ArchiveReader* archive = nullptr;
        std::string archivePath;
    };

    // What adding takes and how it is planned: the engine's planner with the window's rules.
    PlanOptions ListPlan(bool folderContents) const;
    void AddChosen(const QStringList& paths);
    // Lists the plan's members and archives in order, up to the first failure, which it says.
    bool ListPlanned(JobPlan& plan, DuplicateText duplicate);
    void SayProblem(const Finding& finding, DuplicateText duplicate);
    bool AddArchivePath(const std::string& path);
    void Warn(const std::string& text, const std::string& caption);
    void ShowContextMenu(const QPoint& position);
    void OnDoubleClick();
    void OnLaunchFinished(int exitCode, bool started);
    void AddFileCommand();
    void AddFolderCommand();
    void OptionsCommand();

    void Index(FileEntry* entry);
    void Unindex(FileEntry* entry);
    void Unlink(FileEntry* entry);
    void FreeEntry(FileEntry* entry);
    FileEntry* FirstSelectedEntry() const;

    FileListModel* model;
    bool catalogKeyDeclined = false;  // the last catalog load ended at its key question
    FileEntry* entryList = nullptr;
    int sortColumn = -1;
    bool sortAscending = true;
    std::unordered_map<const FileEntry*, Indexed> indexed;
    std::unordered_map<std::string, int> pathUsers;
    std::unordered_map<std::string, int> archivePathUsers;
    std::unordered_map<const ArchiveReader*, int> archiveUsers;
};

}  // namespace quillpak
