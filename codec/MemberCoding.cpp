// The choice compares coded sizes on the sample only. The general compressor is measured at its
// normal level in both settings: its strongest level would cost more time than the choice saves,
// and a block coding it already beats at the normal level it also beats at the strongest. The
// audio and block coders, many times slower than the general compressor, are tried on the
// sample's first part only: the audio coder against the general compressor on the same part,
// the block coding's size scaled to the whole sample, since it codes every block alone while
// the general compressor gains from the longer sample.
#include "codec/MemberCoding.h"

#include <algorithm>

#include "codec/AudioCoder.h"
#include "codec/FormatSearch.h"
#include "codec/GeneralCoder.h"

namespace quillpak {

namespace {

constexpr int64_t kAudioTrialBytes = 256 << 10;
constexpr int64_t kBlockTrialBytes = 256 << 10;

}  // namespace

CodingPlan ChooseMemberCoding(std::span<const uint8_t> sample, int64_t fileSize, bool strongest,
                              PieceRunner* runner) {
    CodingPlan plan;
    if (const auto layout = RecogniseAudio(sample, fileSize)) {
        const int64_t start =
            std::min<int64_t>(layout->dataOffset, static_cast<int64_t>(sample.size()));
        const int64_t whole = std::min(
            {static_cast<int64_t>(sample.size()) - start, layout->DataBytes(), kAudioTrialBytes});
        const std::span<const uint8_t> samples = sample.subspan(
            static_cast<size_t>(start), static_cast<size_t>(whole - whole % layout->FrameBytes()));
        if (!samples.empty()) {
            const AudioEffort effort = strongest ? AudioEffort::Strongest : AudioEffort::Normal;
            if (AudioFramesCodedSize(*layout, samples, effort, runner) <
                GeneralCodedSize(samples, kGeneralLevelNormal)) {
                plan.coding = MemberCoding::Audio;
                plan.layout = *layout;
                return plan;
            }
        }
    }
    const std::span<const uint8_t> part =
        sample.first(std::min<size_t>(sample.size(), kBlockTrialBytes));
    const auto blocks = static_cast<int64_t>(EncodeMember(part, false).size());
    const int64_t blocksForSample = part.empty() ? blocks
                                                 : blocks * static_cast<int64_t>(sample.size()) /
                                                       static_cast<int64_t>(part.size());
    plan.coding = blocksForSample <= GeneralCodedSize(sample, kGeneralLevelNormal)
                      ? MemberCoding::Blocks
                      : MemberCoding::General;
    return plan;
}

}  // namespace quillpak
