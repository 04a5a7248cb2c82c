// Audio member decoding of arbitrary bytes (see MemberDecoderFuzz.h for the input and the checks),
// through the batches of several pieces, run one after another.
#include <cstddef>
#include <cstdint>

#include "codec/AudioCoder.h"
#include "fuzz/MemberDecoderFuzz.h"

using namespace quillpak;

namespace {

class PiecesInTurn final : public PieceRunner {
public:
    int Pieces() const override { return 3; }
    void Run(const std::function<void(int piece)>& work) override {
        for (int piece = 0; piece < Pieces(); ++piece) work(piece);
    }
};

CoderStatus DecodeInBatches(ByteSource& coded, int64_t codedSize, int64_t fileSize, ByteSink& out) {
    PiecesInTurn runner;
    return DecodeAudioMember(coded, codedSize, fileSize, out, &runner);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qpfuzz::FuzzMemberDecoder(data, size, DecodeInBatches);
    return 0;
}
