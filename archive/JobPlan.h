// What goes into a job, decided in one place for every front end: which files the operands and
// folders give, under which stored name, which are archives to list instead, and what was
// skipped or refused on the way. Each front end says the findings its own way. Inside a folder,
// names beginning with "." are left out.
//
// Only folders are read, and no file is opened. Every file is looked at with lstat or stat, and
// a regular file is only asked whether it can be read, so a FIFO, socket or device is never
// opened; the job opens its files without waiting and checks them again on their handles.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/Job.h"
#include "archive/MemberRecord.h"

namespace quillpak {

enum class FindingKind {
    // Said, nothing refused.
    Skipped,       // a FIFO, socket, device, or a link that is not followed
    FollowedLink,  // a link taken under its own name
    LeftOut,       // with `noteLeftOut`: a hidden name, a name without a dot, an unreadable item
    // Problems.
    Unreadable,        // cannot be looked at or opened (missing, no permission)
    UnreadableFolder,  // a folder whose items cannot be listed
    NotAFile,          // given or found as a file, but a folder, FIFO, socket or device
    TooLarge,          // 2 GiB or more: the format's sizes are 32 bits
    Backslash,         // a "\" in the stored name would come back as a folder separator
    Duplicate,         // a path listed or planned already, or a stored name taken
    IsTheOutput,       // the archive being made
    TooManyMembers,    // more than one archive can hold
    NothingToArchive,
};

struct Finding {
    FindingKind kind;
    std::string path;  // on disk
    std::string text;  // one sentence, naming the path as the operand spelled it
    bool IsProblem() const;
};

// How links inside a folder are taken; a link to a folder is never entered.
enum class LinkRule {
    // Followed only to a regular file inside the folder being added; any other link is skipped.
    InsideOnly,
    // Taken as what it leads to, wherever that is; one that leads nowhere cannot be opened.
    Anywhere,
};

struct PlanOptions {
    // The members make one archive, `output`: a stored name may be taken once, at most
    // kMaxMembers fit, `output` itself is never a member and a plan of nothing is refused.
    // Otherwise (a list of files processed later) a path that `isListed` or that was planned
    // already is the duplicate.
    bool oneArchive = true;
    std::string output;
    // The extended format holds members of any size and any number of them.
    bool extendedFormat = false;
    std::function<bool(const std::string& path)> isListed;
    bool recurseSubfolders = true;
    // A folder operand is archived under its own name; otherwise it is a file that cannot be
    // opened.
    bool folderOperands = true;
    bool skipNamesWithoutDot = false;  // inside folders
    bool listArchives = false;         // a name ending ".qpf", in any case, is an archive to list
    LinkRule links = LinkRule::InsideOnly;
    // Planning ends at the first problem; the items before it stay.
    bool stopAtFirstProblem = false;
    // Inside folders, an item that cannot be read is left out with a LeftOut note instead of
    // being a problem, and so are, said instead of silent, hidden names and (with
    // skipNamesWithoutDot) names without a dot: a scan lists what it can and says what it left.
    bool noteLeftOut = false;
    // Looked at before each item: a cancelled plan keeps what it found so far and says so.
    const CancelToken* cancel = nullptr;
    // Told, on the planning thread, how many items of folders have been looked at so far.
    std::function<void(size_t looked)> onProgress;
};

// A member, or with `listArchives` an archive whose members the front end lists.
struct PlanItem {
    std::unique_ptr<MemberRecord> member;  // null for an archive
    std::string archivePath;
};

struct JobPlan {
    std::vector<PlanItem> items;  // in the order found: operands as given, folders by name
    // In the order found; with `stopAtFirstProblem` a problem is the last thing found.
    std::vector<Finding> findings;
    bool cancelled = false;
    // True when no finding is a problem.
    bool Accepted() const;
    // The members, in order; archives to list are dropped.
    std::vector<std::unique_ptr<MemberRecord>> TakeMembers();
};

// Operands as the user named them. A file is stored under its base name; a folder under its real
// name, so ".", ".." and "dir/" name their folder and the stored names hold no "." or "..".
JobPlan PlanOperands(const std::vector<std::string>& operands, const PlanOptions& options);

// The items of `folder`, stored below it: "folder/sub/a.wav" is stored as ".\sub\a.wav".
JobPlan PlanFolderContents(const std::string& folder, const PlanOptions& options);

// Choosing members of a loaded archive by name. A member is matched by its ListedName
// (StoredNames.h): "live/a.wav" for ".\live\a.wav". A pattern is a shell
// pattern (fnmatch): "*" and "?" never match a "/", "[...]" picks one character, "\" takes the
// next character literally. A pattern selects a member when it matches the whole listed name or
// one of the folders leading to it, so a folder's name selects everything below it. A leading
// "./" and trailing "/" of a pattern are ignored; case counts.
bool PatternSelects(const std::string& pattern, const std::string& listedName);

// Keeps, in their order, the entries that `options.memberSelection` selects (all of them when it
// is empty) and returns the names and patterns that selected none, in the order given.
std::vector<std::string> SelectMembers(std::vector<std::unique_ptr<MemberRecord>>& entries,
                                       const JobOptions& options);

// Removes the entries that `options.memberSelection` selects, by the same rules, and returns the
// names and patterns that selected none; when there is any, `entries` stay as they were.
std::vector<std::string> DropMembers(std::vector<std::unique_ptr<MemberRecord>>& entries,
                                     const JobOptions& options);

}  // namespace quillpak
