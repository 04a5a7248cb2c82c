// The file list: adding, indexing, showing and freeing entries, and the list's commands.
#include "app/FileListView.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QProxyStyle>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <vector>

#include "app/AppIds.h"
#include "app/AppState.h"
#include "app/Commands.h"
#include "app/FileEntry.h"
#include "app/FileListModel.h"
#include "app/Icons.h"
#include "app/OptionsDialog.h"
#include "app/ProcessingDialog.h"
#include "app/Settings.h"
#include "archive/ArchiveReader.h"
#include "archive/JobPlan.h"
#include "platform/core/Files.h"
#include "platform/core/ProcessFolders.h"
#include "platform/qt/FolderPicker.h"
#include "platform/qt/Host.h"

namespace quillpak {

namespace {

std::string Local(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

// The pattern with its "%s" replaced by `value`.
std::string WithArgument(std::string_view pattern, const std::string& value) {
    size_t at = pattern.find("%s");
    if (at == std::string_view::npos) return std::string(pattern);
    return std::string(pattern.substr(0, at)) + value + std::string(pattern.substr(at + 2));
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
constexpr char kTooLarge[] = "The file %s is 2 GiB or larger.\nSuch files cannot be archived.";
constexpr char kBackslash[] =
    "The file %s has a \"\\\" in its name, which archives use between folders.\nSuch files "
    "cannot be archived.";
constexpr char kFolderFailed[] =
    "An error ocurred while adding a folder to the list\nPlease remove the error condition and "
    "try again";
constexpr char kAddFileFilter[] = "All Files (*)";
constexpr char kArchiveFilter[] = "Quillpak archives(*.qpf)";

// Marks the current row with a dotted outline only: the style's own mark tints the whole row,
// which reads as a second, lighter kind of selection.
class ListStyle final : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element != PE_FrameFocusRect) {
            return QProxyStyle::drawPrimitive(element, option, painter, widget);
        }
        const bool selected = option->state & State_Selected;
        painter->save();
        painter->setPen(
            QPen(option->palette.color(selected ? QPalette::HighlightedText : QPalette::Text), 1,
                 Qt::DotLine));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }
};

}  // namespace

FileListView::FileListView(QWidget* parent) : QTreeView(parent), model(new FileListModel(this)) {
    setObjectName(QStringLiteral("FileListView"));
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setItemsExpandable(false);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setContextMenuPolicy(Qt::CustomContextMenu);
    auto* listStyle = new ListStyle;
    listStyle->setParent(this);
    setStyle(listStyle);
    setModel(model);
    connect(this, &QWidget::customContextMenuRequested, this, &FileListView::ShowContextMenu);
    connect(this, &QAbstractItemView::doubleClicked, this, &FileListView::OnDoubleClick);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &FileListView::AvailabilityChanged);
    connect(model, &QAbstractItemModel::rowsInserted, this, &FileListView::AvailabilityChanged);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &FileListView::AvailabilityChanged);
}

FileListView::~FileListView() {
    while (entryList) {
        FileEntry* entry = entryList;
        Unlink(entry);
        FreeEntry(entry);
    }
}

void FileListView::Initialize() {
    for (int column = 0; column < kColumnCount; ++column) {
        setColumnWidth(column, kColumns[column].width);
    }
    header()->setSectionsClickable(true);
    header()->setStretchLastSection(false);
    connect(header(), &QHeaderView::sectionClicked, this, &FileListView::SortByColumn);
    setIconSize(QSize(16, 16));
    model->SetIcons(StatusIcons());
    sortColumn = -1;
    sortAscending = true;
    LoadSettings();
    setAcceptDrops(true);
    if (!startupFile.empty()) AddStartupFile();
}

// ---- Entries and their indexes ----

void FileListView::InsertEntry(FileEntry* entry) {
    entry->prev = nullptr;
    entry->next = entryList;
    if (entryList) entryList->prev = entry;
    entryList = entry;
    Index(entry);
    model->Append(entry);
    ShowEntry(model->RowOf(entry), entry);
}

void FileListView::ShowEntry(int row, FileEntry*) {
    model->ShowRow(row);
}

void FileListView::RefreshEntry(FileEntry* entry) {
    int row = model->RowOf(entry);
    if (row < 0) return;
    Unindex(entry);
    Index(entry);
    ShowEntry(row, entry);
}

void FileListView::Index(FileEntry* entry) {
    Indexed& record = indexed[entry];
    record.path = entry->path;
    record.archive = entry->archive;
    record.archivePath = entry->archive ? entry->archive->ArchivePath() : std::string();
    ++pathUsers[record.path];
    if (record.archive) {
        ++archiveUsers[record.archive];
        ++archivePathUsers[record.archivePath];
    }
}

