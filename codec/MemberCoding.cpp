// The choice compares coded sizes on samples only and, but for the strongest setting, spends none
// on a file whose first bytes show a compressed format: a few of them still shrink (JPEGs of flat
// pictures), and the strongest setting is the one that hunts for every byte. The normal and
// strongest settings measure the general compressor at its normal level: its strongest level would
// cost more time than the choice saves, and a block coding it already beats at the normal level it
// also beats at the strongest. The audio and block coders, many times slower than the general
// compressor, get less: the audio coder a trial against the general compressor on the same samples,
// the block coding the head's first part, its size scaled to the whole head, since it codes every
// block alone while the general compressor gains from the longer sample.
#include "codec/MemberCoding.h"

#include <algorithm>
#include <optional>

#include "codec/AdaptiveAudio.h"
#include "codec/AudioCoder.h"
#include "codec/FormatSearch.h"
#include "codec/GeneralCoder.h"
#include "codec/KnownFormats.h"

namespace quillpak {

namespace {

constexpr int64_t kAudioTrialBytes = 512 << 10;
constexpr int64_t kBlockTrialBytes = 256 << 10;
constexpr int64_t kFastTrialBytes = 64 << 10;
// Below this, a trial of the block coding says too little to take a member out of its group.
constexpr int64_t kBlockTrialMinBytes = 16 << 10;

// The head's whole sample frames, up to kAudioTrialBytes.
std::span<const uint8_t> SamplesInHead(std::span<const uint8_t> head, const AudioLayout& layout) {
    const int64_t start = std::min<int64_t>(layout.dataOffset, static_cast<int64_t>(head.size()));
    const int64_t bytes =
        std::min({static_cast<int64_t>(head.size()) - start, layout.DataBytes(), kAudioTrialBytes});
    return head.subspan(static_cast<size_t>(start),
                        static_cast<size_t>(bytes - bytes % layout.FrameBytes()));
}

// The audio coding for the setting, when it beats the general compressor on a recording's
// samples. The fast setting measures both at its own levels, the others the general compressor at
// the normal one. The strongest setting weighs the adaptive coder against the linear one: the
// filters need a few seconds to learn, so short or synthetic recordings can come out smaller from
// the linear one.
std::optional<MemberCoding> AudioCodingThatPays(const AudioLayout& layout,
                                                std::span<const uint8_t> samples,
                                                CodingEffort effort, PieceRunner* runner) {
    if (samples.empty()) return std::nullopt;
    MemberCoding coding = MemberCoding::Audio;
    int64_t audio = AudioFramesCodedSize(layout, samples, AudioEffortFor(effort), runner);
    if (effort == CodingEffort::Strongest) {
        const int64_t adaptive = AdaptiveFramesCodedSize(layout, samples, runner);
        if (adaptive <= audio) {
            coding = MemberCoding::ShapedAdaptiveAudio;
            audio = adaptive;
        }
    }
    const int generalLevel = effort == CodingEffort::Fast ? kGeneralLevelFast : kGeneralLevelNormal;
    if (audio < GeneralCodedSize(samples, generalLevel)) return coding;
    return std::nullopt;
}

CodingPlan ChooseBlocksOrGeneral(std::span<const uint8_t> head) {
    CodingPlan plan;
    const std::span<const uint8_t> part =
        head.first(std::min<size_t>(head.size(), kBlockTrialBytes));
    const auto blocks = static_cast<int64_t>(EncodeMember(part, false).size());
    const int64_t blocksForHead = part.empty() ? blocks
                                               : blocks * static_cast<int64_t>(head.size()) /
                                                     static_cast<int64_t>(part.size());
    const int64_t general = GeneralCodedSize(head, kGeneralLevelNormal);
    plan.coding = blocksForHead <= general ? MemberCoding::Blocks : MemberCoding::General;
    plan.stored =
        !head.empty() && std::min(blocksForHead, general) >= static_cast<int64_t>(head.size());
    return plan;
}

}  // namespace

AudioTrial AudioTrialOf(const AudioLayout& layout) {
    const int64_t frameBytes = layout.FrameBytes();
    const int64_t frames = layout.DataBytes() / frameBytes;
    const int64_t trialFrames = std::min(frames, kAudioTrialBytes / frameBytes);
    return {layout.dataOffset + (frames - trialFrames) / 2 * frameBytes, trialFrames * frameBytes};
}

AudioEffort AudioEffortFor(CodingEffort effort) {
    switch (effort) {
        case CodingEffort::Fast:
            return AudioEffort::Fast;
        case CodingEffort::Strongest:
            return AudioEffort::Strongest;
        case CodingEffort::Normal:
            break;
    }
    return AudioEffort::Normal;
}

int GeneralLevelFor(CodingEffort effort) {
    switch (effort) {
        case CodingEffort::Fast:
            return kGeneralLevelFast;
        case CodingEffort::Strongest:
            return kGeneralLevelStrongest;
        case CodingEffort::Normal:
            break;
    }
    return kGeneralLevelNormal;
}

int GroupLevelFor(CodingEffort effort) {
    return effort == CodingEffort::Normal ? kGroupLevelNormal : GeneralLevelFor(effort);
}

CodingPlan ChooseMemberCoding(std::span<const uint8_t> head, int64_t fileSize, CodingEffort effort,
                              std::span<const uint8_t> audioTrial, PieceRunner* runner) {
    CodingPlan plan;
    // A small member goes in a group even when compressed: left out, it would cut the group.
    if (effort != CodingEffort::Strongest && fileSize > kGroupedMemberBytes &&
        IsCompressedFormat(head)) {
        plan.stored = true;
        return plan;
    }
    // Its coder falls back to the general compressor by itself when a file is not one it takes
    // apart: no trial is needed, and a photo's coefficients gain nothing beside other files.
    if (effort == CodingEffort::Strongest && IsJpeg(head)) {
        plan.coding = MemberCoding::Jpeg;
        return plan;
    }
    if (const auto layout = RecogniseAudio(head, fileSize)) {
        const std::span<const uint8_t> samples =
            audioTrial.empty() ? SamplesInHead(head, *layout) : audioTrial;
        if (const auto coding = AudioCodingThatPays(*layout, samples, effort, runner)) {
            plan.coding = *coding;
            plan.layout = *layout;
            return plan;
        }
    }
    // Any other small member goes in a group, where the general compressor's trial alone says
    // little: a file too small to shrink on its own shrinks beside others of its kind. The
    // strongest setting, which spends time for every byte, still gives samples without a header
    // the block coding when it wins.
    if (fileSize <= kGroupedMemberBytes) {
        if (effort == CodingEffort::Strongest && fileSize >= kBlockTrialMinBytes) {
            const CodingPlan blocks = ChooseBlocksOrGeneral(head);
            if (blocks.coding == MemberCoding::Blocks && !blocks.stored) return blocks;
        }
        plan.coding = MemberCoding::General;
        plan.stored = fileSize == 0;
        return plan;
    }
    // The fast setting leaves a small member that does not shrink to the coder, which gives up as
    // soon as its output reaches the member's size: cheaper than a trial on every small member. A
    // long one gets a short trial, so that it is not read twice in vain.
    if (effort == CodingEffort::Fast) {
        const std::span<const uint8_t> part =
            head.first(std::min<size_t>(head.size(), kFastTrialBytes));
        plan.coding = MemberCoding::General;
        plan.stored = head.empty() ||
                      (fileSize > kChoiceSampleBytes && GeneralCodedSize(part, kGeneralLevelFast) >=
                                                            static_cast<int64_t>(part.size()));
        return plan;
    }
    return ChooseBlocksOrGeneral(head);
}

}  // namespace quillpak
