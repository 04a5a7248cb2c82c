// SHA-256 (FIPS 180-4) of a byte string, for checking members against their recorded hashes in
// every build, including those without Qt.
#pragma once

#include <string>
#include <string_view>

namespace quillpak::pinned {

// The digest as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);

}  // namespace quillpak::pinned
