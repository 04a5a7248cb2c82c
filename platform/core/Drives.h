// Drives and removable media. A drive is a mount point; a medium is removable when its block
// device (or the disk it belongs to) says so. Only a removable medium is ever erased. Tests
// hand jobs a fake; QUILLPAK_REMOVABLE_MEDIA (folders separated by ":") makes the real service
// treat those folders as removable media too, for end-to-end runs without hardware.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillpak {

class Drives {
public:
    virtual ~Drives() = default;
    // The mount point that holds `path` (the path itself when it is one).
    virtual std::string DriveOf(const std::string& path) = 0;
    virtual bool IsRemovable(const std::string& drive) = 0;
    // Mount points of the removable media, sorted, each once.
    virtual std::vector<std::string> RemovableMedia() = 0;
    // Bytes an unprivileged writer may still put on the drive; false when it cannot be told.
    virtual bool FreeSpace(const std::string& drive, int64_t& bytes) = 0;
};

// One line of /proc/self/mountinfo: the mount point, its "\ooo" escapes undone, and the mount
// source. False for a line without them.
bool ParseMountInfoLine(const std::string& line, std::string& point, std::string& source);
// True when `path` (absolute) lies on the mount point `point`: the same, or below it at a "/".
bool MountContains(const std::string& point, const std::string& path);

// The system's own service. A job takes another (a test's fake) through its options.
Drives& SystemDrives();

}  // namespace quillpak
