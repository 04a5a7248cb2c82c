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

namespace {

struct Mount {
    std::string point;
    std::string source;
};

// mountinfo escapes blanks and backslashes as \ooo.
std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            out += static_cast<char>(std::strtol(text.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<Mount> ReadMounts() {
    std::vector<Mount> mounts;
    std::ifstream info("/proc/self/mountinfo");
    for (std::string line; std::getline(info, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point, word;
        fields >> id >> parent >> device >> root >> point;
        while (fields >> word && word != "-") {
        }
        std::string type, source;
        fields >> type >> source;
        mounts.push_back({Unescape(point), source});
    }
    return mounts;
}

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

std::string Absolute(const std::string& path) {
    if (path.starts_with('/')) return path;
    char cwd[PATH_MAX];
    return std::string(::getcwd(cwd, sizeof cwd) ? cwd : "") + "/" + path;
}

bool Contains(const std::string& folder, const std::string& path) {
    if (folder == "/") return true;
    return path == folder || (path.starts_with(folder) && path[folder.size()] == '/');
}

bool ReadsOne(const std::string& file) {
    std::ifstream in(file);
    int value = 0;
    return (in >> value) && value == 1;
}

class LinuxDrives final : public Drives {
public:
    std::string DriveOf(const std::string& path) override {
        std::string absolute = Absolute(path);
        std::string best = "/";
        auto consider = [&](const std::string& point) {
            if (Contains(point, absolute) && point.size() > best.size()) best = point;
        };
        for (const Mount& mount : ReadMounts()) consider(mount.point);
        for (const std::string& medium : DeclaredMedia()) consider(medium);
        return best;
    }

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

    bool FreeSpace(const std::string& drive, int64_t& bytes) override {
        struct statvfs info;
        if (::statvfs(drive.c_str(), &info) != 0) return false;
        bytes = static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
        return true;
    }

private:
    // A partition says nothing itself: its disk, the folder above it in sysfs, does.
    static bool BlockDeviceIsRemovable(const std::string& name) {
        std::string device = "/sys/class/block/" + name;
        if (ReadsOne(device + "/removable")) return true;
        char resolved[PATH_MAX];
        if (!::realpath(device.c_str(), resolved)) return false;
        std::string parent(resolved);
        parent = parent.substr(0, parent.rfind('/'));
        return ReadsOne(parent + "/removable");
    }
};

LinuxDrives linuxDrives;
Drives* installedDrives = &linuxDrives;

}  // namespace

Drives& TheDrives() {
    return *installedDrives;
}

void InstallDrives(Drives* drives) {
    installedDrives = drives ? drives : &linuxDrives;
}
