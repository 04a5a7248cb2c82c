// Which coding a member gets in the extended format, decided on a sample of its first bytes so
// that the coding that loses is never run over the whole member: PCM audio in a recognised
// container goes to the audio coder when that beats the general compressor on the sample;
// anything else to the smaller of the block coding and the general compressor.
#pragma once

#include <cstdint>
#include <span>

#include "codec/AudioContainer.h"
#include "codec/PieceRunner.h"

namespace quillpak {

// First byte of a coded member's data in the extended format.
enum class MemberCoding : uint8_t { Blocks = 0, Audio = 1, General = 2 };

inline constexpr int64_t kChoiceSampleBytes = 1 << 20;

struct CodingPlan {
    MemberCoding coding = MemberCoding::Blocks;
    AudioLayout layout;  // for Audio
};

// `sample` holds the member's first bytes: kChoiceSampleBytes of them, or the whole member when
// it is shorter. `fileSize` is the member's length. A `runner` codes audio samples side by side.
CodingPlan ChooseMemberCoding(std::span<const uint8_t> sample, int64_t fileSize, bool strongest,
                              PieceRunner* runner = nullptr);

}  // namespace quillpak
