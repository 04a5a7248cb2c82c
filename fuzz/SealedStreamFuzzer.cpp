// Sealed streams under a fixed key (no key derivation in the loop). The input's first byte picks
// one of three ways in:
//   Open       byte 1: bit 0 binds the additional data, the rest how many bytes each read asks
//              for; then the 24-byte stream header and the sealed bytes. The opener must not
//              crash or read past them, and whatever it accepts must be exactly what sealing its
//              plaintext under that key, header and additional data gives, so no changed stream
//              can pass;
//   RoundTrip  byte 1 repeats the member (bytes 4..) up to 64 times so that it crosses the
//              chunk seams, bytes 2 and 3 pick the sizes of the writes and reads; the sealed
//              size must be SealedSize's and opening must give the member back;
//   Damage     the member (after the edits) repeated as above is sealed, then byte 2 edits
//              (4 bytes each: kind, 16-bit place, value) flip, cut, swap, repeat, drop or add
//              bytes and chunks, or change the header or the additional data; a stream that
//              differs from the sealed one must be refused with nothing given past its last
//              good chunk, and one that does not must open.
#include <sodium.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "archive/Sealing.h"
#include "fuzz/FuzzSupport.h"

using namespace quillpak;

namespace {

using qpfuzz::Bytes;

enum class Way { Open, RoundTrip, Damage };

const SealKey& TestKey() {
    static const SealKey key(qpfuzz::kSealTestKey);
    return key;
}

Bytes AdditionalData() {
    return Bytes(qpfuzz::kSealTestAdditionalData,
                 qpfuzz::kSealTestAdditionalData + sizeof qpfuzz::kSealTestAdditionalData - 1);
}

// Gives at most `piece` bytes per read, as a file reader at a buffer's seam may.
class TrickleSource final : public ByteSource {
public:
    TrickleSource(std::span<const uint8_t> bytes, int64_t piece) : bytes(bytes), piece(piece) {}
    int64_t Read(uint8_t* out, int64_t count) override {
        return bytes.Read(out, std::min(count, piece));
    }
    size_t Position() const { return bytes.Position(); }

private:
    SpanSource bytes;
    int64_t piece;
};

struct Stream {
    StreamHeader header{};
    Bytes bytes;
    int64_t size = 0;  // the sealed size the opener is told
    Bytes additionalData;

