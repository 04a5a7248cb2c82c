// Planning a job: walking the operands and folders once, with the front end's policy.
#include "archive/JobPlan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_set>

#include "archive/MemberList.h"
#include "archive/StoredNames.h"
#include "platform/core/Files.h"

namespace quillpak {

namespace {

std::string Reason(int error) {
    return std::strerror(error);
}

// `name` below `folder`, keeping the folder as it was spelled.
std::string Join(const std::string& folder, const std::string& name) {
    // Keeps the folder as spelled and adds a slash only when missing: "music" and "a.wav" give
    // "music/a.wav", and "music/" gives the same.
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// The index just after the last slash, where a base name begins: 4 for "dir/a.wav", and 0 for
// "a.wav", which has no slash.
size_t NameStartOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// Only the path's characters are lowered, so "Live.QPF" matches the lowercase tail; a path shorter
// than the tail never matches.
bool IsArchiveName(const std::string& path) {
    constexpr std::string_view kTail = ".qpf";
    if (path.size() < kTail.size()) return false;
    return std::equal(kTail.begin(), kTail.end(), path.end() - kTail.size(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
    });
}

const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISBLK(mode) || S_ISCHR(mode)) return "a device";
    if (S_ISDIR(mode)) return "a folder";
    return "not a regular file";
}

// The path with every link, "." and ".." resolved; 0 or the system's error.
int RealPath(const std::string& path, std::string& real) {
    // Given a null buffer, realpath allocates the result, which is copied and then freed; on
    // failure errno is returned, and it is nonzero.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return errno;
    real = resolved;
    std::free(resolved);
    return 0;
}

// True when `target` lies below `root`; both are real paths.
bool Inside(const std::string& root, const std::string& target) {
    // Under "/" every real path but "/" itself lies inside. Otherwise the slash after the prefix
    // keeps "/music2/a" out of "/music", and the root itself is never inside.
    if (root == "/") return target.size() > 1;
    return target.size() > root.size() && target.starts_with(root) && target[root.size()] == '/';
}

std::string LinkText(const std::string& link) {
    std::string text(PATH_MAX, '\0');
    // readlink writes no terminating NUL, so the text is cut to the returned length; on failure it
    // is empty.
    ssize_t length = ::readlink(link.c_str(), text.data(), text.size());
    text.resize(length < 0 ? 0 : static_cast<size_t>(length));
    return text;
}

// The operand folder being walked: links are held to its real path, and stored names begin at
// `nameStart` in the paths below it.
struct Root {
    std::string real;
    size_t nameStart = 0;
};

// One planner serves one PlanOperands or PlanFolderContents call. It gathers items and findings
// into `plan`, and Finish moves the plan out.
class Planner {
public:
    explicit Planner(const PlanOptions& options);

    void AddOperands(const std::vector<std::string>& operands);
    void AddContents(const std::string& folder);
    JobPlan Finish();

private:
    void AddOperand(const std::string& operand);
    void AddFolderOperand(const std::string& operand);
    void AddFolder(const Root& root, const std::string& folder, const std::string& shown);
    void AddFolderItem(const Root& root, const std::string& path, const std::string& shown,
                       const std::string& name);
    void AddLink(const Root& root, const std::string& path, const std::string& shown);
    void TakeFile(const std::string& path, const std::string& shown, size_t nameStart,
                  int64_t size);
    void AddFile(const std::string& path, const std::string& shown, size_t nameStart, int64_t size);
    [[nodiscard]] bool Readable(const std::string& path, const std::string& shown);
    [[nodiscard]] bool ListedAlready(const std::string& path, const std::string& shown);
    [[nodiscard]] bool ClaimStoredName(const std::string& relative, const std::string& path,
                                       const std::string& shown);
    bool IsOutput(const struct stat& info) const;
    bool Stopped();
    // A problem, or inside a folder with `noteLeftOut` a note that the item was left out.
    void Unreadable(FindingKind kind, const std::string& path, const std::string& text);
    void LeftOut(const std::string& path, const std::string& shown, const char* why);
    void Note(FindingKind kind, const std::string& path, const std::string& text);
    void Problem(FindingKind kind, const std::string& path, const std::string& text);

