// The destination of an extraction, opened once. Members' folders are made and their files
// created below it by walking directory descriptors, every part opened with O_NOFOLLOW, so a
// link swapped in between a check and a create can never redirect a write, and a name costs
// one step per folder however deep it is. The folders it made can be removed again when a job
// fails, so a failed extraction leaves no empty tree behind.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Files.h"

namespace quillpak {

namespace files {

class OutputFolder {
public:
    // Opens `root`, making each of its missing folders first; a link in the root's own path is
    // the user's choice and is followed. When it cannot be opened, every OpenFolderOf fails with
    // the root's own reason.
    explicit OutputFolder(const std::string& root);
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    bool IsOpen() const { return rootHandle >= 0; }
    const std::string& Root() const { return root; }

    enum class Outcome { Opened, ThroughLink, Failed };
    // Opens the folder that is to hold `relative` ("a/b/name": parts between "/", the last the
    // file's own name), making the folders that are missing. ThroughLink when a part is a
    // symbolic link, Failed when a folder cannot be opened or made (a file in its place among
    // them); the system's reason is noted either way. Sets `leaf` to the file's name.
    Outcome OpenFolderOf(std::string_view relative, std::string& leaf);
    // The folder the last OpenFolderOf opened; valid until the next call.
    int Folder() const { return folderHandle; }
    // Creates a file in Folder() that has no name, open for writing: nothing shows it until
    // LinkIn names it, and it goes with its handle when it never is. kClosed where that cannot
    // be done (a named temporary file then serves).
    int CreateUnnamed(unsigned mode);
    // The bytes free where Folder() lies, for a file of `needed` bytes: the figure last asked of
    // the system there, less what the files since needed, or a fresh one when that is too small,
    // so a file is found not to fit only on a fresh figure. Asking for each of many small files
    // would cost a sixth of their writing. False when it cannot be told.
    bool FreeBytesFor(int64_t needed, int64_t& bytes);

    // The destination itself, where files may be made ahead of their turn (CreateUnnamedIn) to be
    // named in Folder() later: possible while Folder() lies on the destination's file system.
    int RootHandle() const { return rootHandle; }
    bool FolderOnRootSystem() const { return folderOnRootSystem; }
    // Whether unnamed files are made and named here, once CreateUnnamed has been tried.
    bool UnnamedFilesWork() const { return unnamedWork == Unnamed::Yes; }

    // Removes the folders this object made, deepest first, as far as they are empty.
    void RemoveMadeFolders();

private:
    Outcome Walk(std::string_view relative, bool make, std::string& leaf);
    int OpenPart(int parent, const std::string& name, bool make, bool& made, Outcome& outcome);
    void CloseFolder();

    std::string root;
    int rootHandle = kClosed;
    int folderHandle = kClosed;
    enum class Unnamed { Unknown, Yes, No };
    Unnamed unnamedWork = Unnamed::Unknown;
    std::vector<std::string> openParts;    // the folders leading to folderHandle, from the root
    std::vector<std::string> madeFolders;  // relative to the root, in the order made
    SystemFailure rootFailure;             // why the root could not be made or opened
    int64_t freeLeft = -1;                 // in Folder()'s file system, as far as known
    uint64_t rootSystem = 0;               // the destination's device
    bool folderOnRootSystem = false;
};

// What `name` in the folder `folder` is, links not followed, and its identity when it could be
// looked at.
enum class EntryKind { Missing, File, Folder, Link, Other };
struct FolderEntry {
    EntryKind kind = EntryKind::Missing;
    std::optional<FileIdentity> identity;
};
FolderEntry EntryIn(int folder, const std::string& name);
// A file without a name in `folder`, open for writing and reading, that goes with its handle
// unless LinkIn names it; kClosed where that cannot be done.
int CreateUnnamedIn(int folder, unsigned mode);
// Creates a new file ".qp<unique>.tmp" in `folder` that no other process can have taken, open
// for writing; sets `name`. kClosed when none could be made (`shownPath` names the folder in the
// noted reason).
int CreateTemporaryIn(int folder, unsigned mode, const std::string& shownPath, std::string& name);
// Gives the unnamed `file` the name `name` in `folder`; false, with nothing changed, when the name
// is taken.
bool LinkIn(int folder, int file, const std::string& name, const std::string& shownPath);
// Renames `from` over `to` in one step, both in `folder`.
bool ReplaceIn(int folder, const std::string& from, const std::string& to,
               const std::string& shownPath);
bool RemoveFileIn(int folder, const std::string& name);
// Bytes an unprivileged writer may still put where `folder` lies; false when it cannot be told.
bool FreeBytesIn(int folder, int64_t& bytes);

}  // namespace files

}  // namespace quillpak
