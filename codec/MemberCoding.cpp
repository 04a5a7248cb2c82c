// The choice compares coded sizes on the sample only. The general compressor is measured at its
// normal level in both settings: its strongest level would cost more time than the choice saves,
// and a block coding it already beats at the normal level it also beats at the strongest.
#include "codec/MemberCoding.h"

#include <algorithm>

#include "codec/AudioCoder.h"
#include "codec/FormatSearch.h"
#include "codec/GeneralCoder.h"

namespace quillpak {

CodingPlan ChooseMemberCoding(std::span<const uint8_t> sample, int64_t fileSize, bool strongest,
                              PieceRunner* runner) {
    CodingPlan plan;
    if (const auto layout = RecogniseAudio(sample, fileSize)) {
        const int64_t start =
            std::min<int64_t>(layout->dataOffset, static_cast<int64_t>(sample.size()));
        const int64_t whole =
            std::min<int64_t>(static_cast<int64_t>(sample.size()) - start, layout->DataBytes());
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
    const std::vector<uint8_t> blocks = EncodeMember(sample, false);
    plan.coding =
        static_cast<int64_t>(blocks.size()) <= GeneralCodedSize(sample, kGeneralLevelNormal)
            ? MemberCoding::Blocks
            : MemberCoding::General;
    return plan;
}

}  // namespace quillpak