    const PlanOptions& options;
    JobPlan plan;
    bool hasOutput = false;
    // The device and inode of `output`, so the archive being written is recognised under any name
    // or link.
    files::FileIdentity output;
    // The first shown path per stored name, so a clash message can name both files; only used with
    // oneArchive.
    std::map<std::string, std::string> shownByStoredName;
    // Paths added so far; read by ListedAlready only when not oneArchive.
    std::unordered_set<std::string> plannedPaths;
    size_t members = 0;
    size_t looked = 0;
    int folderDepth = 0;  // folders being walked
    bool failed = false;
};

Planner::Planner(const PlanOptions& options) : options(options) {
    // When `output` is empty or its identity cannot be read (for example, it does not exist yet),
    // hasOutput stays false and IsOutput is always false.
    hasOutput = !options.output.empty() && files::IdentityOf(options.output, output);
}

bool Planner::Stopped() {
    // Once the token is seen cancelled, plan.cancelled stays set. A problem stops planning only
    // with stopAtFirstProblem.
    if (options.cancel && options.cancel->Cancelled()) plan.cancelled = true;
    return plan.cancelled || (failed && options.stopAtFirstProblem);
}

void Planner::Unreadable(FindingKind kind, const std::string& path, const std::string& text) {
    // Only below an operand folder does noteLeftOut turn an unreadable item into a note, so an
    // operand that cannot be read stays a problem.
    if (options.noteLeftOut && folderDepth > 0) return Note(FindingKind::LeftOut, path, text);
    Problem(kind, path, text);
}

void Planner::LeftOut(const std::string& path, const std::string& shown, const char* why) {
    if (options.noteLeftOut) Note(FindingKind::LeftOut, path, "left out " + shown + ": " + why);
}

void Planner::Note(FindingKind kind, const std::string& path, const std::string& text) {
    plan.findings.push_back({kind, path, text});
}

void Planner::Problem(FindingKind kind, const std::string& path, const std::string& text) {
    plan.findings.push_back({kind, path, text});
    failed = true;
}

bool Planner::IsOutput(const struct stat& info) const {
    files::FileIdentity identity{static_cast<uint64_t>(info.st_dev),
                                 static_cast<uint64_t>(info.st_ino)};
    return hasOutput && identity == output;
}

void Planner::AddOperands(const std::vector<std::string>& operands) {
    for (const std::string& operand : operands) {
        if (Stopped()) return;
        AddOperand(operand);
    }
}

// An archive to list is known by its name alone: loading its catalog says what is wrong with it.
void Planner::AddOperand(const std::string& operand) {
    // An archive to list is neither stat'ed nor checked for duplicates: a missing one is reported
    // when its catalog is loaded.
    if (options.listArchives && IsArchiveName(operand)) {
        plan.items.push_back({nullptr, operand});
        return;
    }
    // Checked before stat, against the operand exactly as spelled, so a repeated operand is
    // refused even when it is missing.
    if (ListedAlready(operand, operand)) return;
    struct stat info;
    // stat follows links, so an operand that is a link to a file is taken as that file.
    if (::stat(operand.c_str(), &info) != 0) {
        return Problem(FindingKind::Unreadable, operand,
                       "cannot add " + operand + ": " + Reason(errno));
    }
    // Without folderOperands, a folder falls through to NotAFile.
    if (S_ISDIR(info.st_mode) && options.folderOperands) return AddFolderOperand(operand);
    if (!S_ISREG(info.st_mode)) {
        return Problem(FindingKind::NotAFile, operand,
                       "cannot add " + operand + ": it is " + KindOf(info.st_mode));
    }
    if (IsOutput(info)) {
        return Problem(FindingKind::IsTheOutput, operand,
                       "cannot add " + operand + ": it is the archive itself");
    }
    // The stored name starts after the last slash: "music/a.wav" is stored as "a.wav".
    AddFile(operand, operand, NameStartOf(operand), info.st_size);
}

// Stored under its real name, whatever the operand looked like.
void Planner::AddFolderOperand(const std::string& operand) {
    Root root;
    if (int error = RealPath(operand, root.real)) {
        return Problem(FindingKind::Unreadable, operand,
                       "cannot add " + operand + ": " + Reason(error));
    }
    // For "." resolving to "/home/u/music", nameStart is 8, so stored names begin with "music/".
    // The walk uses the real path, while messages keep the operand's spelling.
    root.nameStart = NameStartOf(root.real);
    AddFolder(root, root.real, operand);
}

void Planner::AddContents(const std::string& folder) {
    Root root;
    if (int error = RealPath(folder, root.real)) {
        return Problem(FindingKind::UnreadableFolder, folder,
                       "cannot read the folder " + folder + ": " + Reason(error));
    }
    // For "music" or "music/", nameStart is 6. Join keeps the folder as spelled, so the offset
    // lands just past the separator either way; the real path is used only to judge links.
    root.nameStart = folder.ends_with('/') ? folder.size() : folder.size() + 1;
    AddFolder(root, folder, folder);
}

// Names beginning with "." are left out, and a hidden folder with all it holds.
void Planner::AddFolder(const Root& root, const std::string& folder, const std::string& shown) {
    std::vector<std::string> names;
    // Failing here happens before folderDepth rises, so the top folder's listing failure is always
    // a problem, while a subfolder's can become a LeftOut note.
    if (int error = files::ListFolder(folder, names)) {
        return Unreadable(FindingKind::UnreadableFolder, folder,
                          "cannot read the folder " + shown + ": " + Reason(error));
    }
    ++folderDepth;
    for (const std::string& name : names) {
        // break, not return, so folderDepth is still lowered when planning stops.
        if (Stopped()) break;
        // A hidden folder is never entered, so nothing below it is looked at.
        if (name.starts_with('.')) {
            LeftOut(Join(folder, name), Join(shown, name), "a hidden name");
            continue;
        }
        AddFolderItem(root, Join(folder, name), Join(shown, name), name);
    }
    --folderDepth;
}

// Looked at with lstat: a link is judged by the link rule, and nothing that is not a regular
// file is opened.
void Planner::AddFolderItem(const Root& root, const std::string& path, const std::string& shown,
                            const std::string& name) {
    // Counts every item that is not hidden, including those later skipped or left out.
    if (options.onProgress) options.onProgress(++looked);
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
        return Unreadable(FindingKind::Unreadable, path,
                          "cannot add " + shown + ": " + Reason(errno));
    }
    if (S_ISDIR(info.st_mode)) {
        // Without recurseSubfolders, a subfolder is dropped with no finding.
        if (options.recurseSubfolders) AddFolder(root, path, shown);
        return;
    }
    // This comes after the folder test, so folders without a dot are still entered; it applies to
    // links and special files too.
    if (options.skipNamesWithoutDot && name.find('.') == std::string::npos) {
        return LeftOut(path, shown, "a name without a dot");
    }
    if (S_ISLNK(info.st_mode)) return AddLink(root, path, shown);
    if (!S_ISREG(info.st_mode)) {
        return Note(FindingKind::Skipped, path,
                    "skipped " + shown + ": it is " + KindOf(info.st_mode));
    }
    // Inside a folder the archive being written is silently passed over, while as an operand it is
    // a problem.
    if (!IsOutput(info)) TakeFile(path, shown, root.nameStart, info.st_size);
}

