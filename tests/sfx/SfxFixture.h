// Files for the self-extractor tests: a small tree of members, self-extracting programs made by
// the real qpak (which copies the Quillpak.bin beside it), and byte-exact comparison.
#pragma once

#include <QStringList>
#include <filesystem>
#include <string>
#include <vector>

namespace quillpak {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path);
void WriteFile(const fs::path& path, const std::string& bytes);

// music/ under `folder`: a coded member longer than one extraction step, a stored one (noise),
// an empty one and one two folders down. Returns the members' paths relative to `folder`, in
// the order they are archived.
QStringList MakeMusicTree(const fs::path& folder);

// The stub that self-extracting programs made in `folder` begin with: the build's Quillpak.bin.
// Instrumented builds make one of several MiB, whose marker lies past the head the extractor
// searches; there a stand-in of the same shape is made in `folder`: ELF magic, filler, marker.
fs::path StubFor(const fs::path& folder);

// Runs qpak in `folder`; "" on success, else what went wrong. qpak copies the Quillpak.bin
// beside it: the one in the build's program folder, or with a stand-in a copy of qpak is run
// from beside that.
QString RunQpak(const fs::path& folder, const QStringList& arguments);

// Every regular file below `folder`, relative to it, in name order.
QStringList FilesBelow(const fs::path& folder);

}  // namespace quillpak