void FileListView::Unindex(FileEntry* entry) {
    auto found = indexed.find(entry);
    if (found == indexed.end()) return;
    const Indexed& record = found->second;
    auto drop = [](auto& counts, const auto& key) {
        auto count = counts.find(key);
        if (count != counts.end() && --count->second == 0) counts.erase(count);
    };
    drop(pathUsers, record.path);
    if (record.archive) {
        drop(archiveUsers, record.archive);
        drop(archivePathUsers, record.archivePath);
    }
    indexed.erase(found);
}

bool FileListView::IsFileListed(const std::string& path) const {
    return pathUsers.contains(path);
}

bool FileListView::IsArchiveListed(const std::string& path) const {
    return archivePathUsers.contains(path);
}

bool FileListView::IsLastArchiveUser(const FileEntry* entry) const {
    auto users = archiveUsers.find(entry->archive);
    int others = users == archiveUsers.end() ? 0 : users->second;
    if (indexed.contains(entry) && entry->archive) --others;
    return others <= 0;
}

void FileListView::Unlink(FileEntry* entry) {
    if (entry->prev) {
        entry->prev->next = entry->next;
    } else {
        entryList = entry->next;
    }
    if (entry->next) entry->next->prev = entry->prev;
    entry->next = entry->prev = nullptr;
}

// The entry is out of `entryList`; its archive goes with it when no listed entry holds it.
void FileListView::FreeEntry(FileEntry* entry) {
    Unindex(entry);
    if (entry->archive && IsLastArchiveUser(entry)) delete entry->archive;
    delete entry;
}

// ---- Adding ----

bool FileListView::AddArchive(const std::string& path) {
    auto archive = std::make_unique<ArchiveReader>(path);
    // Loading asks for a key at most; its reports and the key dialog belong to the list.
    HostObserver observer(this);
    CancelToken cancel;
    std::vector<std::unique_ptr<MemberRecord>> members =
        archive->LoadCatalog({CurrentJobOptions(), observer, cancel});
    catalogKeyDeclined = archive->LastResult() == JobResult::Cancelled;
    if (members.empty()) return false;
    model->BeginBatch();
    // The last catalog member first: rows show the catalog reversed.
    for (auto member = members.rbegin(); member != members.rend(); ++member) {
        std::unique_ptr<FileEntry> row = MakeRow(std::move(**member));
        row->archive = archive.get();
        row->flags = EntryCompressed;
        InsertEntry(row.release());
    }
    model->EndBatch();
    archive.release();
    return true;
}

// The window lists files to process later: a path already listed is the duplicate, archives are
// listed by their members, and a link is taken as what it leads to.
PlanOptions FileListView::ListPlan(bool folderContents) const {
    PlanOptions options;
    options.oneArchive = false;
    options.isListed = [this](const std::string& path) { return IsFileListed(path); };
    options.recurseSubfolders = theOptions.recurseSubfolders;
    options.folderOperands = false;
    options.skipNamesWithoutDot = folderContents;
    options.listArchives = true;
    options.links = LinkRule::Anywhere;
    options.stopAtFirstProblem = true;
    return options;
}

// The plan's problem comes after all its items, so the list stops where adding one by one would.
bool FileListView::ListPlanned(JobPlan& plan, DuplicateText duplicate) {
    for (PlanItem& item : plan.items) {
        if (item.member) {
            InsertEntry(MakeRow(std::move(*item.member)).release());
        } else if (!AddArchivePath(item.archivePath)) {
            return false;
        }
    }
    for (const Finding& finding : plan.findings) {
        if (!finding.IsProblem()) continue;
        SayProblem(finding, duplicate);
        return false;
    }
    return true;
}

void FileListView::SayProblem(const Finding& finding, DuplicateText duplicate) {
    switch (finding.kind) {
        case FindingKind::Duplicate:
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
            return Warn(WithArgument(kCannotOpen, finding.path), "File error");
    }
}

bool FileListView::AddArchivePath(const std::string& path) {
    if (IsArchiveListed(path)) {
        Warn(WithArgument(kArchiveOpen, path), "Archive open");
        return false;
    }
    if (AddArchive(path)) return true;
    // A declined key question stays silent.
    if (!catalogKeyDeclined) Warn(WithArgument(kCatalogFailed, path), "File error");
    return false;
}

