// Adaptive audio member decoding of arbitrary bytes (see MemberDecoderFuzz.h for the input and
// the checks), through batches of several pieces run one after another, in the first form when
// the size field's top bit (which the shared body ignores) is set, else in the stepped form when
// its bit 29 is and in the shaped form when not, and with the compact member header when its bit
// 30 is. A
// member that decodes (up to kLargestCodedAgain bytes) is coded again and must decode to the same
// bytes: the coder and the decoder share the pipeline's state, and this catches any place where
// they step it differently.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/AdaptiveAudio.h"
#include "fuzz/MemberDecoderFuzz.h"

using namespace quillpak;

namespace {

AdaptiveForm inputForm = AdaptiveForm::Shaped;
HeaderForm headerForm = HeaderForm::Fixed;

// Members up to this size are coded again: the coder weighs every block in many shapes, and a
// few bytes of input can restore a member of a megabyte.
constexpr size_t kLargestCodedAgain = 64 * 1024;

// Codes the restored member again with the layout its coded header gave (as RecogniseAudio
// might not find one) and checks that the new coding restores the same bytes.
void CheckCodedAgain(const std::vector<uint8_t>& member) {
    if (member.size() > kLargestCodedAgain) return;
    const auto size = static_cast<int64_t>(member.size());
    const auto layout = RecogniseAudio(member, size);
    if (!layout) return;
    SpanSource source(member);
    VectorSink coded;
    qpfuzz::Check(EncodeAdaptiveAudioMember(*layout, source, size, coded, nullptr, headerForm) ==
                      CoderStatus::Ok,
                  "a restored member could not be coded again");
    SpanSource again(coded.bytes);
    VectorSink restored;
    qpfuzz::Check(
        DecodeAdaptiveAudioMember(again, static_cast<int64_t>(coded.bytes.size()), size, restored,
                                  nullptr, AdaptiveForm::Stepped, headerForm) == CoderStatus::Ok &&
            restored.bytes == member,
        "a member coded again did not restore the same bytes");
}

CoderStatus DecodeInBatches(ByteSource& coded, int64_t codedSize, int64_t fileSize, ByteSink& out) {
    qpfuzz::PiecesInTurn runner;
    VectorSink member;
    const CoderStatus status = DecodeAdaptiveAudioMember(coded, codedSize, fileSize, member,
                                                         &runner, inputForm, headerForm);
    if (status != CoderStatus::Ok) {
        return status;
    }
    CheckCodedAgain(member.bytes);
    return out.Write(member.bytes.data(), static_cast<int64_t>(member.bytes.size()))
               ? status
               : CoderStatus::SinkFailed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    inputForm = AdaptiveForm::Shaped;
    if (size >= 4 && (data[3] & 0x20) != 0) inputForm = AdaptiveForm::Stepped;
    if (size >= 4 && (data[3] & 0x80) != 0) inputForm = AdaptiveForm::First;
    headerForm = qpfuzz::HeaderFormOfInput(data, size);
    qpfuzz::FuzzMemberDecoder(data, size, DecodeInBatches);
    return 0;
}
