// The file managers' actions: the names they pick and their runs over a list no window shows.
#include "app/FileManagerActions.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <utility>

#include "app/AppState.h"
#include "app/FileEntry.h"
#include "app/FileListModel.h"
#include "app/FileListView.h"
#include "app/ListCommands.h"
#include "app/ProcessingDialog.h"
#include "app/Settings.h"
#include "archive/StoredNames.h"
#include "platform/core/Files.h"

namespace quillpak {

namespace {

// ActionUsage returns this text as it stands.
constexpr char kUsage[] =
    "Usage: quillpak [FILE]\n"
    "       quillpak --extract-here [--in FOLDER] ARCHIVE...\n"
    "       quillpak --compress PATH...\n"
    "       quillpak --help\n"
    "\n"
    "Without an option, the archiver's window starts, with FILE (an archive's members, or a\n"
    "file or folder to compress) in its list.\n"
    "\n"
    "  --extract-here  extract each archive into its own folder (with --in, into FOLDER): its\n"
    "                  members go there when they have one top-level file or folder, else into\n"
    "                  a new folder named after the archive, \"NAME\" or \"NAME (2)\" when that\n"
    "                  is taken\n"
    "  --compress      compress the files and folders into one archive beside them, named after\n"
    "                  the one item (a file without its extension) or after the folder holding\n"
    "                  several: \"NAME.qpf\", or \"NAME (2).qpf\" when that is taken\n"
    "\n"
    "Both show the window's progress dialog alone and ask before any file is replaced. The\n"
    "options of the window (maximum compression, extended format and its fast coding,\n"
    "encryption) apply; where the output goes is the action's.\n"
    "\n"
    "Exit status: 0 done, 1 failure, 2 usage error, 3 cancelled, 128 + N ended by signal N.\n";

// Appended to compressed archives' names, and matched regardless of case when extract-here names a
// folder after an archive.
constexpr char kArchiveExtension[] = ".qpf";
// A name for the archive of items in "/", which has none.
constexpr char kRootArchiveStem[] = "Archive";

// "/a/b/" is "/a/b"; "/" stays.
std::string WithoutFinalSlash(std::string path) {
    while (path.size() > 1 && path.ends_with('/')) path.pop_back();
    return path;
}

// A relative path is joined to the current folder and trailing slashes go from both: "docs/" in
// "/home/u/" gives "/home/u/docs". Components such as ".." are kept as written.
std::string Absolute(const std::string& path, const std::string& currentFolder) {
    if (path.starts_with('/')) return WithoutFinalSlash(path);
    return WithoutFinalSlash(WithoutFinalSlash(currentFolder) + "/" + path);
}

// Anything at all, a dangling link included, takes a name.
bool NameTaken(const std::string& path) {
    struct stat info;
    // lstat does not follow a link, so a link whose target is gone still counts.
    return ::lstat(path.c_str(), &info) == 0;
}

bool IsFolder(const std::string& path) {
    struct stat info;
    // stat follows links, so a link to a folder counts as a folder; a missing path is no folder.
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The name without its extension; a name that is all extension (".wav") keeps it.
std::string Stem(const std::string& name) {
    size_t dot = name.rfind('.');
    // "song.tar.gz" gives "song.tar"; a name without a dot, or with its only dot first, stays
    // whole.
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

ActionRequest Usage(std::string error) {
    ActionRequest request;
    request.kind = ActionKind::UsageError;
    request.error = std::move(error);
    return request;
}

// The first component after any leading slashes: "/docs/a.txt" gives "docs", "a.txt" gives itself.
// A name of slashes only comes back unchanged.
std::string TopLevelName(const std::string& storedName) {
    const std::string relative = NativeRelativePath(storedName);
    size_t start = relative.find_first_not_of('/');
    if (start == std::string::npos) return relative;
    return relative.substr(start, relative.find('/', start) - start);
}

// A list no window shows, for the list's own adding and its boxes.
struct HiddenList {
    // The members are built in this order because the view needs the model and the commands need
    // both; at the end the view goes first, taking the commands with it, and the model last.
    FileListModel model;
    FileListView view{model};
    ListCommands& commands = *new ListCommands(model, view);  // owned by the view
};

void QueueAll(FileListModel& model) {
    // Only the flags change; the hidden rows are not refreshed.
    for (FileEntry* entry : model.NewestFirst()) entry->flags |= EntryQueued;
}

// Runs the window's progress dialog over every queued entry. Done when every entry was done or
// kept at the user's word.
int RunQueued(FileListModel& model) {
    // The entries are taken before the run, so the check afterwards looks at the same entries the
    // dialog was given.
    const std::vector<FileEntry*> entries = model.NewestFirst();
    ProcessingDialog dialog(model, nullptr);
    dialog.exec();
    if (dialog.Summary().cancelled) return kActionCancelled;
    for (const FileEntry* entry : entries) {
        // An entry still queued, neither done nor skipped, counts as a failure just as an entry
        // with an error does.
        if ((entry->flags & EntryError) || !(entry->flags & (EntryDone | EntrySkipped))) {
            return kActionFailed;
        }
    }
    return kActionDone;
}

// The options of a run that writes only where the action says and asks before replacing.
void TakeActionOptions() {
    InitProcessFolders();
    // Settings are loaded before the override, so the settings file cannot turn silent overwriting
    // back on.
    LoadSettings();
    theOptions.overwriteFiles = false;
}

int ExtractHere(const std::string& archivePath, const std::string& parent) {
    HiddenList list;
    if (!list.commands.AddArchivePath(archivePath)) {
        // A declined key is a cancellation; any other failed load is a failure.
        return list.commands.CatalogKeyDeclined() ? kActionCancelled : kActionFailed;
    }
    std::vector<std::string> storedNames;
    // The paths of the catalog's rows are the stored names that decide the target folder.
    for (const FileEntry* entry : list.model.NewestFirst()) storedNames.push_back(entry->path);
    const std::string folder = ExtractHereFolder(parent, archivePath, storedNames);
    // Checked before the run, so only a folder this run has created is ever removed afterwards.
    const bool newFolder = !NameTaken(folder);
    theOptions.decompressedFolder = FolderWithFinalSlash(folder);
    QueueAll(list.model);
    const int status = RunQueued(list.model);
    // A run that made its folder and put nothing in it leaves none; rmdir keeps a folder that
    // holds anything.
    if (newFolder && status != kActionDone) ::rmdir(folder.c_str());
    return status;
}

int Compress(const std::vector<std::string>& paths) {
    HiddenList list;
    const std::string archive = CompressedArchivePath(paths);
    if (!list.commands.AddArchiveMembers(paths, archive)) return kActionFailed;
    // One output file, the chosen archive name, neither self-extracting nor split, whatever the
    // loaded settings said.
    theOptions.singleOutputFile = true;
    theOptions.outputFileName = archive;
    theOptions.selfExtracting = false;
    theOptions.splitMode = SplitNone;
    QueueAll(list.model);
    return RunQueued(list.model);
}

}  // namespace

ActionRequest ParseActionArguments(const std::vector<std::string>& arguments,
                                   const std::string& currentFolder) {
    ActionRequest request;
    // No arguments at all start the window.
    if (arguments.empty()) return request;
    const std::string& first = arguments[0];
    if (first == "-h" || first == "--help") {
        request.kind = ActionKind::Help;
    } else if (first == "--extract-here") {
        request.kind = ActionKind::ExtractHere;
    } else if (first == "--compress") {
        request.kind = ActionKind::Compress;
    }
    // An unknown first argument leaves the kind Window, and the rest of the arguments are not read
    // here.
    if (request.kind == ActionKind::Window || request.kind == ActionKind::Help) return request;
    bool options = true;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // After "--" every argument is a path, so "--compress -- -x" compresses "-x"; a lone "-"
        // is a path in any position.
        if (options && argument == "--") {
            options = false;
        } else if (options && argument == "--in" && request.kind == ActionKind::ExtractHere) {
            if (++i == arguments.size()) {
                return Usage("--in needs a folder");
            }
            // Only extract-here takes --in; a repeated --in keeps the last folder.
            request.parent = Absolute(arguments[i], currentFolder);
        } else if (options && argument.starts_with('-') && argument.size() > 1) {
            return Usage("unknown option " + argument);
        } else {
            request.paths.push_back(Absolute(argument, currentFolder));
        }
    }
    // "--extract-here --in /tmp" names no archive and so gives "--extract-here needs at least one
    // path".
    if (request.paths.empty()) {
        return Usage(first + " needs at least one path");
    }
    return request;
}

const char* ActionUsage() {
    return kUsage;
}

std::string FreeName(const std::string& folder, const std::string& stem,
                     const std::string& extension) {
    const std::string base = folder + "/" + stem;
    std::string path = base + extension;
    // Numbering starts at 2: with "a.qpf" and "a (2).qpf" present, the result is "a (3).qpf".
    for (int number = 2; NameTaken(path); ++number) {
        path = base + " (" + std::to_string(number) + ")" + extension;
    }
    return path;
}

std::string ExtractHereFolder(const std::string& parent, const std::string& archivePath,
                              const std::vector<std::string>& storedNames) {
    // Without --in the archive's own folder is used.
    const std::string folder = parent.empty() ? files::FolderOf(archivePath) : parent;
    std::set<std::string> topLevel;
    // The set keeps each top-level name once, so ten members under "docs/" count as one; an empty
    // catalog has none and gets a new folder.
    for (const std::string& name : storedNames) topLevel.insert(TopLevelName(name));
    // An empty folder here stands for "/".
    if (topLevel.size() == 1) return folder.empty() ? "/" : folder;
    std::string name = files::BaseName(archivePath);
    // Only a name longer than the extension loses it: "Photos.QPF" gives "Photos", while ".qpf"
    // keeps its name.
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, kArchiveExtension) == 0) {
        name.resize(name.size() - 4);
    }
    return FreeName(folder, name, "");
}

