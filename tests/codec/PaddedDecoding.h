// Decoding a member from a buffer that holds bytes after its coded ones, as an archive does, and
// what damaged members must give.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "codec/MemberStream.h"
#include "codec/PieceRunner.h"
#include "tests/codec/TestSignals.h"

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

// Every cut of `coded` (cuts `cutGrowth` apart and more as they grow) fails; single damaged bytes
// fail or, when the damage leaves a valid stream, give an output of the member's size; decoding
// in batches (`inTurn`) reaches the same verdict and output; a wrong member size and a byte
// too many fail.
inline void ExpectDamageFailsCleanly(MemberDecoder decode, const std::vector<uint8_t>& coded,
                                     int64_t fileSize, PieceRunner& inTurn, size_t cutGrowth) {
    std::vector<uint8_t> output;
    std::vector<uint8_t> batchOutput;
    for (size_t cut = 0; cut < coded.size(); cut += 1 + cut / cutGrowth) {
        const std::vector<uint8_t> part(coded.begin(), coded.begin() + static_cast<long>(cut));
        EXPECT_EQ(DecodePadded(decode, part, fileSize, output, nullptr), CoderStatus::Damaged)
            << "cut at " << cut;
        EXPECT_EQ(DecodePadded(decode, part, fileSize, output, &inTurn), CoderStatus::Damaged)
            << "cut at " << cut << " in batches";
    }
    std::mt19937 random(TestSeed());
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> damaged = coded;
        damaged[random() % damaged.size()] ^= static_cast<uint8_t>(1 + random() % 255);
        const CoderStatus status = DecodePadded(decode, damaged, fileSize, output, nullptr);
        if (status == CoderStatus::Ok) {
            EXPECT_EQ(output.size(), static_cast<size_t>(fileSize));
        }
        EXPECT_EQ(DecodePadded(decode, damaged, fileSize, batchOutput, &inTurn), status);
        EXPECT_TRUE(status != CoderStatus::Ok || batchOutput == output);
    }
    EXPECT_EQ(DecodePadded(decode, coded, fileSize + 1, output, nullptr), CoderStatus::Damaged);
    EXPECT_EQ(DecodePadded(decode, coded, fileSize + 1, output, &inTurn), CoderStatus::Damaged);
    std::vector<uint8_t> extra = coded;
    extra.push_back(0);
    EXPECT_EQ(DecodePadded(decode, extra, fileSize, output, nullptr), CoderStatus::Damaged)
        << "a byte too many";
}

}  // namespace quillpak
