// Files whose formats are compressed already: pictures, compressed audio and video, archives and
// compressed streams. No coder of ours makes them much smaller, so the extended format stores
// them without spending a trial on them. Recognised by the magic bytes at their start only; a
// file that merely carries a familiar extension is coded like any other.
#pragma once

#include <cstdint>
#include <span>

namespace quillpak {

// True when `head`, a file's first bytes, starts as a compressed format does.
bool IsCompressedFormat(std::span<const uint8_t> head);

// True when `head` starts as a JPEG file does.
bool IsJpeg(std::span<const uint8_t> head);

}  // namespace quillpak