std::string CompressedArchivePath(const std::vector<std::string>& paths) {
    const std::string& first = paths.front();
    const std::string folder = files::FolderOf(first);
    std::string stem;
    // Several items are named after the first one's folder: "/home/u/a.txt" and "/home/u/b" give
    // "/home/u/u.qpf".
    if (paths.size() > 1) {
        stem = files::BaseName(folder);
    } else {
        const std::string name = files::BaseName(first);
        // A folder keeps its whole name, so "my.project" gives "my.project.qpf", while the file
        // "notes.txt" gives "notes.qpf".
        stem = IsFolder(first) ? name : Stem(name);
    }
    // The folder "/" has no base name, so its items get the fixed stem instead.
    if (stem.empty()) stem = kRootArchiveStem;
    return FreeName(folder, stem, kArchiveExtension);
}

int RunAction(const ActionRequest& request, const std::function<bool()>& interrupted) {
    TakeActionOptions();
    if (request.kind == ActionKind::Compress) return Compress(request.paths);
    int status = kActionDone;
    // The status keeps the latest result that was not done: a failed archive and then a good one
    // end with 1. A cancellation or an interruption stops the remaining archives.
    for (const std::string& archive : request.paths) {
        const int one = ExtractHere(archive, request.parent);
        if (one != kActionDone) status = one;
        if (one == kActionCancelled || interrupted()) break;
    }
    return status;
}

}  // namespace quillpak