void FileListView::Warn(const std::string& text, const std::string& caption) {
    // Rows added so far are on screen while the box is.
    model->Flush();
    TheHost().MessageBox(this, text, caption, Buttons::Ok, Icon::Warning);
}

void FileListView::AddFiles(const QStringList& paths) {
    AddChosen(paths);
}

void FileListView::AddDropped(const QStringList& paths) {
    AddChosen(paths);
}

void FileListView::AddChosen(const QStringList& paths) {
    std::vector<std::string> operands;
    for (const QString& path : paths) operands.push_back(Local(path));
    JobPlan plan = PlanOperands(operands, ListPlan(false));
    model->BeginBatch();
    ListPlanned(plan, DuplicateText::Long);
    model->EndBatch();
}

void FileListView::AddFolder(const std::string& folder) {
    JobPlan plan = PlanFolderContents(folder, ListPlan(true));
    model->BeginBatch();
    bool ok = ListPlanned(plan, DuplicateText::Short);
    model->EndBatch();
    if (!ok) Warn(kFolderFailed, "File error");
}

void FileListView::AddStartupFile() {
    if (startupFile.find('.') == std::string::npos) return;
    std::string path = startupFile;
    if (!path.starts_with('/')) path = startFolder + "/" + path;
    JobPlan plan = PlanOperands({path}, ListPlan(false));
    ListPlanned(plan, DuplicateText::Short);
}

// ---- Drops ----

namespace {

QStringList LocalFiles(const QMimeData* data) {
    QStringList paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) paths.push_back(url.toLocalFile());
    }
    return paths;
}

}  // namespace