    bool operator==(const Stream&) const = default;
};

Stream Seal(const Bytes& member, int64_t piece, const Bytes& additionalData) {
    VectorSink sink;
    SealingSink sealer(sink, TestKey(), additionalData);
    for (size_t at = 0; at < member.size(); at += static_cast<size_t>(piece)) {
        const auto n = std::min<int64_t>(piece, static_cast<int64_t>(member.size() - at));
        qpfuzz::Check(sealer.Write(member.data() + at, n), "a sealing write failed");
    }
    qpfuzz::Check(sealer.Finish() == CoderStatus::Ok, "sealing did not finish");
    const auto size = static_cast<int64_t>(sink.bytes.size());
    return {sealer.Header(), std::move(sink.bytes), size, additionalData};
}

struct Opened {
    CoderStatus status;
    Bytes plain;
};

Opened Open(const Stream& stream, int64_t piece) {
    TrickleSource source(stream.bytes, piece);
    OpeningSource opener(source, stream.size, TestKey(), stream.header, stream.additionalData);
    Opened opened{CoderStatus::Ok, {}};
    Bytes buffer(static_cast<size_t>(piece));
    int64_t n;
    while ((n = opener.Read(buffer.data(), piece)) > 0) {
        opened.plain.insert(opened.plain.end(), buffer.begin(), buffer.begin() + n);
    }
    opened.status = opener.Finish();
    qpfuzz::Check((n == 0) == (opened.status == CoderStatus::Ok),
                  "Read and Finish disagree on how the stream ended");
    qpfuzz::Check(source.Position() <= static_cast<size_t>(std::max<int64_t>(stream.size, 0)),
                  "the opener read past the sealed size");
    return opened;
}

// Seals `plain` again from the state the header gives, chunk by chunk with the tags the sealer
// uses: libsodium's sealing is deterministic once the header is fixed.
Bytes Reseal(const Bytes& plain, const StreamHeader& header, const Bytes& additionalData) {
    crypto_secretstream_xchacha20poly1305_state state;
    crypto_secretstream_xchacha20poly1305_init_pull(&state, header.data(), TestKey().Data());
    Bytes sealed;
    size_t at = 0;
    do {
        const size_t n = std::min<size_t>(kSealChunkBytes, plain.size() - at);
        const bool last = at + n == plain.size();
        Bytes chunk(n + kSealOverheadBytes);
        crypto_secretstream_xchacha20poly1305_push(
            &state, chunk.data(), nullptr, plain.data() + at, n,
            additionalData.empty() ? nullptr : additionalData.data(), additionalData.size(),
            last ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
                 : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
        sealed.insert(sealed.end(), chunk.begin(), chunk.end());
        at += n;
    } while (at < plain.size());
    return sealed;
}

void OpenInput(const uint8_t* data, size_t size) {
    if (size < 2 + kStreamHeaderBytes) return;
    Stream stream;
    stream.additionalData = (data[1] & 1) != 0 ? AdditionalData() : Bytes{};
    std::copy(data + 2, data + 2 + kStreamHeaderBytes, stream.header.begin());
    // Exactly the sealed bytes in a buffer of their own, so a read past them is reported.
    stream.bytes.assign(data + 2 + kStreamHeaderBytes, data + size);
    stream.size = static_cast<int64_t>(stream.bytes.size());
    const Opened opened = Open(stream, 1 + (data[1] >> 1) * 97);
    if (opened.status == CoderStatus::Ok) {
        qpfuzz::Check(Reseal(opened.plain, stream.header, stream.additionalData) == stream.bytes,
                      "the opener accepted a stream the sealer would not have written");
    }
}

// The bytes from `from` on, repeated 1 + `repeats` times, kept under five chunks.
Bytes Member(const uint8_t* from, const uint8_t* end, uint8_t repeats) {
    Bytes member;
    for (int i = 0; i <= repeats % 64 && from < end; ++i) {
        member.insert(member.end(), from, end);
        if (static_cast<int64_t>(member.size()) > 4 * kSealChunkBytes) break;
    }
    return member;
}

void RoundTrip(const uint8_t* data, size_t size) {
    if (size < 4) return;
    const Bytes member = Member(data + 4, data + size, data[1]);
    const int64_t writePiece = 1 + int64_t{data[2]} * 613;
    const int64_t readPiece = 1 + int64_t{data[3]} * 619;
    const Stream stream = Seal(member, writePiece, AdditionalData());
    qpfuzz::Check(stream.size == SealedSize(static_cast<int64_t>(member.size())),
                  "the sealed size is not SealedSize's");
    qpfuzz::Check(PlainSize(stream.size) == static_cast<int64_t>(member.size()),
                  "PlainSize does not undo SealedSize");
    const Opened opened = Open(stream, readPiece);
    qpfuzz::Check(opened.status == CoderStatus::Ok, "a stream of our own does not open");
    qpfuzz::Check(opened.plain == member, "opening did not give the member back");
}

// One edit of a sealed stream. `place` (0..65535) is scaled to the stream's length so that
// edits reach every chunk.
void Edit(Stream& stream, uint8_t kind, uint32_t place, uint8_t value) {
    Bytes& bytes = stream.bytes;
    const size_t at = bytes.empty() ? 0 : (place * bytes.size()) >> 16;
    const size_t chunkBytes = kSealChunkBytes + kSealOverheadBytes;
    const size_t chunks = (bytes.size() + chunkBytes - 1) / chunkBytes;
    const size_t chunk = chunks == 0 ? 0 : place % chunks;
    const size_t other = chunks == 0 ? 0 : value % chunks;
    const auto chunkBegin = [&](size_t i) {
        return bytes.begin() + static_cast<long>(i * chunkBytes);
    };
    const auto chunkEnd = [&](size_t i) {
        return bytes.begin() + static_cast<long>(std::min(bytes.size(), (i + 1) * chunkBytes));
    };
    switch (kind % 9) {
        case 0:
            if (at < bytes.size()) bytes[at] ^= value;
            break;
        case 1:  // cut, the size told to match
            bytes.resize(at);
            stream.size = static_cast<int64_t>(at);
            break;
        case 2:  // cut, the size kept: the bytes end early
            bytes.resize(at);
            break;
        case 3:  // two full chunks swapped
            if (chunk + 1 < chunks && other + 1 < chunks && chunk != other) {
                std::swap_ranges(chunkBegin(chunk), chunkEnd(chunk), chunkBegin(other));
            }
            break;
        case 4:  // a chunk repeated after itself
            if (chunk < chunks) {
                const Bytes copy(chunkBegin(chunk), chunkEnd(chunk));
                bytes.insert(chunkEnd(chunk), copy.begin(), copy.end());
                stream.size = static_cast<int64_t>(bytes.size());
            }
            break;
        case 5:  // a chunk dropped
            if (chunk < chunks) {
                bytes.erase(chunkBegin(chunk), chunkEnd(chunk));
                stream.size = static_cast<int64_t>(bytes.size());
            }
            break;
        case 6:  // bytes added at the end
            bytes.insert(bytes.end(), 1 + value % 40, static_cast<uint8_t>(place));
            stream.size = static_cast<int64_t>(bytes.size());
            break;
        case 7:
            stream.header[place % kStreamHeaderBytes] ^= value;
            break;
        case 8:
            if (stream.additionalData.empty()) {
                stream.additionalData.push_back(value);
            } else {
                stream.additionalData[place % stream.additionalData.size()] ^= value;
            }
            break;
    }
}

void Damage(const uint8_t* data, size_t size) {
    if (size < 3) return;
    const size_t edits = std::min<size_t>(data[2] % 8, (size - 3) / 4);
    const uint8_t* edit = data + 3;
    const Bytes member = Member(edit + 4 * edits, data + size, data[1]);
    const Stream original = Seal(member, INT64_MAX, AdditionalData());
    Stream stream = original;
    for (size_t i = 0; i < edits; ++i, edit += 4) {
        Edit(stream, edit[0], edit[1] | uint32_t{edit[2]} << 8, edit[3]);
    }
    // Reads of 4 KiB divide a chunk: a read that meets the fault drops no bytes of good chunks,
    // so what came out is whole chunks.
    const Opened opened = Open(stream, 4096);
    if (stream == original) {
        qpfuzz::Check(opened.status == CoderStatus::Ok && opened.plain == member,
                      "edits that cancel out left a stream that does not open");
        return;
    }
    qpfuzz::Check(opened.status != CoderStatus::Ok, "a changed stream was accepted");
    qpfuzz::Check(opened.plain.size() % kSealChunkBytes == 0 &&
                      opened.plain.size() < std::max<size_t>(member.size(), 1) &&
                      std::equal(opened.plain.begin(), opened.plain.end(), member.begin()),
                  "a changed stream gave bytes other than its good chunks");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    switch (static_cast<Way>(data[0] % 3)) {
        case Way::Open:
            OpenInput(data, size);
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
