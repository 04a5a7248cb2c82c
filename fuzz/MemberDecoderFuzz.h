// The shared body of the member-decoder fuzz targets. The input is the member size (32 bits,
// little-endian, cut to 1 MiB) followed by the coded member. The coded bytes lie in a buffer of
// exactly their size, so a read past them is an AddressSanitizer report; the decoder must also
// never ask its source for more than it was given, and a success must restore exactly the
// member's size from all of the coded bytes. The audio targets take bit 30 of the size field for
// the compact member header (HeaderFormOfInput).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "codec/AudioContainer.h"
#include "codec/MemberStream.h"
#include "codec/PieceRunner.h"
#include "fuzz/FuzzSupport.h"

namespace quillpak {

namespace qpfuzz {

// Three pieces run one after another: the batches' split and seams without threads.
class PiecesInTurn final : public PieceRunner {
public:
    int Pieces() const override { return 3; }
    void Run(const std::function<void(int piece)>& work) override {
        for (int piece = 0; piece < Pieces(); ++piece) work(piece);
    }
};

using MemberDecoder = CoderStatus (*)(ByteSource& coded, int64_t codedSize, int64_t fileSize,
                                      ByteSink& output);

inline HeaderForm HeaderFormOfInput(const uint8_t* data, size_t size) {
    return size >= 4 && (data[3] & 0x40) != 0 ? HeaderForm::Compact : HeaderForm::Fixed;
}

inline void FuzzMemberDecoder(const uint8_t* data, size_t size, MemberDecoder decode) {
    if (size < 4) {
        return;
    }
    const int64_t fileSize = (data[0] | data[1] << 8 | data[2] << 16 | int64_t{data[3]} << 24) &
                             ((int64_t{1} << 20) - 1);
    const std::vector<uint8_t> coded(data + 4, data + size);
    SpanSource source(coded);
    VectorSink sink;
    const CoderStatus status = decode(source, static_cast<int64_t>(coded.size()), fileSize, sink);
    Check(source.Position() <= coded.size(), "the decoder read past its input");
    if (status == CoderStatus::Ok) {
        Check(sink.bytes.size() == static_cast<size_t>(fileSize),
              "decoded member has the wrong size");
        Check(source.Position() == coded.size(), "coded bytes left unread");
    }
}

}  // namespace qpfuzz

}  // namespace quillpak
