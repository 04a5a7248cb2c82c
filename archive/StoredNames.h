// Names inside archives keep the archive format: ".\" and the relative path with "\" between
// folders. These convert at the two edges where a name crosses to the file system, and decide
// whether a stored name is safe to create below a destination folder.
#pragma once

#include <string>
#include <string_view>

namespace quillpak {

// ".\" followed by the native relative part with every "/" turned into "\".
std::string StoredNameFrom(std::string_view relativePath);

// The relative part of a stored name with "\" turned into "/"; the leading ".\" is dropped.
std::string NativeRelativePath(std::string_view storedName);

// A stored name as listings show it and as members are chosen by name: without its leading ".\"
// and with "/" between folders. A name that lacks the ".\" (only a crafted one can) keeps all
// of its bytes.
std::string ListedName(std::string_view storedName);

// A stored name is safe when, after its ".\", every part split on "\" and "/" is non-empty,
// not "." or "..", and holds no NUL byte.
bool IsSafeStoredName(std::string_view storedName);

// The longest part of a stored name that a folder or file name can have, and the longest
// relative path: a file below a longer one could be made, but nothing could open it by its path.
inline constexpr size_t kMaxNamePart = 255;
inline constexpr size_t kMaxRelativePath = 4095;

// Why a safe stored name cannot be a file here: "has a part longer than 255 bytes", "is longer
// than the 4095 bytes a path may have"; empty when it can.
std::string StoredNameMisfit(std::string_view storedName);

// The part after the last "\" (all of it when there is none).
std::string StoredDisplayName(std::string_view storedName);

}  // namespace quillpak
