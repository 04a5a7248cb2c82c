// The low-level file layer the engine works through: POSIX calls on int handles, -1 meaning
// closed, 64-bit offsets. Reads and writes loop over partial transfers, so a short count means
// end of file or an error. A test-only seam can make the Nth read or write of the calling thread
// come up short.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quillpak {

namespace files {

inline constexpr int kClosed = -1;

struct FileIdentity;
// Opens an existing regular file for reading; a folder, FIFO, socket or device counts as a file
// that cannot be opened, and opening one never waits. Gives the file's `identity` when asked.
int OpenForReading(const std::string& path, FileIdentity* identity = nullptr);
// Creates or truncates a file for writing (and reading back). `mode` before the umask.
int CreateForWriting(const std::string& path, unsigned mode = 0666);

// A handle that accepts and discards everything written to it.
int OpenDiscard();

// Transfers up to `count` bytes; returns the bytes moved (less than `count` on end or error).
int64_t Read(int handle, void* data, int64_t count);
int64_t Write(int handle, const void* data, int64_t count);

[[nodiscard]] bool Seek(int handle, int64_t offset);
int64_t Position(int handle);
int64_t Length(int handle);
[[nodiscard]] bool Truncate(int handle, int64_t length);
// Closes the handle if it is open and sets it to kClosed.
void Close(int& handle);

bool Exists(const std::string& path);
bool IsFolder(const std::string& path);
// The names in `folder` in byte order, "." and ".." left out; 0 or the system's error.
int ListFolder(const std::string& folder, std::vector<std::string>& names);
// True when `path`, links followed, names a regular file; sets `size` to its length in bytes.
bool RegularFileSize(const std::string& path, int64_t& size);
bool MakeFolder(const std::string& path);
// Makes each missing folder of `path`, outermost first, with mode 0777 less the umask; true when
// `path` is a folder at the end. A refusal is noted with the level that could not be made.
bool MakeFolders(const std::string& path);
bool RemoveFolder(const std::string& path);
bool RemoveFile(const std::string& path);

// The same file whatever path reaches it: its device and inode.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
// The identity of the file `path` names, links followed; false when there is none.
bool IdentityOf(const std::string& path, FileIdentity& identity);
bool IdentityOf(int handle, FileIdentity& identity);
// True when `path` itself is a symbolic link.
bool IsLink(const std::string& path);

// Creates a new file named "<folder>/.qp<unique>.tmp" that no other process can have taken
// (O_EXCL), open for writing and reading back; `mode` before the umask. Returns the handle and
// sets `path`, or returns kClosed.
int CreateTemporary(const std::string& folder, unsigned mode, std::string& path);
// Renames `from` over `to` in one step: `to` is either what it was or all of `from`.
bool Replace(const std::string& from, const std::string& to);

// Deletes everything below `folder` but names beginning with "."; the folders below it go too,
// `folder` itself only when `removeFolder`. A symbolic link is removed, never followed.
bool EraseBelow(const std::string& folder, bool removeFolder);

// Creates a new, empty file named "<folder>/qp<unique>.tmp" that no other process can have
// taken (O_EXCL); returns its path, or "" when none could be made.
std::string MakeTempFile(const std::string& folder);

// Creates a new, empty folder named "<folder>/.qp-<unique>" that only this user can enter;
// returns its path, or "" when none could be made.
std::string MakeTempFolder(const std::string& folder);

// The full path of the running program's file, or "" when the system will not say.
std::string ProgramPath();
// The process's current folder, or "" when it cannot be named.
std::string CurrentFolder();

// The part after the last "/", or all of it.
std::string BaseName(const std::string& path);
// The part before the last "/", or "" when there is none.
std::string FolderOf(const std::string& path);

// The system's refusal behind the latest call of this layer on this thread that opens, creates,
// reads, writes, seeks or truncates: the file concerned (a handle's file is found through its
// descriptor) and errno. Such a call that succeeds, or ends short without an error, clears it,
// so a report made right after a failed call can name the file and the system's reason.
struct SystemFailure {
    std::string path;
    int error = 0;  // 0: the latest call was not refused by the system
};
SystemFailure LastSystemFailure();
// Makes `failure`, taken on another thread, this thread's latest: a job reports the refusals of
// its helpers as its own.
void RestoreSystemFailure(const SystemFailure& failure);

// Test seams, each for the calls of the thread that sets it.
// The Nth read (or write) from now, counting from 1, transfers only half of what was asked
// (none for one byte). 0 turns the fault off. Counts only calls of this layer.
void FailNthRead(int n);
void FailNthWrite(int n);
// The same, the short write refused by the system with `error` (ENOSPC for a full disk).
void FailNthWriteWith(int n, int error);
// Test seam: while on, counts the reads and writes of at least one byte, the calls the seam
// above can make short; turning it on starts again from 0.
struct TransferCounts {
    int64_t reads = 0;
    int64_t writes = 0;
};
void CountTransfers(bool on);
TransferCounts CountedTransfers();
// Test seam: `hook` runs at the start of every call of this layer that opens, closes, reads,
// writes, seeks, truncates, renames, creates or removes; an empty one turns it off.
void OnEveryCall(std::function<void()> hook);
// The faults and counts above as one set: a job's helper thread uses the set of the job's
// thread, so a test's faults reach every transfer the job makes. UseSeams(nullptr) goes back to
// the thread's own. The hook stays with its thread. SeamsArmedHere: a fault, the count or the
// hook is on for this thread's calls, so a job that wants the same call to fail (or be the
// Nth) every run keeps its transfers in one order, on this thread.
struct SeamSet;
SeamSet* CurrentSeams();
bool SeamsArmedHere();
void UseSeams(SeamSet* set);

}  // namespace files

}  // namespace quillpak
