// The Linux drives service: mount points from /proc/self/mountinfo, removable media from
// /sys/class/block, free space from statvfs.
#include "platform/core/Drives.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace quillpak {

namespace {

// One parsed mountinfo line: the mount point with its escapes undone, and the mount source, such
// as a device path.
struct Mount {
    std::string point;
    std::string source;
};

bool IsOctal(char c) {
    return c >= '0' && c <= '7';
}

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a backslash followed by three octal digits is decoded: "\040" gives 0*64 + 4*8 + 0
        // = 32, a blank. Any other backslash is copied as it is.
        if (text[i] == '\\' && i + 3 < text.size() && IsOctal(text[i + 1]) &&
            IsOctal(text[i + 2]) && IsOctal(text[i + 3])) {
            out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                     (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Reads the table anew on each call. A file that cannot be opened gives an empty list, and lines
// the parser rejects are skipped.
std::vector<Mount> ReadMounts() {
    std::vector<Mount> mounts;
    std::ifstream info("/proc/self/mountinfo");
    for (std::string line; std::getline(info, line);) {
        Mount mount;
        if (ParseMountInfoLine(line, mount.point, mount.source)) mounts.push_back(mount);
    }
    return mounts;
}

// Trailing slashes are trimmed but a lone "/" is kept, so "/media/a/:/" gives "/media/a" and "/".
// Empty entries are dropped, and nothing is made absolute here.
std::vector<std::string> DeclaredMedia() {
    std::vector<std::string> media;
    const char* list = std::getenv("QUILLPAK_REMOVABLE_MEDIA");
    std::stringstream folders(list ? list : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
        if (!folder.empty()) media.push_back(folder);
    }
    return media;
}

// Prefixes the current folder without resolving "." or "..". When getcwd fails, the result is "/"
// + path.
std::string Absolute(const std::string& path) {
    if (path.starts_with('/')) return path;
    char cwd[PATH_MAX];
    return std::string(::getcwd(cwd, sizeof cwd) ? cwd : "") + "/" + path;
}

// False for a missing or unreadable file, and for any first number other than 1.
bool ReadsOne(const std::string& file) {
    std::ifstream in(file);
    int value = 0;
    return (in >> value) && value == 1;
}

class LinuxDrives final : public Drives {
public:
    // The longest mount point containing the path wins, with "/" as the fallback. For
    // "/media/usb/x", "/media/usb" beats "/", and declared media compete like mounts.
    std::string DriveOf(const std::string& path) override {
        std::string absolute = Absolute(path);
        std::string best = "/";
        auto consider = [&](const std::string& point) {
            if (MountContains(point, absolute) && point.size() > best.size()) best = point;
        };
        for (const Mount& mount : ReadMounts()) consider(mount.point);
        for (const std::string& medium : DeclaredMedia()) consider(medium);
        return best;
    }

    // The drive must equal a mount point exactly. The first "/dev/" mount at that point decides,
    // with the "/dev/" prefix stripped to get the sysfs name.
    bool IsRemovable(const std::string& drive) override {
        std::string absolute = Absolute(drive);
        for (const std::string& medium : DeclaredMedia()) {
            if (medium == absolute) return true;
        }
        for (const Mount& mount : ReadMounts()) {
            if (mount.point != absolute || !mount.source.starts_with("/dev/")) continue;
            return BlockDeviceIsRemovable(mount.source.substr(5));
        }
        return false;
    }

    // Declared folders and removable mounts can coincide, so sorting then unique leaves each point
    // once.
    std::vector<std::string> RemovableMedia() override {
        std::vector<std::string> media = DeclaredMedia();
        for (std::string& medium : media) medium = Absolute(medium);
        for (const Mount& mount : ReadMounts()) {
            if (!mount.source.starts_with("/dev/")) continue;
            if (BlockDeviceIsRemovable(mount.source.substr(5))) media.push_back(mount.point);
        }
        std::sort(media.begin(), media.end());
        media.erase(std::unique(media.begin(), media.end()), media.end());
        return media;
    }

    // Counts the blocks available to unprivileged writers. On failure `bytes` is left untouched.
    bool FreeSpace(const std::string& drive, int64_t& bytes) override {
        struct statvfs info;
        if (::statvfs(drive.c_str(), &info) != 0) return false;
        bytes = static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
        return true;
    }

private:
    // A partition says nothing itself: its disk, the folder above it in sysfs, does.
    static bool BlockDeviceIsRemovable(const std::string& name) {
        // For "sdb1", the partition's own removable file is usually missing. realpath leads to its
        // folder, whose parent is the disk's folder holding the flag.
        std::string device = "/sys/class/block/" + name;
        if (ReadsOne(device + "/removable")) return true;
        char resolved[PATH_MAX];
        if (!::realpath(device.c_str(), resolved)) return false;
        std::string parent(resolved);
        parent = parent.substr(0, parent.rfind('/'));
        return ReadsOne(parent + "/removable");
    }
};

}  // namespace

// Takes five fixed fields, skips optional fields up to the "-" separator, then reads the
// filesystem type and the source. `point` is set only on success.
bool ParseMountInfoLine(const std::string& line, std::string& point, std::string& source) {
    std::istringstream fields(line);
    std::string id, parent, device, root, escapedPoint, word;
    if (!(fields >> id >> parent >> device >> root >> escapedPoint)) return false;
    while (fields >> word && word != "-") {
    }
    std::string type;
    if (word != "-" || !(fields >> type >> source)) return false;
    point = Unescape(escapedPoint);
    return true;
}

bool MountContains(const std::string& point, const std::string& path) {
    // Indexing past `point` is within range here, because the path starts with it and is longer.
    // "/mnt/a" contains "/mnt/a/b" but not "/mnt/ab".
    if (point == "/") return path.starts_with('/');
    return path == point || (path.starts_with(point) && path[point.size()] == '/');
}

// Built on the first call, this one instance is shared by every caller.
Drives& SystemDrives() {
    // Keeps no state: every answer is read from the system when asked.
    static LinuxDrives drives;
    return drives;
}

}  // namespace quillpak
