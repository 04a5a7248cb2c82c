// The JPEG member coding. The input's first byte picks one of three ways in:
//   Decode  the rest is a coded member as MemberDecoderFuzz.h takes it;
//   Parse   the rest is a file: when it is taken apart, writing it again must give it back, and
//           its coefficients must come back from their coding;
//   Damage  byte 1 counts edits (3 bytes each after it: 16-bit position, xor mask), the rest is a
//           file; its coding, edited, goes to the decoder under MemberDecoderFuzz.h's checks, so
//           that the decoder's inner paths see valid sizes and broken coefficients.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/GeneralCoder.h"
#include "codec/JpegImage.h"
#include "codec/JpegMember.h"
#include "fuzz/MemberDecoderFuzz.h"

using namespace quillpak;

namespace {

using qpfuzz::Bytes;

enum class Way { Decode, Parse, Damage };

// Decodes with buffers an earlier photo left, as an extraction's helper keeps them.
CoderStatus DecodeAfterAnother(ByteSource& coded, int64_t codedSize, int64_t fileSize,
                               ByteSink& out) {
    JpegDecoderMemory memory;
    memory.coded.assign(300, 0xA5);
    memory.file.assign(700, 0x5A);
    memory.coefficients.assign(3, JpegCoefficients(64 * 5, 9));
    return DecodeJpegMember(coded, codedSize, fileSize, out, &memory);
}

void CheckParse(std::span<const uint8_t> file) {
    const auto image = ParseJpeg(file);
    if (!image) return;
    Bytes written;
    qpfuzz::Check(WriteJpeg(*image, written), "a parsed file was not written again");
    qpfuzz::Check(Bytes(file.begin(), file.end()) == written, "a parsed file came back changed");
    Bytes coded;
    EncodeJpegCoefficients(image->layout, image->coefficients, coded);
    std::vector<JpegCoefficients> decoded;
    qpfuzz::Check(DecodeJpegCoefficients(coded, image->layout, decoded),
                  "coded coefficients were refused");
    qpfuzz::Check(decoded == image->coefficients, "coefficients came back changed");
}

// The member size field, then the file's coding with the edits applied.
Bytes DamagedMember(std::span<const uint8_t> edits, std::span<const uint8_t> file) {
    SpanSource source(file);
    VectorSink sink;
    qpfuzz::Check(EncodeJpegMember(source, static_cast<int64_t>(file.size()), sink,
                                   kGeneralLevelFast) == CoderStatus::Ok,
                  "a file from memory was not coded");
    Bytes coded = sink.bytes;
    for (size_t i = 0; i + 3 <= edits.size() && !coded.empty(); i += 3) {
        const size_t position = (edits[i] | size_t{edits[i + 1]} << 8) % coded.size();
        coded[position] ^= edits[i + 2];
    }
    const auto size = static_cast<uint32_t>(file.size());
    Bytes input = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                   static_cast<uint8_t>(size >> 16), 0};
    input.insert(input.end(), coded.begin(), coded.end());
    return input;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::span<const uint8_t> rest(data + 1, size - 1);
    switch (static_cast<Way>(data[0] % 3)) {
        case Way::Decode:
            qpfuzz::FuzzMemberDecoder(rest.data(), rest.size(), DecodeAfterAnother);
            break;
        case Way::Parse:
            CheckParse(rest);
            break;
        case Way::Damage: {
            const size_t editBytes = std::min<size_t>(size_t{rest[0]} % 9 * 3, rest.size() - 1);
            const auto edits = rest.subspan(1, editBytes);
            const auto file = rest.subspan(1 + editBytes);
            if (file.size() >= (size_t{1} << 20)) break;
            const Bytes input = DamagedMember(edits, file);
            qpfuzz::FuzzMemberDecoder(input.data(), input.size(), DecodeAfterAnother);
            break;
        }
    }
    return 0;
}
