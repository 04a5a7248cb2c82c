// The choice compares coded sizes on samples only. The general compressor is measured at its
// normal level in both settings: its strongest level would cost more time than the choice saves,
// and a block coding it already beats at the normal level it also beats at the strongest. The
// audio and block coders, many times slower than the general compressor, get less: the audio
// coder a trial against the general compressor on the same samples, the block coding the head's
// first part, its size scaled to the whole head, since it codes every block alone while the
// general compressor gains from the longer sample.
#include "codec/MemberCoding.h"

#include <algorithm>
#include <utility>

#include "codec/AdaptiveAudio.h"
#include "codec/AudioCoder.h"
#include "codec/FormatSearch.h"
#include "codec/GeneralCoder.h"

namespace quillpak {

namespace {

constexpr int64_t kAudioTrialBytes = 512 << 10;
constexpr int64_t kBlockTrialBytes = 256 << 10;

// The head's whole sample frames, up to kAudioTrialBytes.
std::span<const uint8_t> SamplesInHead(std::span<const uint8_t> head, const AudioLayout& layout) {
    const int64_t start = std::min<int64_t>(layout.dataOffset, static_cast<int64_t>(head.size()));
    const int64_t bytes =
        std::min({static_cast<int64_t>(head.size()) - start, layout.DataBytes(), kAudioTrialBytes});
    return head.subspan(static_cast<size_t>(start),
                        static_cast<size_t>(bytes - bytes % layout.FrameBytes()));
}

// The audio coding for the setting and its size on the samples. The strongest setting weighs
// the adaptive coder against the linear one: the filters need a few seconds to learn, so short
// or synthetic recordings can come out smaller from the linear one.
std::pair<MemberCoding, int64_t> SmallerAudioCoding(const AudioLayout& layout,
                                                    std::span<const uint8_t> samples,
                                                    bool strongest, PieceRunner* runner) {
    if (!strongest) {
        return {MemberCoding::Audio,
                AudioFramesCodedSize(layout, samples, AudioEffort::Normal, runner)};
    }
    const int64_t adaptive = AdaptiveFramesCodedSize(layout, samples, runner);
    const int64_t linear = AudioFramesCodedSize(layout, samples, AudioEffort::Strongest, runner);
    return adaptive <= linear ? std::pair{MemberCoding::AdaptiveAudio, adaptive}
                              : std::pair{MemberCoding::Audio, linear};
}

}  // namespace

AudioTrial AudioTrialOf(const AudioLayout& layout) {
    const int64_t frameBytes = layout.FrameBytes();
    const int64_t frames = layout.DataBytes() / frameBytes;
    const int64_t trialFrames = std::min(frames, kAudioTrialBytes / frameBytes);
    return {layout.dataOffset + (frames - trialFrames) / 2 * frameBytes, trialFrames * frameBytes};
}

CodingPlan ChooseMemberCoding(std::span<const uint8_t> head, int64_t fileSize, bool strongest,
                              std::span<const uint8_t> audioTrial, PieceRunner* runner) {
    CodingPlan plan;
    if (const auto layout = RecogniseAudio(head, fileSize)) {
        const std::span<const uint8_t> samples =
            audioTrial.empty() ? SamplesInHead(head, *layout) : audioTrial;
        if (!samples.empty()) {
            const auto [coding, audio] = SmallerAudioCoding(*layout, samples, strongest, runner);
            if (audio < GeneralCodedSize(samples, kGeneralLevelNormal)) {
                plan.coding = coding;
                plan.layout = *layout;
                return plan;
            }
        }
    }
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

}  // namespace quillpak