// A link to a folder could loop; under InsideOnly, one leading out would archive files nobody
// chose. A followed link's name holds its file's bytes.
void Planner::AddLink(const Root& root, const std::string& path, const std::string& shown) {
    if (options.links == LinkRule::InsideOnly) {
        std::string target;
        // realpath fails for a link that leads nowhere, so under InsideOnly a dangling link is
        // only skipped.
        if (RealPath(path, target) != 0) {
            return Note(FindingKind::Skipped, path, "skipped " + shown + ": a link to nothing");
        }
        if (!Inside(root.real, target)) {
            return Note(
                FindingKind::Skipped, path,
                "skipped " + shown + ": a link that leads out of " + files::BaseName(root.real));
        }
    }
    struct stat target;
    // stat follows the link. Under Anywhere a dangling link does not resolve: it goes on with size
    // 0 and fails later in Readable.
    const bool resolves = ::stat(path.c_str(), &target) == 0;
    if (resolves && !S_ISREG(target.st_mode)) {
        return Note(FindingKind::Skipped, path,
                    "skipped " + shown + ": a link to " +
                        (S_ISDIR(target.st_mode) ? "a folder" : "something else than a file"));
    }
    // A link to the archive being written is dropped without a finding.
    if (resolves && IsOutput(target)) return;
    if (resolves) {
        Note(FindingKind::FollowedLink, path,
             "following the link " + shown + " to " + LinkText(path));
    }
    TakeFile(path, shown, root.nameStart, resolves ? target.st_size : 0);
}

void Planner::TakeFile(const std::string& path, const std::string& shown, size_t nameStart,
                       int64_t size) {
    // Archive names inside folders are checked on the disk path, not the shown one.
    if (options.listArchives && IsArchiveName(path)) {
        plan.items.push_back({nullptr, path});
        return;
    }
    if (!ListedAlready(path, shown)) AddFile(path, shown, nameStart, size);
}

