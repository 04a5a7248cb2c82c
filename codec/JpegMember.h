// The strongest setting's coding of JPEG photos: the file is taken apart into its scan's
// coefficients, which the coefficient model codes, and the bytes around the scan, which the
// general compressor codes. A file that cannot be rebuilt byte for byte that way (progressive,
// damaged, unusual) goes whole through the general compressor inside the same coding, so the
// choice costs no trial. docs/format.md gives the stream layout.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/JpegImage.h"
#include "codec/MemberStream.h"

namespace quillpak {

// Larger members are not taken apart: the whole file and its coefficients stay in memory.
inline constexpr int64_t kMaxJpegMemberBytes = int64_t{128} << 20;

// Codes a member of `fileSize` bytes read from `member`; `generalLevel` is the general
// compressor's level for the bytes around the scan, or for the whole file when it is not taken
// apart. A photo taken apart tells `progress` its blocks coded, and is stopped (SourceFailed)
// when it answers false.
[[nodiscard]] CoderStatus EncodeJpegMember(ByteSource& member, int64_t fileSize, ByteSink& out,
                                           int generalLevel,
                                           const JpegCodingProgress& progress = {});

// What a decoder keeps from one member to the next: a photo's planes of coefficients take tens
// of megabytes, and mapping and clearing fresh pages for each photo costs a tenth of its decoding.
struct JpegDecoderMemory {
    std::vector<uint8_t> coded;
    std::vector<uint8_t> file;
    std::vector<JpegCoefficients> coefficients;
};

// Restores a member of `fileSize` bytes from exactly `codedSize` bytes of `coded`: reads no byte
// beyond them and reports Damaged when they do not form such a member. With `memory`, its buffers
// serve and stay for the next member.
[[nodiscard]] CoderStatus DecodeJpegMember(ByteSource& coded, int64_t codedSize, int64_t fileSize,
                                           ByteSink& out, JpegDecoderMemory* memory = nullptr);

}  // namespace quillpak
