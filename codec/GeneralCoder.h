// Members that are not audio: a general-purpose compressor (one zstd frame per member), streamed
// through fixed buffers. The decoder limits the window a frame may ask for, reads exactly the
// coded bytes it is given and requires the frame to end with them and to restore exactly the
// member's size.
#pragma once

#include <cstdint>
#include <span>

#include "codec/AudioCoder.h"
#include "codec/MemberStream.h"

namespace quillpak {

inline constexpr int kGeneralLevelFast = 1;
inline constexpr int kGeneralLevelNormal = 3;
inline constexpr int kGeneralLevelStrongest = 19;
// Level 19 asks for an 8 MiB window on large inputs; a frame that asks for more than 16 MiB was
// not written by us and is refused instead of allocated.
inline constexpr int kGeneralWindowLogMax = 24;

// `workers` helper jobs of the library code a long member's sections side by side; the bytes are
// the same for any count from 1 on.
[[nodiscard]] CoderStatus EncodeGeneralMember(ByteSource& member, int64_t fileSize, ByteSink& out,
                                              int level, int workers = 1);
[[nodiscard]] CoderStatus DecodeGeneralMember(ByteSource& coded, int64_t codedSize,
                                              int64_t fileSize, ByteSink& out);

// The compressed size of `bytes` at `level`: for deciding on a sample.
int64_t GeneralCodedSize(std::span<const uint8_t> bytes, int level);

}  // namespace quillpak
