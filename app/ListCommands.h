// The file list's commands in one place: adding files, folders, drops and archives, removing,
// selecting, launching, the manual, the options and the runs. The menu bar, the toolbar, the keys
// and the right-click menu all come here; each command is checked against its availability rule
// before it runs.
#pragma once

#include <QObject>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

class QMenu;

namespace quillpak {

class FileListModel;
class FileListView;
struct FileEntry;
struct Finding;
struct JobPlan;
struct PlanOptions;
struct RunSummary;

class ListCommands final : public QObject {
public:
    ListCommands(FileListModel& model, FileListView& view);

    // The list's part of the first update: the settings, drops, the startup file.
    void Initialize();

    // Availability of a command now; commands that are always there answer true.
    bool IsAvailable(int command) const;
    // Runs a command of the list if it is available now; false when it is not the list's.
    bool RunCommand(int command);
    bool HandlesCommand(int command) const;

    // The commands, callable directly by tests. Add File and Add Folder take their choice.
    void AddFiles(const QStringList& paths);
    void AddFolder(const std::string& folder);
    bool AddArchive(const std::string& path);
    // Lists an archive's members as the list lists an archive it is given: an archive listed
    // already or a catalog that cannot be loaded is said in a box; a declined key is silent.
    bool AddArchivePath(const std::string& path);
    bool CatalogKeyDeclined() const { return catalogKeyDeclined; }
    // Lists the members one new archive `output` would hold, planned as qpak plans them: folders
    // under their own names, subfolders included, a ".qpf" file as a file. The first problem is
    // said in a box and ends the listing; false then, or when the user cancels the scan.
    bool AddArchiveMembers(const std::vector<std::string>& operands, const std::string& output);
    void AddStartupFile();
    void SelectWhere(int command);
    void Remove();
    void Launch();
    void Manual();
    void Process();
    void Extract();

    // The right-click menu, built anew each time; the caller owns it.
    QMenu* MakeContextMenu();

    // A folder scan or catalog load is running: the list's commands wait for it.
    bool Busy() const { return busyDepth > 0; }

    // Told what each processing run did, once its dialog has closed.
    std::function<void(const RunSummary& summary)> runEnded;

private:
    enum class DuplicateText { Long, Short };

    // What adding takes and how it is planned: the engine's planner with the window's rules.
    PlanOptions ListPlan(bool folderContents) const;
    // Plans beside the window; an empty plan, marked cancelled, when the user cancels.
    JobPlan PlanInBackground(const std::function<JobPlan(const PlanOptions&)>& plan,
                             PlanOptions options);
    // Marks the list busy for its lifetime; scans and loads nest.
    class BusyScope {
    public:
        explicit BusyScope(ListCommands& commands);
        ~BusyScope();
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        ListCommands& commands;
    };
    void BusyChanged();
    // Lists the plan's members and archives in order, up to the first failure, which it says.
    bool ListPlanned(JobPlan& plan, DuplicateText duplicate);
    void SayProblem(const Finding& finding, DuplicateText duplicate);
    void SayLeftOut(const JobPlan& plan);
    void Warn(const std::string& text, const std::string& caption, const std::string& detail = {});
    void ShowContextMenu(const QPoint& globalPosition);
    void OnActivated();
    void OnLaunchFinished(int exitCode);
    void AddFileCommand();
    void AddFolderCommand();
    void RunProcessing();

    FileListModel& model;
    FileListView& view;
    bool catalogKeyDeclined = false;  // the last catalog load ended at its key question
    std::string catalogFailure;       // what the last failed catalog load's report added
    int busyDepth = 0;
};

}  // namespace quillpak
