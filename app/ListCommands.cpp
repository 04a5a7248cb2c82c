// The list's commands: adding through the engine's planner, removing, selecting, launching and
// starting runs.
#include "app/ListCommands.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMenu>
#include <QProcess>
#include <atomic>
#include <memory>
#include <vector>

#include "app/AppIds.h"
#include "app/AppState.h"
#include "app/BackgroundWork.h"
#include "app/Commands.h"
#include "app/FileEntry.h"
#include "app/FileListModel.h"
#include "app/FileListView.h"
#include "app/OptionsDialog.h"
#include "app/ProcessingDialog.h"
#include "app/Settings.h"
#include "archive/ArchiveReader.h"
#include "archive/JobPlan.h"
#include "archive/JobReporter.h"
#include "platform/core/Files.h"
#include "platform/core/ProcessFolders.h"
#include "platform/qt/FolderPicker.h"
#include "platform/qt/Host.h"

namespace quillpak {

namespace {

// Paths and texts are kept as local 8-bit std::string throughout these commands.
std::string Local(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

// The pattern with its "%s" replaced by `value`.
std::string WithArgument(std::string_view pattern, const std::string& value) {
    // Only the first "%s" is replaced; a pattern without one comes back unchanged.
    size_t at = pattern.find("%s");
    if (at == std::string_view::npos) return std::string(pattern);
    return std::string(pattern.substr(0, at)) + value + std::string(pattern.substr(at + 2));
}

// A finding's text, which begins in lower case, as a sentence of its own under a box's text.
std::string AsSentence(std::string text) {
    // Only a first ASCII lower-case letter is raised, and a full stop is added unless one ends the
    // text: "permission denied" gives "Permission denied.". An empty text stays empty.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = char(text[0] - 'a' + 'A');
    return text.empty() || text.ends_with('.') ? text : text + ".";
}

constexpr char kDuplicateLong[] =
    "The file %s is already in the list.\nDuplicates are not allowed. Please make another "
    "selection and try again.";
constexpr char kDuplicateShort[] =
    "The file %s is already in the list.\nDuplicates are not allowed.";
constexpr char kArchiveOpen[] =
    "One or more files belonging to the archive %s are already in the list.\nPlease remove "
    "those files and try again.";
constexpr char kCatalogFailed[] =
    "Couldn't load the catalog for the archive %s\nPlease confirm that the file exists and can "
    "be accessed by this program.";
constexpr char kCannotOpen[] =
    "Couldn't open the file %s.\nPlease confirm that the file exists and can be accessed by "
    "this program.";
constexpr char kTooLarge[] =
    "The file %s is 2 GiB or larger.\nOnly the extended format (Edit, Options) can archive it.";
constexpr char kBackslash[] =
    "The file %s has a \"\\\" in its name, which archives use between folders.\nSuch files "
    "cannot be archived.";
constexpr char kFolderFailed[] =
    "An error ocurred while adding a folder to the list\nPlease remove the error condition and "
    "try again";
constexpr char kAddFileFilter[] = "All Files (*)";
constexpr char kArchiveFilter[] = "Quillpak archives(*.qpf)";

// Marks the current row with a dotted outline only: the style's own mark tints the whole row,

}  // namespace

ListCommands::ListCommands(FileListModel& model, FileListView& view)
    : QObject(&view), model(model), view(view) {
    // Added once the drop is over: the drag source waits for its end.
    connect(&view, &FileListView::FilesDropped, this, &ListCommands::AddFiles,
            Qt::QueuedConnection);
    connect(&view, &FileListView::ContextMenuWanted, this, &ListCommands::ShowContextMenu);
    connect(&view, &FileListView::EntryActivated, this, &ListCommands::OnActivated);
}

void ListCommands::Initialize() {
    // Settings are loaded before drops are accepted and the startup file is added, so the first
    // plan uses the loaded options.
    LoadSettings();
    view.setAcceptDrops(true);
    if (!startupFile.empty()) AddStartupFile();
}

// ---- Adding ----

// Loading asks for a key at most; its reports and the key dialog belong to the list.
bool ListCommands::AddArchive(const std::string& path) {
    // Shared because every row of the archive keeps a pointer to it; the archive lives as long as
    // any of its rows does.
    auto archive = std::make_shared<ArchiveReader>(path);
    std::vector<std::unique_ptr<MemberRecord>> members;
    CancelToken cancel;
    const JobOptions options = CurrentJobOptions();
    BusyScope busy(*this);
    RunInBackground(
        &view, cancel,
        [&](JobObserver& observer) {
            members = archive->LoadCatalog({options, observer, cancel});
            return archive->LastResult();
        },
        [&] {
            return QStringLiteral("Reading the catalog of %1")
                .arg(QString::fromLocal8Bit(files::BaseName(path)));
        });
    // A cancelled load is recorded as a declined key, which AddArchivePath then passes over in
    // silence.
    catalogKeyDeclined = archive->LastResult() == JobResult::Cancelled;
    catalogFailure = ReportDetails(archive->LastReport());
    // A catalog without members adds no rows and counts as a failure, with whatever report the
    // load left.
    if (members.empty()) return false;
    model.BeginBatch();
    // The last catalog member first: rows show the catalog reversed.
    for (auto member = members.rbegin(); member != members.rend(); ++member) {
        std::unique_ptr<FileEntry> row = MakeRow(std::move(**member));
        row->archive = archive;
        // The flags are set outright, replacing any MakeRow gave: the row starts compressed and
        // with no run state.
        row->flags = EntryCompressed;
        model.Append(std::move(row));
    }
    model.EndBatch();
    return true;
}

PlanOptions ListCommands::ListPlan(bool folderContents) const {
    PlanOptions options;
    options.oneArchive = false;
    // Taken now: the scan runs on another thread, and nothing is added meanwhile.
    options.isListed = [listed = model.ListedPaths()](const std::string& path) {
        return listed.contains(path);
    };
    options.recurseSubfolders = theOptions.recurseSubfolders;
    // A file of 2 GiB or more is listed only while it could be archived.
    options.extendedFormat = theOptions.extendedFormat;
    options.folderOperands = false;
    // Names without a dot are skipped, and left-out items noted, only when a folder's contents are
    // listed.
    options.skipNamesWithoutDot = folderContents;
    options.listArchives = true;
    // Inside a folder, links are followed as qpak follows them, and an unreadable file is left
    // out with the hidden and dotless names, all said once the folder is listed.
    options.links = LinkRule::InsideOnly;
    options.noteLeftOut = folderContents;
    options.stopAtFirstProblem = true;
    return options;
}

JobPlan ListCommands::PlanInBackground(const std::function<JobPlan(const PlanOptions&)>& plan,
                                       PlanOptions options) {
    // The token and the counter live on this stack; the plan's pointers to them are used only
    // while this call runs.
    CancelToken cancel;
    std::atomic<size_t> looked{0};
    options.cancel = &cancel;
    // The worker stores the count and the busy label reads it; only the number is shared, so
    // relaxed ordering suffices.
    options.onProgress = [&looked](size_t count) {
        looked.store(count, std::memory_order_relaxed);
    };
    JobPlan planned;
    BusyScope busy(*this);
    RunInBackground(
        &view, cancel,
        [&](JobObserver&) {
            planned = plan(options);
            return planned.cancelled ? JobResult::Cancelled : JobResult::Done;
        },
        [&] {
            return QStringLiteral("Adding to the list: %L1 files looked at")
                .arg(looked.load(std::memory_order_relaxed));
        });
    // A cancelled plan is replaced by an empty one still marked cancelled, so callers add none of
    // what it found.
    if (planned.cancelled) planned = JobPlan{{}, {}, true};
    return planned;
}

ListCommands::BusyScope::BusyScope(ListCommands& commands) : commands(commands) {
    // Only the outermost scope changes the busy state: ListPlanned holds one while AddArchive
    // takes another, and the list turns busy and idle once each.
    if (commands.busyDepth++ == 0) commands.BusyChanged();
}

ListCommands::BusyScope::~BusyScope() {
    if (--commands.busyDepth == 0) commands.BusyChanged();
}

// While the list is busy its commands wait, and drops are refused.
void ListCommands::BusyChanged() {
    // Drops are refused exactly while the list is busy.
    view.setAcceptDrops(!Busy());
    emit view.AvailabilityChanged();
}

// The plan's problem comes after all its items, so the list stops where adding one by one would.
// Rows go in batches of a twentieth of a second, the window drawing between them: a drawing per
// thousand rows would cost more than the rows.
bool ListCommands::ListPlanned(JobPlan& plan, DuplicateText duplicate) {
    constexpr qint64 kBatchMilliseconds = 50;
    QElapsedTimer batch;
    batch.start();
    BusyScope busy(*this);
    for (PlanItem& item : plan.items) {
        if (item.member) {
            model.Append(MakeRow(std::move(*item.member)));
        } else if (!AddArchivePath(item.archivePath)) {
            return false;
        }
        if (batch.hasExpired(kBatchMilliseconds)) {
            model.Flush();
            // Events are handled between batches so the window redraws; commands stay unavailable
            // and drops refused meanwhile, because the scope keeps the list busy.
            QCoreApplication::processEvents();
            batch.restart();
        }
    }
    for (const Finding& finding : plan.findings) {
        // Only the first problem is told; findings that are not problems, such as left-out items,
        // are left to SayLeftOut.
        if (!finding.IsProblem()) continue;
        SayProblem(finding, duplicate);
        return false;
    }
    return true;
}

void ListCommands::SayProblem(const Finding& finding, DuplicateText duplicate) {
    switch (finding.kind) {
        case FindingKind::Duplicate:
            // The long text asks for another selection and goes with files picked or dropped;
            // folders and the startup file get the short one.
            return Warn(
                WithArgument(duplicate == DuplicateText::Long ? kDuplicateLong : kDuplicateShort,
                             finding.path),
                "Duplicate file");
        case FindingKind::TooLarge:
            return Warn(WithArgument(kTooLarge, finding.path), "File error");
        case FindingKind::Backslash:
            return Warn(WithArgument(kBackslash, finding.path), "File error");
        case FindingKind::UnreadableFolder:
            return;  // Add Folder's own message says it
        default:
            // Any other finding is told as a file that cannot be opened, with the finding's own
            // text as the box's detail.
            return Warn(WithArgument(kCannotOpen, finding.path), "File error",
                        AsSentence(finding.text));
    }
}

bool ListCommands::AddArchivePath(const std::string& path) {
    // Rows of the archive already listed refuse it before any load, so one archive is never loaded
    // twice.
    if (model.IsArchiveListed(path)) {
        Warn(WithArgument(kArchiveOpen, path), "Archive open");
        return false;
    }
    if (AddArchive(path)) return true;
    // A declined key question stays silent.
    if (!catalogKeyDeclined) {
        Warn(WithArgument(kCatalogFailed, path), "File error", catalogFailure);
    }
    return false;
}

void ListCommands::Warn(const std::string& text, const std::string& caption,
                        const std::string& detail) {
    // Rows added so far are on screen while the box is.
    model.Flush();
    TheHost().MessageBox(&view, text, caption, Buttons::Ok, Icon::Warning, detail);
}

void ListCommands::AddFiles(const QStringList& paths) {
    // Files dropped or picked while the list is busy are ignored.
    if (Busy()) return;
    std::vector<std::string> operands;
    for (const QString& path : paths) operands.push_back(Local(path));
    JobPlan plan = PlanInBackground(
        [&operands](const PlanOptions& options) { return PlanOperands(operands, options); },
        ListPlan(false));
    model.BeginBatch();
    // The result is not needed: ListPlanned has already told the problem, and EndBatch shows the
    // rows added before it.
    ListPlanned(plan, DuplicateText::Long);
    model.EndBatch();
}

void ListCommands::AddFolder(const std::string& folder) {
    if (Busy()) return;
    JobPlan plan = PlanInBackground(
        [&folder](const PlanOptions& options) { return PlanFolderContents(folder, options); },
        ListPlan(true));
    // A cancelled scan shows nothing; AddFiles needs no such check, since an empty plan adds
    // nothing.
    if (plan.cancelled) return;
    model.BeginBatch();
    bool ok = ListPlanned(plan, DuplicateText::Short);
    model.EndBatch();
    // After a failure the folder's own message follows the file's, and the left-out notice comes
    // either way.
    if (!ok) Warn(kFolderFailed, "File error");
    SayLeftOut(plan);
}

// One notice for all a scan left out, with the first few of them: a folder of thousands of
// hidden files must not bring thousands of boxes.
void ListCommands::SayLeftOut(const JobPlan& plan) {
    constexpr int kNamed = 5;
    std::vector<const Finding*> leftOut;
    for (const Finding& finding : plan.findings) {
        if (finding.kind == FindingKind::LeftOut || finding.kind == FindingKind::Skipped) {
            leftOut.push_back(&finding);
        }
    }
    if (leftOut.empty()) return;
    std::string text =
        std::to_string(leftOut.size()) +
        (leftOut.size() == 1 ? " item of the folder was" : " items of the folder were") +
        " left out of the list:";
    // With seven items left out, five are named and the notice ends with "and 2 more.".
    for (size_t i = 0; i < leftOut.size() && i < kNamed; ++i) text += "\n" + leftOut[i]->text;
    if (leftOut.size() > kNamed) {
        text += "\nand " + std::to_string(leftOut.size() - kNamed) + " more.";
    }
    Warn(text, "Items left out");
}

bool ListCommands::AddArchiveMembers(const std::vector<std::string>& operands,
                                     const std::string& output) {
    // Unlike the list's plan, this one has no listed-path check and names the output archive, so
    // the planner knows what is being made.
    PlanOptions options;
    options.output = output;
    options.extendedFormat = theOptions.extendedFormat;
    options.links = LinkRule::InsideOnly;
    options.stopAtFirstProblem = true;
    JobPlan plan = PlanInBackground(
        [&operands](const PlanOptions& planned) { return PlanOperands(operands, planned); },
        options);
    if (plan.cancelled) return false;
    for (const Finding& finding : plan.findings) {
        if (!finding.IsProblem()) continue;
        // Any problem abandons the archive before a single row is added.
        Warn("The archive " + output + " cannot be made.", "File error", AsSentence(finding.text));
        return false;
    }
    model.BeginBatch();
    for (PlanItem& item : plan.items) model.Append(MakeRow(std::move(*item.member)));
    model.EndBatch();
    return true;
}

void ListCommands::AddStartupFile() {
    // A startup file without a dot is not added; a relative one is taken from the start folder.
    if (startupFile.find('.') == std::string::npos) return;
    std::string path = startupFile;
    if (!path.starts_with('/')) path = startFolder + "/" + path;
    JobPlan plan = PlanInBackground(
        [&path](const PlanOptions& options) { return PlanOperands({path}, options); },
        ListPlan(false));
    ListPlanned(plan, DuplicateText::Short);
}

// ---- Commands ----

bool ListCommands::HandlesCommand(int command) const {
    // These are the commands this object runs; RunCommand returns false for any other, leaving it
    // to the window's other handlers.
    switch (command) {
        case CmdAddFile:
        case CmdAddFolder:
        case CmdRemove:
        case CmdProcess:
        case CmdExtract:
        case CmdLaunch:
        case CmdSelectAll:
        case CmdSelectZipped:
        case CmdSelectUnzipped:
        case CmdOptions:
        case CmdManual:
            return true;
    }
    return false;
}

bool ListCommands::IsAvailable(int command) const {
    // Being busy disables only the list's own commands.
    if (Busy() && HandlesCommand(command)) return false;
    switch (command) {
        case CmdRemove:
        case CmdExtract:
            return view.SelectedCount() > 0;
        case CmdLaunch:
            return view.SelectedCount() == 1;
        case CmdProcess:
        case CmdSelectAll:
        case CmdSelectZipped:
        case CmdSelectUnzipped:
            return model.rowCount() > 0;
    }
    // Adding, options and the manual are always available while the list is idle.
    return true;
}

bool ListCommands::RunCommand(int command) {
    if (!HandlesCommand(command)) return false;
    // An unavailable command still counts as handled, and does nothing.
    if (!IsAvailable(command)) return true;
    switch (command) {
        case CmdAddFile:
            AddFileCommand();
            break;
        case CmdAddFolder:
            AddFolderCommand();
            break;
        case CmdRemove:
            Remove();
            break;
        case CmdProcess:
            Process();
            break;
        case CmdExtract:
            Extract();
            break;
        case CmdLaunch:
            Launch();
            break;
        case CmdSelectAll:
        case CmdSelectZipped:
        case CmdSelectUnzipped:
            SelectWhere(command);
            break;
        case CmdOptions:
            ShowOptionsDialog(&view);
            break;
        case CmdManual:
            Manual();
            break;
    }
    return true;
}

void ListCommands::AddFileCommand() {
    QFileDialog dialog(&view);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    // A name typed without an extension gets ".qpf".
    dialog.setDefaultSuffix(QStringLiteral("qpf"));
    dialog.setNameFilters(
        {QString::fromLatin1(kAddFileFilter), QString::fromLatin1(kArchiveFilter)});
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (dialog.exec() != QDialog::Accepted) return;
    AddFiles(dialog.selectedFiles());
}

void ListCommands::AddFolderCommand() {
    std::string folder =
        BrowseForFolder(&view, "Choose the folder to add to the list", startFolder);
    // An empty folder means the picker was cancelled.
    if (!folder.empty()) AddFolder(folder);
}

// Only adds to the selection: rows picked by hand stay selected.
void ListCommands::SelectWhere(int command) {
    QItemSelection picked;
    int runStart = -1;
    int rows = model.rowCount();
    // The loop runs one step past the last row, which counts as not taken and so closes a run that
    // reaches the end: with rows 3 and 4 of five compressed, Select Zipped closes the range 3 to 4
    // at row 5.
    for (int row = 0; row <= rows; ++row) {
        bool take = false;
        if (row < rows) {
            bool compressed = model.EntryAt(row)->flags & EntryCompressed;
            // Select Zipped takes the compressed rows, Select Unzipped the others.
            take = command == CmdSelectAll || (command == CmdSelectZipped) == compressed;
        }
        if (take && runStart < 0) runStart = row;
        if (!take && runStart >= 0) {
            picked.select(model.index(runStart, 0), model.index(row - 1, kColumnCount - 1));
            runStart = -1;
        }
    }
    view.selectionModel()->select(picked, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Nothing on disk goes; an archive goes with the last of its rows.
void ListCommands::Remove() {
    QModelIndexList selected = view.selectionModel()->selectedRows();
    std::vector<int> rows;
    rows.reserve(static_cast<size_t>(selected.size()));
    for (const QModelIndex& index : selected) rows.push_back(index.row());
    // RemoveRows needs its rows in ascending order.
    std::sort(rows.begin(), rows.end());
    model.RemoveRows(rows);
}

void ListCommands::Launch() {
    FileEntry* entry = view.FirstSelectedEntry();
    if (!entry) return;
    if (entry->flags & EntryCompressed) {
        Warn("The launch command is only valid for uncompressed files", "Launch error");
        return;
    }
    // The process is parented to these commands and deleted later once it finishes or fails to
    // start; a failed start is the one error that brings no finished signal.
    auto* opener = new QProcess(this);
    opener->setWorkingDirectory(QString::fromLocal8Bit(startFolder));
    connect(opener, &QProcess::finished, this,
            [this, opener](int exitCode, QProcess::ExitStatus status) {
                opener->deleteLater();
                // An abnormal end counts as -1, so a crash, like any nonzero exit code, brings the
                // launch warning.
                OnLaunchFinished(status == QProcess::NormalExit ? exitCode : -1);
            });
    connect(opener, &QProcess::errorOccurred, this, [this, opener](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        opener->deleteLater();
        OnLaunchFinished(-1);
    });
    opener->start(QStringLiteral("xdg-open"), {QString::fromLocal8Bit(entry->path)});
}

void ListCommands::OnLaunchFinished(int exitCode) {
    if (exitCode == 0) return;
    Warn("It was not possible to launch the external editor for the selected file", "Launch error");
}

// Nothing is checked or shown: a missing manual passes silently.
void ListCommands::Manual() {
    QProcess::startDetached(QStringLiteral("xdg-open"),
                            {QString::fromLocal8Bit(ProgramFilePath(programFolder, "Help.htm"))},
                            QString::fromLocal8Bit(programFolder));
}

void ListCommands::Process() {
    int queued = 0;
    for (FileEntry* entry : model.NewestFirst()) {
        if (entry->flags & EntryError) {
            // An entry with an error loses it and its done mark and is redrawn at once, so it is
            // run again.
            entry->flags &= ~(EntryError | EntryDone);
            model.Refresh(entry);
        }
        if (!(entry->flags & EntryDone)) {
            // Done entries are not queued again; for the others the queued mark replaces a skip,
            // so Skipped and Compressed becomes Compressed and Queued.
            entry->flags = (entry->flags & ~EntrySkipped) | EntryQueued;
            ++queued;
        }
    }
    if (queued == 0) {
        Warn("All the files in the list are already processed", "Nothing to do");
        return;
    }
    // Drops stay refused for the whole run.
    view.setAcceptDrops(false);
    RunProcessing();
    view.setAcceptDrops(true);
}

void ListCommands::Extract() {
    int queued = 0;
    for (FileEntry* entry : view.SelectedEntries()) {
        // Selected rows that are not compressed are passed over.
        if (!(entry->flags & EntryCompressed)) continue;
        if (entry->flags & EntryError) entry->flags &= ~(EntryError | EntryDone);
        if (!(entry->flags & EntryDone)) {
            entry->flags = (entry->flags & ~EntrySkipped) | EntryQueued;
            ++queued;
        }
    }
    if (queued == 0) {
        Warn("Please select one or more files to extract and try again", "Nothing to do");
        return;
    }
    RunProcessing();
}

void ListCommands::RunProcessing() {
    ProcessingDialog dialog(model, view.window());
    dialog.exec();
    // runEnded is optional; when set it receives the run's summary.
    if (runEnded) runEnded(dialog.Summary());
}

QMenu* ListCommands::MakeContextMenu() {
    auto* menu = new QMenu(&view);
    for (int id : kContextCommands) {
        // A zero in the command list stands for a separator.
        if (id == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* item = menu->addAction(QString::fromLatin1(FindCommand(id)->text));
        // The command's id as the object name identifies the menu item.
        item->setObjectName(QString::number(id));
        // Not greyed: an unavailable command simply does nothing.
        connect(item, &QAction::triggered, this, [this, id] { RunCommand(id); });
    }
    return menu;
}

void ListCommands::ShowContextMenu(const QPoint& globalPosition) {
    // The unique_ptr deletes the menu once exec returns, although it is also parented to the view.
    std::unique_ptr<QMenu> menu(MakeContextMenu());
    menu->exec(globalPosition);
}

void ListCommands::OnActivated() {
    FileEntry* entry = view.FirstSelectedEntry();
    if (!entry) return;
    if (entry->flags & EntryCompressed) {
        // Extract runs over every selected compressed row, not only the first one.
        RunCommand(CmdExtract);
    } else {
        // Launch is called directly, so it opens the first selected row even when several are
        // selected, where the Launch command itself would be unavailable.
        Launch();
    }
}

}  // namespace quillpak
