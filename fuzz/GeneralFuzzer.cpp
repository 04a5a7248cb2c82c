// The general member coding (one compressed frame per member). Arbitrary bytes alone stop at the
// frame header, so the input's first byte picks one of three ways in:
//   Decode     the rest is a coded member as MemberDecoderFuzz.h takes it;
//   RoundTrip  byte 1 repeats the member (bytes 4..) up to 32 times so that it crosses the
//              library's 128 KiB buffers, byte 2 picks the level and byte 3 how many bytes each
//              read gives; decoding must give the member back, and a size off by one, a frame
//              cut short or a byte after it must be refused;
//   Damage     the member (after the edits) is coded into a well-formed frame, then byte 1 edits
//              (3 bytes each: 16-bit position, xor mask) damage it, so the decoder's inner
//              paths see valid headers and broken blocks, under MemberDecoderFuzz.h's checks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <vector>

#include "codec/GeneralCoder.h"
#include "fuzz/MemberDecoderFuzz.h"

using namespace quillpak;

namespace {

using qpfuzz::Bytes;

enum class Way { Decode, RoundTrip, Damage };

// Gives at most `chunk` bytes per read, as a file reader at a buffer's seam may.
class TrickleSource final : public ByteSource {
public:
    TrickleSource(std::span<const uint8_t> bytes, int64_t chunk) : bytes(bytes), chunk(chunk) {}
    int64_t Read(uint8_t* out, int64_t count) override {
        return bytes.Read(out, std::min(count, chunk));
    }

private:
    SpanSource bytes;
    int64_t chunk;
};

Bytes Encode(std::span<const uint8_t> member, int level, int64_t chunk) {
    TrickleSource source(member, chunk);
    VectorSink sink;
    qpfuzz::Check(EncodeGeneralMember(source, static_cast<int64_t>(member.size()), sink, level) ==
                      CoderStatus::Ok,
                  "a member from memory was not coded");
    return sink.bytes;
}

CoderStatus Decode(std::span<const uint8_t> coded, int64_t fileSize, int64_t chunk, Bytes& out) {
    TrickleSource source(coded, chunk);
    VectorSink sink;
    const CoderStatus status =
        DecodeGeneralMember(source, static_cast<int64_t>(coded.size()), fileSize, sink);
    out = std::move(sink.bytes);
    return status;
}

// Level 19 is slow on large members; it gets the member once.
void RoundTrip(const uint8_t* data, size_t size) {
    if (size < 4) return;
    const int levels[] = {1, kGeneralLevelNormal, 9, kGeneralLevelStrongest};
    const int level = levels[data[2] % std::size(levels)];
    const size_t repeats = level == kGeneralLevelStrongest ? 1 : 1 + data[1] % 32;
    const int64_t chunk = 1 + data[3];
    Bytes member;
    for (size_t i = 0; i < repeats; ++i) member.insert(member.end(), data + 4, data + size);
    const auto fileSize = static_cast<int64_t>(member.size());

    const Bytes coded = Encode(member, level, chunk);
    Bytes decoded;
    qpfuzz::Check(Decode(coded, fileSize, chunk, decoded) == CoderStatus::Ok,
                  "a frame of our own does not decode");
    qpfuzz::Check(decoded == member, "decoding did not give the member back");
    qpfuzz::Check(Decode(coded, fileSize + 1, chunk, decoded) != CoderStatus::Ok,
                  "a frame shorter than the member's size was accepted");
    if (fileSize > 0) {
        qpfuzz::Check(Decode(coded, fileSize - 1, chunk, decoded) != CoderStatus::Ok,
                      "a frame longer than the member's size was accepted");
    }
    const std::span<const uint8_t> cut(coded.data(), coded.size() - 1);
    qpfuzz::Check(Decode(cut, fileSize, chunk, decoded) != CoderStatus::Ok,
                  "a frame cut short was accepted");
    Bytes trailing = coded;
    trailing.push_back(0);
    qpfuzz::Check(Decode(trailing, fileSize, chunk, decoded) != CoderStatus::Ok,
                  "a byte after the frame was accepted");
}

void Damage(const uint8_t* data, size_t size) {
    if (size < 2) return;
    const size_t edits = std::min<size_t>(data[1] % 8, (size - 2) / 3);
    const uint8_t* edit = data + 2;
    const std::span<const uint8_t> member(edit + 3 * edits, data + size);
    Bytes coded = Encode(member, kGeneralLevelNormal, INT64_MAX);
    for (size_t i = 0; i < edits; ++i, edit += 3) {
        coded[(edit[0] | size_t{edit[1]} << 8) % coded.size()] ^= edit[2];
    }
    Bytes input(4);
    for (size_t i = 0; i < 4; ++i) input[i] = static_cast<uint8_t>(member.size() >> (8 * i));
    input.insert(input.end(), coded.begin(), coded.end());
    qpfuzz::FuzzMemberDecoder(input.data(), input.size(), DecodeGeneralMember);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    switch (static_cast<Way>(data[0] % 3)) {
        case Way::Decode:
            qpfuzz::FuzzMemberDecoder(data + 1, size - 1, DecodeGeneralMember);
            break;
        case Way::RoundTrip:
            RoundTrip(data, size);
            break;
        case Way::Damage:
            Damage(data, size);
            break;
    }
    return 0;
}
