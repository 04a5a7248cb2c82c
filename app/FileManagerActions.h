// The archiver's runs for file managers' actions: extract an archive here, compress files and
// folders beside them. Each shows the window's progress dialog alone, with the window's boxes
// and questions, and ends the program with a status a script can read.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quillpak {

enum class ActionKind { Window, Help, UsageError, ExtractHere, Compress };

struct ActionRequest {
    ActionKind kind = ActionKind::Window;
    std::vector<std::string> paths;  // absolute, without a final "/"
    std::string parent;              // --in: where extract-here works instead of beside it
    std::string error;               // what is wrong with a UsageError's arguments
};

// Exit statuses, as qpak's.
inline constexpr int kActionDone = 0;
inline constexpr int kActionFailed = 1;
inline constexpr int kActionUsage = 2;
inline constexpr int kActionCancelled = 3;

// Reads the arguments; relative paths are taken from `currentFolder`. Anything but an action's
// option first is the window's command line.
ActionRequest ParseActionArguments(const std::vector<std::string>& arguments,
                                   const std::string& currentFolder);
const char* ActionUsage();

// `stem` + `extension` in `folder` ("/a/b", no final "/"), or, when anything of that name is
// there, the first free of "stem (2)extension", "stem (3)extension", ...
std::string FreeName(const std::string& folder, const std::string& stem,
                     const std::string& extension);

// Where extract-here puts the members of `archivePath`, given their stored names: the folder
// `parent` itself when they have one top-level entry, else a new folder in it named after the
// archive (without ".qpf"), never one that is there already.
std::string ExtractHereFolder(const std::string& parent, const std::string& archivePath,
                              const std::vector<std::string>& storedNames);

// The archive compressing `paths` makes beside them: named after the one item (a file without
// its extension), or after the folder that holds several; never an existing name.
std::string CompressedArchivePath(const std::vector<std::string>& paths);

// Runs the request's action, one progress dialog per archive, and returns the exit status. The
// settings file gives the coding options; where the output goes and that nothing is overwritten
// without a question are the action's. `interrupted` says a signal has ended the run.
int RunAction(const ActionRequest& request, const std::function<bool()>& interrupted);

}  // namespace quillpak