// The name goes in as it is: a "\" in it would come back as a folder.
void Planner::AddFile(const std::string& path, const std::string& shown, size_t nameStart,
                      int64_t size) {
    std::string relative = path.substr(nameStart);
    // The relative part is checked before access, so such a name is refused even when it is
    // unreadable.
    if (relative.find('\\') != std::string::npos) {
        return Problem(
            FindingKind::Backslash, path,
            "cannot store " + shown + ": a \"\\\" in a name would come back as a folder separator");
    }
    if (!Readable(path, shown)) return;
    // Sizes above kMaxMemberSize are refused unless the extended format is used; the message keeps
    // the fixed 2 GiB wording.
    if (size > kMaxMemberSize && !options.extendedFormat) {
        return Problem(
            FindingKind::TooLarge, path,
            "The file " + path + " is 2 GiB or larger.\nOnly the extended format can archive it.");
    }
    // With oneArchive, ListedAlready never refuses, so duplicates are caught here by stored name
    // instead.
    if (options.oneArchive && !ClaimStoredName(relative, path, shown)) return;
    auto entry = std::make_unique<MemberRecord>();
    entry->path = path;
    // nameStart is narrowed to int32_t for the record.
    entry->nameStart = static_cast<int32_t>(nameStart);
    entry->displayName = files::BaseName(path);
    entry->fileSize = size;
    plannedPaths.insert(path);
    plan.items.push_back({std::move(entry), {}});
    ++members;
}

// Asked without opening the file, which costs a third of the calls: a FIFO swapped in since the
// file was looked at cannot hold the plan up, and the job judges again on its own handle
// whatever it opens.
bool Planner::Readable(const std::string& path, const std::string& shown) {
    // AT_EACCESS checks with the effective user and group, and nothing is opened, so a FIFO cannot
    // block here.
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0) return true;
    Unreadable(FindingKind::Unreadable, path, "cannot read " + shown + ": " + Reason(errno));
    return false;
}

bool Planner::ListedAlready(const std::string& path, const std::string& shown) {
    if (options.oneArchive) return false;
    // isListed is optional; without it, only paths planned in this call count.
    const bool listed = plannedPaths.contains(path) || (options.isListed && options.isListed(path));
    if (listed) {
        Problem(FindingKind::Duplicate, path, "cannot add " + shown + ": it is listed already");
    }
    return listed;
}

bool Planner::ClaimStoredName(const std::string& relative, const std::string& path,
                              const std::string& shown) {
    std::string stored = StoredNameFrom(relative);
    // emplace keeps the first entry, so the earlier file keeps its name and the later one is the
    // problem.
    auto [earlier, added] = shownByStoredName.emplace(stored, shown);
    if (!added) {
        Problem(FindingKind::Duplicate, path,
                earlier->second + " and " + shown + " would both be stored as " + stored);
    }
    return added;
}

JobPlan Planner::Finish() {
    // The count limit applies only to a classic single archive; a list of files processed later
    // has none.
    if (options.oneArchive && !options.extendedFormat &&
        members > static_cast<size_t>(kMaxMembers)) {
        Problem(FindingKind::TooManyMembers, options.output,
                "an archive can hold at most " + std::to_string(kMaxMembers) +
                    " files; this one would hold " + std::to_string(members));
    }
    // Added only when no earlier problem, so a plan whose files were all refused already carries
    // its reasons and gets no second one.
    if (options.oneArchive && !failed && members == 0) {
        Problem(FindingKind::NothingToArchive, options.output, "nothing to archive");
    }
    return std::move(plan);
}

}  // namespace

bool Finding::IsProblem() const {
    // Only the three note kinds are not problems; every other kind, including any added later,
    // counts as one.
    return kind != FindingKind::Skipped && kind != FindingKind::FollowedLink &&
           kind != FindingKind::LeftOut;
}

bool JobPlan::Accepted() const {
    // A plan with no findings is accepted.
    return std::none_of(findings.begin(), findings.end(),
                        [](const Finding& finding) { return finding.IsProblem(); });
}

std::vector<std::unique_ptr<MemberRecord>> JobPlan::TakeMembers() {
    std::vector<std::unique_ptr<MemberRecord>> taken;
    for (PlanItem& item : items) {
        if (item.member) taken.push_back(std::move(item.member));
    }
    // All items are cleared, so archives to list are gone and a second call returns nothing.
    items.clear();
    return taken;
}

JobPlan PlanOperands(const std::vector<std::string>& operands, const PlanOptions& options) {
    Planner planner(options);
    planner.AddOperands(operands);
    return planner.Finish();
}

JobPlan PlanFolderContents(const std::string& folder, const PlanOptions& options) {
    Planner planner(options);
    planner.AddContents(folder);
    return planner.Finish();
}

}  // namespace quillpak
