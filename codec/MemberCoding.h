// Which coding a member gets in the extended format, decided on a sample of its first bytes so
// that the coding that loses is never run over the whole member: PCM audio in a recognised
// container goes to the audio coder when that beats the general compressor on the sample (in
// the strongest setting the smaller of the adaptive and the linear audio coder); in the
// strongest setting a JPEG goes to its own coder without a trial;
// a small member that is not audio goes to the general compressor, which the writer runs over
// groups of them; anything else goes to the smaller of the block coding and the general
// compressor, or is stored when neither makes the sample smaller.
#pragma once

#include <cstdint>
#include <span>

#include "codec/AdaptiveAudio.h"
#include "codec/AudioCoder.h"
#include "codec/AudioContainer.h"
#include "codec/PieceRunner.h"

namespace quillpak {

// How hard the extended format's coders work. Fast codes audio with fixed predictors only and
// other files at the general compressor's fast level, without the block coding's trial.
enum class CodingEffort { Fast, Normal, Strongest };

AudioEffort AudioEffortFor(CodingEffort effort);
int GeneralLevelFor(CodingEffort effort);
// A group of small members is coded a little harder than a member alone at the normal effort:
// it is where the normal setting meets text-heavy folders, and small members code fast.
int GroupLevelFor(CodingEffort effort);

// First byte of a coded member's data in the extended format.
// AdaptiveAudio is the adaptive coding's first form, only read now; ShapedAdaptiveAudio its
// shaped form, which the strongest setting writes.
enum class MemberCoding : uint8_t {
    Blocks = 0,
    Audio = 1,
    General = 2,
    AdaptiveAudio = 3,
    ShapedAdaptiveAudio = 4,
    // The first member of a group: the general compressor's stream of its bytes and those of the
    // members after it that hold no data of their own.
    Group = 5,
    // Audio and ShapedAdaptiveAudio with their header in HeaderForm::Compact, which the writer
    // writes in their place from version 16 on.
    CompactAudio = 6,
    CompactShapedAdaptiveAudio = 7,
    // The adaptive coding's stepped form with the compact header, which the writer writes in
    // place of ShapedAdaptiveAudio from version 17 on.
    CompactSteppedAdaptiveAudio = 8,
    // A JPEG photo taken apart into its coefficients and the bytes around them, or, when it
    // cannot be rebuilt that way, whole through the general compressor.
    Jpeg = 9,
};

inline HeaderForm HeaderFormOf(MemberCoding coding) {
    return coding == MemberCoding::CompactAudio ||
                   coding == MemberCoding::CompactShapedAdaptiveAudio ||
                   coding == MemberCoding::CompactSteppedAdaptiveAudio
               ? HeaderForm::Compact
               : HeaderForm::Fixed;
}

// The form of an adaptive coding's blocks.
inline AdaptiveForm AdaptiveFormOf(MemberCoding coding) {
    switch (coding) {
        case MemberCoding::AdaptiveAudio:
            return AdaptiveForm::First;
        case MemberCoding::CompactSteppedAdaptiveAudio:
            return AdaptiveForm::Stepped;
        default:
            return AdaptiveForm::Shaped;
    }
}

// The coding byte written for a member planned in `coding`.
inline MemberCoding WrittenCoding(MemberCoding coding) {
    switch (coding) {
        case MemberCoding::Audio:
            return MemberCoding::CompactAudio;
        case MemberCoding::ShapedAdaptiveAudio:
            return MemberCoding::CompactSteppedAdaptiveAudio;
        default:
            return coding;
    }
}

inline constexpr int64_t kChoiceSampleBytes = 1 << 20;
// Members up to this size that are not audio are coded in groups by the writer, without the
// trials of larger ones.
inline constexpr int64_t kGroupedMemberBytes = 1 << 20;

struct CodingPlan {
    MemberCoding coding = MemberCoding::Blocks;
    AudioLayout layout;   // for the audio codings
    bool stored = false;  // nothing paid on the sample: the member is stored without coding
};

// Where a recording's audio trial lies: whole sample frames from the middle of its samples, up
// to 512 KiB of them. A recording's start, often silence or a fade, says little about the rest.
struct AudioTrial {
    int64_t offset = 0;
    int64_t length = 0;
};
AudioTrial AudioTrialOf(const AudioLayout& layout);

// `head` holds the member's first bytes: kChoiceSampleBytes of them, or the whole member when it
// is shorter. Unless `effort` is the strongest, a member larger than kGroupedMemberBytes whose head
// shows a compressed format is stored without a trial; a smaller one that is not audio goes to
// the general compressor without a trial (the strongest setting tries the block coding on it).
// `fileSize` is the member's length. For a member that RecogniseAudio(head, fileSize) takes,
// `audioTrial` holds the bytes AudioTrialOf places; left empty, the head's samples serve. A
// `runner` codes audio samples side by side.
CodingPlan ChooseMemberCoding(std::span<const uint8_t> head, int64_t fileSize, CodingEffort effort,
                              std::span<const uint8_t> audioTrial = {},
                              PieceRunner* runner = nullptr);

}  // namespace quillpak
