// POSIX implementation of the low-level file layer, with the short-transfer fault seam.
#include "platform/core/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string_view>

#include "platform/core/FilesDetail.h"

namespace quillpak {

namespace files {
namespace {

thread_local SystemFailure lastFailure;

void NoteSuccess() {
    lastFailure = {};
}

void NoteFailure(const std::string& path) {
    lastFailure = {path, errno};
}

// Only on failure, so the lookup costs nothing on the way that matters.
void NoteHandleFailure(int handle) {
    int error = errno;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", handle);
    char target[4096];
    ssize_t length = ::readlink(link, target, sizeof target - 1);
    lastFailure = {length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string(),
                   error};
}

// Notes a handle call's outcome; `succeeded` false with errno 0 counts as no refusal.
void NoteHandleCall(int handle, bool succeeded) {
    if (succeeded || errno == 0) {
        NoteSuccess();
    } else {
        NoteHandleFailure(handle);
    }
}

}  // namespace

// The test seams, one set per thread: a test arms them for the calls of its own thread, where
// it runs its job, and jobs on other threads never see them. A job's helper threads share the
// set of the job's thread (UseSeams); the lock then keeps its counts whole. The hook is the
// thread's own: it counts the moments of the job's thread, which come in the same order every
// run. A shipped program never arms them, so every call pays one load of a bool or two.
struct SeamSet {
    std::atomic<bool> armed{false};
    std::mutex lock;
    int readsUntilFault = 0;
    int writesUntilFault = 0;
    int writeFaultError = 0;
    bool counting = false;
    int64_t readsCounted = 0;
    int64_t writesCounted = 0;
};

namespace {

thread_local SeamSet ownSeams;
thread_local SeamSet* seams = &ownSeams;
thread_local std::function<void()> callHook;

bool SeamsArmed() {
    return seams->armed.load(std::memory_order_relaxed);
}

void UpdateSeamsArmed() {
    seams->armed = seams->readsUntilFault > 0 || seams->writesUntilFault > 0 || seams->counting;
}

void Called() {
    if (callHook) callHook();
}

// A new random name "<prefix><12 hex digits>.tmp".
std::string FreshName(const char* prefix) {
    // Each thread draws its own names; O_EXCL settles the rare clash.
    static thread_local std::mt19937_64 random(std::random_device{}() ^
                                               static_cast<uint64_t>(::getpid()));
    char name[48];
    std::snprintf(name, sizeof name, "%s%012llx.tmp", prefix,
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    return name;
}

// A fresh name in `folder` ("." when empty).
std::string UniqueName(const std::string& folder, const char* prefix) {
    return (folder.empty() ? std::string(".") : folder) + "/" + FreshName(prefix);
}

// Opens a new file under a fresh unique name; kClosed when 100 tries found none free.
int CreateUnique(const std::string& folder, const char* prefix, unsigned mode, std::string& path) {
    return detail::CreateFresh(
        AT_FDCWD, [&] { return UniqueName(folder, prefix); }, mode, path);
}

// For a read or write of at least one byte: counts it while counting is on, and says whether
// the armed fault makes it come up short (counting the fault down).
bool ShortNow(int SeamSet::*untilFault, int64_t SeamSet::*counted) {
    if (!SeamsArmed()) return false;
    std::lock_guard hold(seams->lock);
    if (seams->counting) ++(seams->*counted);
    return seams->*untilFault > 0 && --(seams->*untilFault) == 0;
}

int FaultError() {
    std::lock_guard hold(seams->lock);
    return seams->writeFaultError;
}

template <typename Transfer>
int64_t Loop(int handle, int64_t count, Transfer transfer) {
    int64_t done = 0;
    errno = 0;
    while (done < count) {
        ssize_t n = transfer(handle, done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        errno = 0;
        done += n;
    }
    NoteHandleCall(handle, done == count);
    return done;
}

}  // namespace

static FileIdentity IdentityFrom(const struct stat& info) {
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// open(2) succeeds on a folder too; only a regular file counts as opened.
static int RegularFileOrClosed(int handle, const std::string& path,
                               FileIdentity* identity = nullptr) {
    if (handle < 0) {
        NoteFailure(path);
        return kClosed;
    }
    struct stat info {};
    const bool known = ::fstat(handle, &info) == 0;
    if (!known || !S_ISREG(info.st_mode)) {
        const int error = !known ? errno : S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(handle);
        errno = error;
        NoteFailure(path);
        return kClosed;
    }
    if (identity) *identity = IdentityFrom(info);
    NoteSuccess();
    return handle;
}

// Opened without waiting, so a FIFO without a writer is refused rather than waited on; a regular
// file gets back the blocking mode every read expects. Of the flags a handle's status can change,
// it was opened with that one alone: no need to ask for them first.
int OpenForReading(const std::string& path, FileIdentity* identity) {
    Called();
    int handle = RegularFileOrClosed(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), path,
                                     identity);
    if (handle >= 0) ::fcntl(handle, F_SETFL, 0);
    return handle;
}

int CreateForWriting(const std::string& path, unsigned mode) {
    Called();
    return RegularFileOrClosed(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode),
                               path);
}

int OpenDiscard() {
    int handle = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    return handle < 0 ? kClosed : handle;
}

int64_t Read(int handle, void* data, int64_t count) {
    Called();
    if (handle < 0) return 0;
    if (count > 0 && ShortNow(&SeamSet::readsUntilFault, &SeamSet::readsCounted)) count /= 2;
    auto* bytes = static_cast<uint8_t*>(data);
    return Loop(handle, count, [bytes](int h, int64_t at, int64_t left) {
        return ::read(h, bytes + at, static_cast<size_t>(left));
    });
}

int64_t Write(int handle, const void* data, int64_t count) {
    Called();
    if (handle < 0) return 0;
    const bool fault = count > 0 && ShortNow(&SeamSet::writesUntilFault, &SeamSet::writesCounted);
    if (fault) count /= 2;
    const auto* bytes = static_cast<const uint8_t*>(data);
    const int64_t done = Loop(handle, count, [bytes](int h, int64_t at, int64_t left) {
        return ::write(h, bytes + at, static_cast<size_t>(left));
    });
    const int faultError = fault ? FaultError() : 0;
    if (faultError != 0) {
        errno = faultError;
        NoteHandleFailure(handle);
    }
    return done;
}

bool Seek(int handle, int64_t offset) {
    Called();
    errno = 0;
    bool moved = offset >= 0 && ::lseek(handle, offset, SEEK_SET) == offset;
    NoteHandleCall(handle, moved);
    return moved;
}

int64_t Position(int handle) {
    return ::lseek(handle, 0, SEEK_CUR);
}

int64_t Length(int handle) {
    struct stat info;
    return ::fstat(handle, &info) == 0 ? info.st_size : -1;
}

bool Truncate(int handle, int64_t length) {
    Called();
    errno = 0;
    bool cut = ::ftruncate(handle, length) == 0;
    NoteHandleCall(handle, cut);
    return cut;
}

void Close(int& handle) {
    if (handle < 0) return;
    Called();
    ::close(handle);
    handle = kClosed;
}

bool Exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

int ListFolder(const std::string& folder, std::vector<std::string>& names) {
    names.clear();
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
    if (!listing) return errno;
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* item = ::readdir(listing.get());
        if (!item) {
            error = errno;
            break;
        }
        const std::string_view name = item->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    return error;
}

bool IsFolder(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool RegularFileSize(const std::string& path, int64_t& size) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    size = info.st_size;
    return true;
}

bool MakeFolder(const std::string& path) {
    Called();
    return ::mkdir(path.c_str(), 0777) == 0;
}
bool MakeFolders(const std::string& path) {
    Called();
    if (path.empty()) return true;
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string level = path.substr(0, end);
        // "a//b" and a final "/" give a level ending in "/": the one before it was made.
        if (!level.ends_with('/') && ::mkdir(level.c_str(), 0777) != 0 && errno != EEXIST) {
            NoteFailure(level);
            return false;
        }
        if (end == std::string::npos) break;
    }
    // Every level exists, but the last may be a file.
    struct stat info;
    const bool known = ::stat(path.c_str(), &info) == 0;
    if (known && S_ISDIR(info.st_mode)) {
        NoteSuccess();
        return true;
    }
    if (known) errno = ENOTDIR;
    NoteFailure(path);
    return false;
}
bool RemoveFolder(const std::string& path) {
    Called();
    return ::rmdir(path.c_str()) == 0;
}
bool RemoveFile(const std::string& path) {
    Called();
    return ::unlink(path.c_str()) == 0;
}

bool IdentityOf(const std::string& path, FileIdentity& identity) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return false;
    identity = IdentityFrom(info);
    return true;
}

bool IdentityOf(int handle, FileIdentity& identity) {
    struct stat info;
    if (handle < 0 || ::fstat(handle, &info) != 0) return false;
    identity = IdentityFrom(info);
    return true;
}

bool IsLink(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

int CreateTemporary(const std::string& folder, unsigned mode, std::string& path) {
    Called();
    int handle = CreateUnique(folder, ".qp", mode, path);
    if (handle < 0) NoteFailure(folder);
    return handle;
}

bool Replace(const std::string& from, const std::string& to) {
    Called();
    bool renamed = ::rename(from.c_str(), to.c_str()) == 0;
    if (!renamed) NoteFailure(to);
    return renamed;
}

bool EraseBelow(const std::string& folder, bool removeFolder) {
    std::unique_ptr<DIR, int (*)(DIR*)> search(::opendir(folder.c_str()), ::closedir);
    if (!search) return false;
    bool erased = true;
    while (erased) {
        const dirent* item = ::readdir(search.get());
        if (!item) break;
        if (item->d_name[0] == '.') continue;
        std::string path = folder + "/" + item->d_name;
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0) {
            erased = false;
        } else if (S_ISDIR(info.st_mode)) {
            erased = EraseBelow(path, true);
        } else {
            erased = RemoveFile(path);
        }
    }
    search.reset();
    if (erased && removeFolder) erased = RemoveFolder(folder);
    return erased;
}

std::string MakeTempFile(const std::string& folder) {
    Called();
    std::string path;
    int handle = CreateUnique(folder, "qp", 0600, path);
    if (handle >= 0) {
        ::close(handle);
    } else {
        NoteFailure(folder);
    }
    return path;
}

std::string MakeTempFolder(const std::string& folder) {
    Called();
    std::string path = (folder.empty() ? std::string(".") : folder) + "/.qp-XXXXXX";
    if (::mkdtemp(path.data()) != nullptr) return path;
    NoteFailure(folder);
    return {};
}

std::string ProgramPath() {
    char path[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

std::string CurrentFolder() {
    char path[PATH_MAX];
    return ::getcwd(path, sizeof path) ? std::string(path) : std::string();
}

std::string BaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void RestoreSystemFailure(const SystemFailure& failure) {
    lastFailure = failure;
}

SystemFailure LastSystemFailure() {
    return lastFailure;
}

namespace detail {

void BeforeCall() {
    Called();
}
void NoteOutcome(bool succeeded, const std::string& path) {
    if (succeeded) {
        NoteSuccess();
    } else {
        NoteFailure(path);
    }
}
int CreateFresh(int folder, const std::function<std::string()>& freshName, unsigned mode,
                std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = freshName();
        int handle = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (handle >= 0) return handle;
        if (errno != EEXIST) break;
    }
    name.clear();
    return kClosed;
}

std::string FreshTemporaryName() {
    return FreshName(".qp");
}

}  // namespace detail

void FailNthRead(int n) {
    std::lock_guard hold(seams->lock);
    seams->readsUntilFault = n;
    UpdateSeamsArmed();
}
void FailNthWrite(int n) {
    FailNthWriteWith(n, 0);
}
void FailNthWriteWith(int n, int error) {
    std::lock_guard hold(seams->lock);
    seams->writesUntilFault = n;
    seams->writeFaultError = error;
    UpdateSeamsArmed();
}
void CountTransfers(bool on) {
    std::lock_guard hold(seams->lock);
    if (on) {
        seams->readsCounted = 0;
        seams->writesCounted = 0;
    }
    seams->counting = on;
    UpdateSeamsArmed();
}
TransferCounts CountedTransfers() {
    std::lock_guard hold(seams->lock);
    return {seams->readsCounted, seams->writesCounted};
}
void OnEveryCall(std::function<void()> hook) {
    callHook = std::move(hook);
}
SeamSet* CurrentSeams() {
    return seams;
}
bool SeamsArmedHere() {
    return SeamsArmed() || callHook != nullptr;
}
void UseSeams(SeamSet* set) {
    seams = set != nullptr ? set : &ownSeams;
}

}  // namespace files

}  // namespace quillpak
