// Audio member decoding of arbitrary bytes. The input is the member size (32 bits, little-endian,
// cut to 1 MiB) followed by the coded member. The coded bytes lie in a buffer of exactly their
// size, so a read past them is an AddressSanitizer report; the decoder must also never ask its
// source for more than it was given, and a success must restore exactly the member's size.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/AudioCoder.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) {
        return 0;
    }
    const int64_t fileSize = (data[0] | data[1] << 8 | data[2] << 16 | int64_t{data[3]} << 24) &
                             ((int64_t{1} << 20) - 1);
    const std::vector<uint8_t> coded(data + 4, data + size);
    SpanSource source(coded);
    VectorSink sink;
    const CoderStatus status =
        DecodeAudioMember(source, static_cast<int64_t>(coded.size()), fileSize, sink);
    qpfuzz::Check(source.Position() <= coded.size(), "the decoder read past its input");
    if (status == CoderStatus::Ok) {
        qpfuzz::Check(sink.bytes.size() == static_cast<size_t>(fileSize),
                      "decoded member has the wrong size");
        qpfuzz::Check(source.Position() == coded.size(), "coded bytes left unread");
    }
    return 0;
}
