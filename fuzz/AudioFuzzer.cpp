// Audio member decoding of arbitrary bytes (see MemberDecoderFuzz.h for the input and the checks).
#include <cstddef>
#include <cstdint>

#include "codec/AudioCoder.h"
#include "fuzz/MemberDecoderFuzz.h"

using namespace quillpak;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qpfuzz::FuzzMemberDecoder(data, size, DecodeAudioMember);
    return 0;
}