void FileListView::dragEnterEvent(QDragEnterEvent* event) {
    if (acceptDrops() && !LocalFiles(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void FileListView::dragMoveEvent(QDragMoveEvent* event) {
    if (acceptDrops()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void FileListView::dropEvent(QDropEvent* event) {
    if (!acceptDrops()) return event->ignore();
    QStringList paths = LocalFiles(event->mimeData());
    event->acceptProposedAction();
    AddDropped(paths);
}

// ---- Commands ----

int FileListView::SelectedCount() const {
    int count = 0;
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        count += range.height();
    }
    return count;
}

bool FileListView::HandlesCommand(int command) const {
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

bool FileListView::IsAvailable(int command) const {
    switch (command) {
        case CmdRemove:
        case CmdExtract:
            return SelectedCount() > 0;
        case CmdLaunch:
            return SelectedCount() == 1;
        case CmdProcess:
        case CmdSelectAll:
        case CmdSelectZipped:
        case CmdSelectUnzipped:
            return model->rowCount() > 0;
    }
    return true;
}

bool FileListView::RunCommand(int command) {
    if (!HandlesCommand(command)) return false;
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
            OptionsCommand();
            break;
        case CmdManual:
            Manual();
            break;
    }
    return true;
}

void FileListView::AddFileCommand() {
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setDefaultSuffix(QStringLiteral("qpf"));
    dialog.setNameFilters(
        {QString::fromLatin1(kAddFileFilter), QString::fromLatin1(kArchiveFilter)});
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (dialog.exec() != QDialog::Accepted) return;
    AddFiles(dialog.selectedFiles());
}

void FileListView::AddFolderCommand() {
    std::string folder = BrowseForFolder(this, "Choose the folder to add to the list", startFolder);
    if (!folder.empty()) AddFolder(folder);
}

void FileListView::OptionsCommand() {
    ShowOptionsDialog(this);
}

// Only adds to the selection: rows picked by hand stay selected.
void FileListView::SelectWhere(int command) {
    QItemSelection picked;
    int runStart = -1;
    int rows = model->rowCount();
    for (int row = 0; row <= rows; ++row) {
        bool take = false;
        if (row < rows) {
            bool compressed = model->EntryAt(row)->flags & EntryCompressed;
            take = command == CmdSelectAll || (command == CmdSelectZipped) == compressed;
        }
        if (take && runStart < 0) runStart = row;
        if (!take && runStart >= 0) {
            picked.select(model->index(runStart, 0), model->index(row - 1, kColumnCount - 1));
            runStart = -1;
        }
    }
    selectionModel()->select(picked, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void FileListView::Remove() {
    QModelIndexList selected = selectionModel()->selectedRows();
    if (selected.isEmpty()) return;
    std::vector<int> rows;
    rows.reserve(static_cast<size_t>(selected.size()));
    for (const QModelIndex& index : selected) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    std::vector<FileEntry*> doomed;
    doomed.reserve(rows.size());
    for (int row : rows) doomed.push_back(model->EntryAt(row));
    model->RemoveRows(rows);
    for (FileEntry* entry : doomed) {
        Unlink(entry);
        FreeEntry(entry);
    }
}

FileEntry* FileListView::FirstSelectedEntry() const {
    int first = -1;
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        if (first < 0 || range.top() < first) first = range.top();
    }
    return first < 0 ? nullptr : model->EntryAt(first);
}

// xdg-open's exit status tells whether a program took the file; it is read when it ends, so the
// window does not wait for it.
void FileListView::Launch() {
    FileEntry* entry = FirstSelectedEntry();
    if (!entry) return;
    if (entry->flags & EntryCompressed) {
        Warn("The launch command is only valid for uncompressed files", "Launch error");
        return;
    }
    auto* opener = new QProcess(this);
    opener->setWorkingDirectory(QString::fromLocal8Bit(startFolder));
    connect(opener, &QProcess::finished, this,
            [this, opener](int exitCode, QProcess::ExitStatus status) {
                opener->deleteLater();
                OnLaunchFinished(status == QProcess::NormalExit ? exitCode : -1, true);
            });
    connect(opener, &QProcess::errorOccurred, this, [this, opener](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        opener->deleteLater();
        OnLaunchFinished(-1, false);
    });
    opener->start(QStringLiteral("xdg-open"), {QString::fromLocal8Bit(entry->path)});
}

void FileListView::OnLaunchFinished(int exitCode, bool) {
    if (exitCode == 0) return;
    Warn("It was not possible to launch the external editor for the selected file", "Launch error");
}

// Nothing is checked or shown: a missing manual passes silently.
void FileListView::Manual() {
    QProcess::startDetached(QStringLiteral("xdg-open"),
                            {QString::fromLocal8Bit(ProgramFilePath(programFolder, "Help.htm"))},
                            QString::fromLocal8Bit(programFolder));
}

void FileListView::Process() {
    int queued = 0;
    for (FileEntry* entry = entryList; entry; entry = entry->next) {
        if (entry->flags & EntryError) {
            entry->flags &= ~(EntryError | EntryDone);
            RefreshEntry(entry);
        }
        if (!(entry->flags & EntryDone)) {
            entry->flags |= EntryQueued;
            ++queued;
        }
    }
    if (queued == 0) {
        Warn("All the files in the list are already processed", "Nothing to do");
        return;
    }
    setAcceptDrops(false);
    ProcessingDialog dialog(*this);
    dialog.exec();
    setAcceptDrops(true);
}

void FileListView::Extract() {
    int queued = 0;
    for (const QModelIndex& index : selectionModel()->selectedRows()) {
        FileEntry* entry = model->EntryAt(index.row());
        if (!(entry->flags & EntryCompressed)) continue;
        if (entry->flags & EntryError) entry->flags &= ~(EntryError | EntryDone);
        if (!(entry->flags & EntryDone)) {
            entry->flags |= EntryQueued;
            ++queued;
        }
    }
    if (queued == 0) {
        Warn("Please select one or more files to extract and try again", "Nothing to do");
        return;
    }
    ProcessingDialog dialog(*this);
    dialog.exec();
}

void FileListView::SortByColumn(int column) {
    if (column == sortColumn) {
        sortAscending = !sortAscending;
    } else {
        sortColumn = column;
        sortAscending = true;
    }
    model->Sort(sortColumn, sortAscending);
    header()->setSortIndicatorShown(true);
    // Qt's ascending mark points down; here the arrow points to the smallest row, at the top when
    // ascending, as the list's users know it.
    header()->setSortIndicator(sortColumn,
                               sortAscending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

QMenu* FileListView::MakeContextMenu() {
    auto* menu = new QMenu(this);
    for (int id : kContextCommands) {
        if (id == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* item = menu->addAction(QString::fromLatin1(FindCommand(id)->text));
        item->setObjectName(QString::number(id));
        // Not greyed: an unavailable command simply does nothing.
        connect(item, &QAction::triggered, this, [this, id] { RunCommand(id); });
    }
    return menu;
}

void FileListView::ShowContextMenu(const QPoint& position) {
    std::unique_ptr<QMenu> menu(MakeContextMenu());
    menu->exec(viewport()->mapToGlobal(position));
}

void FileListView::OnDoubleClick() {
    FileEntry* entry = FirstSelectedEntry();
    if (!entry) return;
    if (entry->flags & EntryCompressed) {
        RunCommand(CmdExtract);
    } else {
        Launch();
    }
}

}  // namespace quillpak
