// Where the archive starts inside a self-extracting program: just after the first occurrence of
// the 12-byte marker, which ends the stub. The marker is made at run time from a text that
// differs from it in every byte, so the stub's own image never contains it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quillpak {

inline constexpr int kMarkerLength = 12;
// The stub is searched only this far, so it must not be longer.
inline constexpr int32_t kStubSearchLimit = 1048576;

std::array<char, kMarkerLength> MakeArchiveMarker();

// Offset just after the first marker within the first kStubSearchLimit bytes of `path`, or -1.
int32_t FindArchive(const std::string& path);

// True when the file starts like a program (ELF) rather than like an archive.
bool LooksLikeProgram(const std::string& path);

}  // namespace quillpak
