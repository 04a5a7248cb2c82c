// Audio member decoding of arbitrary bytes (see MemberDecoderFuzz.h for the input and the checks),
// through the batches of several pieces, run one after another. A member that decodes is then
// recognised as the writer would: its head is stored as it is, so mutations of a seed's head reach
// the container parsers, and a layout they find must lie inside the member.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/AudioCoder.h"
#include "fuzz/MemberDecoderFuzz.h"

using namespace quillpak;

namespace {

HeaderForm headerForm = HeaderForm::Fixed;

void CheckRecognition(const std::vector<uint8_t>& member) {
    const auto size = static_cast<int64_t>(member.size());
    const auto layout = RecogniseAudio(member, size);
    qpfuzz::Check(!layout || (layout->channels >= 1 && layout->channels <= kMaxAudioChannels &&
                              layout->sampleBytes >= 1 && layout->sampleBytes <= 3 &&
                              layout->frameCount > 0 && layout->dataOffset >= 0 &&
                              layout->dataOffset + layout->DataBytes() <= size),
                  "a recognised layout does not lie inside the member");
}

CoderStatus DecodeInBatches(ByteSource& coded, int64_t codedSize, int64_t fileSize, ByteSink& out) {
    qpfuzz::PiecesInTurn runner;
    VectorSink member;
    const CoderStatus status =
        DecodeAudioMember(coded, codedSize, fileSize, member, &runner, headerForm);
    if (status != CoderStatus::Ok) {
        return status;
    }
    CheckRecognition(member.bytes);
    return out.Write(member.bytes.data(), static_cast<int64_t>(member.bytes.size()))
               ? status
               : CoderStatus::SinkFailed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    headerForm = qpfuzz::HeaderFormOfInput(data, size);
    qpfuzz::FuzzMemberDecoder(data, size, DecodeInBatches);
    return 0;
}
