// Members that are not audio: a general-purpose compressor (one zstd frame per member), streamed
// through fixed buffers. The decoder limits the window a frame may ask for, reads exactly the
// coded bytes it is given and requires the frame to end with them and to restore exactly the
// member's size.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "codec/AudioCoder.h"
#include "codec/MemberStream.h"

namespace quillpak {

inline constexpr int kGeneralLevelFast = 1;
inline constexpr int kGeneralLevelNormal = 3;
inline constexpr int kGeneralLevelStrongest = 19;
inline constexpr int kGroupLevelNormal = 5;
// Level 19 asks for an 8 MiB window on large inputs; a frame that asks for more than 16 MiB was
// not written by us and is refused instead of allocated.
inline constexpr int kGeneralWindowLogMax = 24;

// `workers` helper jobs of the library code a long member's sections side by side; the bytes are
// the same for any count from 1 on. With 0 the calling thread codes alone, each piece as it is
// read, so that a source that stops ends the coding at once (other bytes than with helpers).
// With `longRange` (a group's stream of many members) matches are sought over the whole window a
// reader accepts, however far back.
[[nodiscard]] CoderStatus EncodeGeneralMember(ByteSource& member, int64_t fileSize, ByteSink& out,
                                              int level, int workers = 1, bool longRange = false);
[[nodiscard]] CoderStatus DecodeGeneralMember(ByteSource& coded, int64_t codedSize,
                                              int64_t fileSize, ByteSink& out);

// A general-coded stream restored a piece at a time, for a group whose members are handed on
// one after another. Reads exactly the coded bytes it is given; the frame must end with them.
class GeneralStreamReader {
public:
    GeneralStreamReader();
    ~GeneralStreamReader();
    GeneralStreamReader(const GeneralStreamReader&) = delete;
    GeneralStreamReader& operator=(const GeneralStreamReader&) = delete;

    // Starts over `coded`, which must outlive the reading and holds `codedSize` bytes.
    void Start(ByteSource& coded, int64_t codedSize);
    // The next `count` restored bytes into `out`: Damaged when the frame ends before them.
    [[nodiscard]] CoderStatus Read(uint8_t* out, int64_t count);
    // After the last byte: Ok when the frame and the coded bytes end here together.
    [[nodiscard]] CoderStatus Finish();

private:
    [[nodiscard]] CoderStatus Refill();

    struct Context;
    std::unique_ptr<Context> context;
    ByteSource* coded = nullptr;
    int64_t codedLeft = 0;
    std::vector<uint8_t> input;
    size_t inputStart = 0;
    size_t inputEnd = 0;
    size_t hint = 1;  // 0 once the frame is complete
};

// The compressed size of `bytes` at `level`: for deciding on a sample.
int64_t GeneralCodedSize(std::span<const uint8_t> bytes, int level);

}  // namespace quillpak
