// Decoding a member from a buffer that holds bytes after its coded ones, as an archive does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "codec/MemberStream.h"
#include "codec/PieceRunner.h"

namespace quillpak {

using MemberDecoder = CoderStatus (*)(ByteSource& coded, int64_t codedSize, int64_t fileSize,
                                      ByteSink& out, PieceRunner* runner);

// Decodes `coded` with `decode`; the bytes after them must not be taken.
inline CoderStatus DecodePadded(MemberDecoder decode, const std::vector<uint8_t>& coded,
                                int64_t fileSize, std::vector<uint8_t>& output,
                                PieceRunner* runner) {
    std::vector<uint8_t> padded = coded;
    padded.resize(coded.size() + 64, 0xEE);
    SpanSource source(padded);
    VectorSink sink;
    const CoderStatus status =
        decode(source, static_cast<int64_t>(coded.size()), fileSize, sink, runner);
    EXPECT_LE(source.Position(), coded.size()) << "read past the coded bytes";
    output = std::move(sink.bytes);
    return status;
}

}  // namespace quillpak
