// Lossless coding of PCM audio members. The sample data is cut into frames of up to
// kAudioFrameLength samples per channel; each frame picks the best of independent, left/side,
// right/side and mid/side channels, predicts every channel by linear prediction of a chosen order
// (up to 32, quantised coefficients) or a fixed polynomial, and writes the residuals with Rice
// codes whose parameter changes per partition. The file's bytes before and after the samples
// are kept as they are. Streams a batch of frames at a time: memory does not grow with the member.
#pragma once

#include <cstdint>
#include <span>

#include "codec/AudioContainer.h"
#include "codec/LinearPrediction.h"
#include "codec/MemberStream.h"
#include "codec/PieceRunner.h"

namespace quillpak {

inline constexpr int kAudioFrameLength = 4096;

enum class AudioEffort {
    Normal,     // orders up to 12, a few analysis windows
    Strongest,  // orders up to 32, more windows and coefficient precisions
    Fast,       // fixed polynomial predictors only
};

// Codes a member of `fileSize` bytes, read from `member` from its first byte, whose samples lie
// as `layout` says (RecogniseAudio on the same bytes). Any bytes code correctly; the layout only
// decides how small the result is. With a `runner` of several pieces, batches of frames are
// coded side by side; the bytes are the same as without one.
[[nodiscard]] CoderStatus EncodeAudioMember(const AudioLayout& layout, ByteSource& member,
                                            int64_t fileSize, ByteSink& out, AudioEffort effort,
                                            PieceRunner* runner = nullptr,
                                            HeaderForm form = HeaderForm::Fixed);

// Restores a member of `fileSize` bytes from exactly `codedSize` bytes of `coded`: reads no byte
// beyond them and reports Damaged when they do not form such a member. With a `runner` of
// several pieces, batches of frames are decoded side by side.
[[nodiscard]] CoderStatus DecodeAudioMember(ByteSource& coded, int64_t codedSize, int64_t fileSize,
                                            ByteSink& out, PieceRunner* runner = nullptr,
                                            HeaderForm form = HeaderForm::Fixed);

// The coded size of whole frames of sample data (`samples` in the layout's sample format, a
// multiple of its frame bytes), without the member header: a cheap sample for choosing a coding.
int64_t AudioFramesCodedSize(const AudioLayout& layout, std::span<const uint8_t> samples,
                             AudioEffort effort, PieceRunner* runner = nullptr);

}  // namespace quillpak
