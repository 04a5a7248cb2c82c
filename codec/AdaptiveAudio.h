// The adaptive audio coding of the strongest setting. Samples are cut into blocks of
// 2^kAdaptiveBlockShift sample frames; inside a block every signal runs through a first
// difference or a linear predictor, a cascade of sign-sign LMS filters (512, 32, 16 and 8 taps)
// and a short stage that also sees the other channel's current value, and the residuals are written
// with an adaptive binary range coder. All of it is integer arithmetic, so coder and decoder agree
// to the bit on every machine. Every block starts from a fresh state: blocks code and decode side
// by side, and memory stays flat. docs/format.md gives the stream layout and the arithmetic.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codec/AudioContainer.h"
#include "codec/MemberStream.h"
#include "codec/PieceRunner.h"

namespace quillpak {

// The adaptive coding's three forms. In the first, every block is coded as mid and side (two
// channels), through a first difference and the whole cascade. In the shaped form, each block
// says how it is coded: its stereo form, a linear predictor or the first difference before the
// cascade, and the cascade whole or without its longest filter. The stepped form is the shaped
// form whose blocks can also give the cascade's shorter filters quick steps. The writer writes
// the stepped form; a reader of the stepped form reads the shaped form too.
enum class AdaptiveForm { First, Shaped, Stepped };

// 2^17 frames, about 3 s at 44.1 kHz. Measured on music against 2^17: blocks of 2^16 frames
// cost 0.26 % more, of 2^18 save 0.03 %, and of 2^20 cost 0.7 % (the filters no longer forget
// what an earlier passage taught them). A shorter member may take shorter blocks.
inline constexpr int kAdaptiveBlockShift = 17;

// Codes a member of `fileSize` bytes, read from `member` from its first byte, whose samples lie
// as `layout` says. Any bytes code correctly; the layout only decides how small the result is.
// With a `runner` of several pieces, blocks are coded side by side; the bytes are the same.
[[nodiscard]] CoderStatus EncodeAdaptiveAudioMember(
    const AudioLayout& layout, ByteSource& member, int64_t fileSize, ByteSink& out,
    PieceRunner* runner = nullptr, HeaderForm form = HeaderForm::Fixed,
    AdaptiveForm adaptiveForm = AdaptiveForm::Stepped);

// Restores a member of `fileSize` bytes from exactly `codedSize` bytes of `coded`: reads no byte
// beyond them and reports Damaged when they do not form such a member.
[[nodiscard]] CoderStatus DecodeAdaptiveAudioMember(ByteSource& coded, int64_t codedSize,
                                                    int64_t fileSize, ByteSink& out,
                                                    PieceRunner* runner = nullptr,
                                                    AdaptiveForm form = AdaptiveForm::Stepped,
                                                    HeaderForm headerForm = HeaderForm::Fixed);

// The coded size of whole frames of sample data, without the member header.
int64_t AdaptiveFramesCodedSize(const AudioLayout& layout, std::span<const uint8_t> samples,
                                PieceRunner* runner = nullptr);

// One block: `samples` holds frames x channels values, channel by channel inside a frame, each
// a signed value of `bits` bits (8, 16 or 24). The coded block stands alone.
std::vector<uint8_t> EncodeAdaptiveBlock(std::span<const int32_t> samples, int channels, int bits,
                                         AdaptiveForm form = AdaptiveForm::Stepped);
// False when `coded` is not a block of `samples.size() / channels` frames in `form`.
[[nodiscard]] bool DecodeAdaptiveBlock(std::span<const uint8_t> coded, int channels, int bits,
                                       std::span<int32_t> samples,
                                       AdaptiveForm form = AdaptiveForm::Stepped);

}  // namespace quillpak
