#include "codec/JpegMember.h"

#include <optional>
#include <span>
#include <vector>

#include "codec/Base128.h"
#include "codec/GeneralCoder.h"
#include "codec/JpegImage.h"

namespace quillpak {

namespace {

// The coding's first byte: the file whole through the general compressor, or taken apart.
enum class JpegForm : uint8_t { Whole = 0, TakenApart = 1 };

CoderStatus EncodeWhole(ByteSource& member, int64_t fileSize, ByteSink& out, int generalLevel) {
    const auto form = static_cast<uint8_t>(JpegForm::Whole);
    if (!out.Write(&form, 1)) return CoderStatus::SinkFailed;
    return EncodeGeneralMember(member, fileSize, out, generalLevel);
}

// The form byte, the sizes of the head, the tail and their general coding, that coding, then
// the coefficients' to the end.
// Empty when `progress` stopped the coding.
std::vector<uint8_t> EncodeTakenApart(const JpegImage& image, int generalLevel,
                                      const JpegCodingProgress& progress) {
    std::vector<uint8_t> sides = image.head;
    sides.insert(sides.end(), image.tail.begin(), image.tail.end());
    SpanSource sideSource(sides);
    VectorSink sideCoding;
    // Memory in, memory out: the general coder cannot fail here.
    (void)EncodeGeneralMember(sideSource, static_cast<int64_t>(sides.size()), sideCoding,
                              generalLevel);
    std::vector<uint8_t> coded{static_cast<uint8_t>(JpegForm::TakenApart)};
    AppendShortestNumber(coded, image.head.size());
    AppendShortestNumber(coded, image.tail.size());
    AppendShortestNumber(coded, sideCoding.bytes.size());
    coded.insert(coded.end(), sideCoding.bytes.begin(), sideCoding.bytes.end());
    if (!EncodeJpegCoefficients(image.layout, image.coefficients, coded, progress)) return {};
    return coded;
}

// Reads base-128 numbers from the front of a span, refusing any past its end.
class NumberReader {
public:
    explicit NumberReader(std::span<const uint8_t> bytes) : bytes(bytes) {}
    bool Read(uint64_t& value) {
        return ReadNumber(
            [&](uint8_t& byte) {
                if (position == bytes.size()) return false;
                byte = bytes[position++];
                return true;
            },
            value);
    }
    std::span<const uint8_t> Rest() const { return bytes.subspan(position); }

private:
    std::span<const uint8_t> bytes;
    size_t position = 0;
};

// The head and tail, or nullopt when the sizes or their coding are damaged.
std::optional<JpegImage> DecodeSides(NumberReader& reader, int64_t fileSize) {
    uint64_t headBytes = 0;
    uint64_t tailBytes = 0;
    uint64_t sideCodedBytes = 0;
    if (!reader.Read(headBytes) || !reader.Read(tailBytes) || !reader.Read(sideCodedBytes) ||
        headBytes > static_cast<uint64_t>(fileSize) ||
        tailBytes > static_cast<uint64_t>(fileSize) - headBytes ||
        sideCodedBytes > reader.Rest().size()) {
        return std::nullopt;
    }
    const auto sideCoding = reader.Rest().first(static_cast<size_t>(sideCodedBytes));
    SpanSource source(sideCoding);
    VectorSink sides;
    if (DecodeGeneralMember(source, static_cast<int64_t>(sideCodedBytes),
                            static_cast<int64_t>(headBytes + tailBytes),
                            sides) != CoderStatus::Ok) {
        return std::nullopt;
    }
    JpegImage image;
    const auto headEnd = sides.bytes.begin() + static_cast<std::ptrdiff_t>(headBytes);
    image.head.assign(sides.bytes.begin(), headEnd);
    image.tail.assign(headEnd, sides.bytes.end());
    reader = NumberReader(reader.Rest().subspan(static_cast<size_t>(sideCodedBytes)));
    return image;
}

// Every block takes two codes of a bit at least, as the writer requires: a damaged head cannot
// make a small member's decoder hold a large picture.
bool FitsFile(const JpegScanLayout& layout, int64_t fileSize) {
    int64_t blocks = 0;
    for (const JpegComponentLayout& component : layout.components) {
        blocks += int64_t{component.blocksWide} * component.blocksHigh;
    }
    return blocks <= fileSize * 4;
}

// Rebuilds into memory.file the file that memory.coded (after the form byte) stands for; false
// when it is damaged.
bool DecodeTakenApart(JpegDecoderMemory& memory, int64_t fileSize) {
    NumberReader reader(memory.coded);
    std::optional<JpegImage> image = DecodeSides(reader, fileSize);
    if (!image) return false;
    const std::optional<JpegScanLayout> layout = ReadJpegHead(image->head);
    if (!layout || !FitsFile(*layout, fileSize)) return false;
    image->coefficients = std::move(memory.coefficients);
    const bool decoded = DecodeJpegCoefficients(reader.Rest(), *layout, image->coefficients);
    image->layout = *layout;
    memory.file.clear();
    const bool written = decoded && WriteJpeg(*image, memory.file, static_cast<size_t>(fileSize));
    memory.coefficients = std::move(image->coefficients);
    return written && static_cast<int64_t>(memory.file.size()) == fileSize;
}

}  // namespace

CoderStatus EncodeJpegMember(ByteSource& member, int64_t fileSize, ByteSink& out, int generalLevel,
                             const JpegCodingProgress& progress) {
    if (fileSize > kMaxJpegMemberBytes) return EncodeWhole(member, fileSize, out, generalLevel);
    std::vector<uint8_t> file(static_cast<size_t>(fileSize));
    if (!ReadExactly(member, file.data(), fileSize)) return CoderStatus::SourceFailed;
    const std::optional<JpegImage> image = ParseJpeg(file);
    if (!image) {
        SpanSource source(file);
        return EncodeWhole(source, fileSize, out, generalLevel);
    }
    const std::vector<uint8_t> coded = EncodeTakenApart(*image, generalLevel, progress);
    if (coded.empty()) return CoderStatus::SourceFailed;
    return out.Write(coded.data(), static_cast<int64_t>(coded.size())) ? CoderStatus::Ok
                                                                       : CoderStatus::SinkFailed;
}

CoderStatus DecodeJpegMember(ByteSource& coded, int64_t codedSize, int64_t fileSize, ByteSink& out,
                             JpegDecoderMemory* memory) {
    uint8_t form = 0;
    if (codedSize < 1) return CoderStatus::Damaged;
    if (!ReadExactly(coded, &form, 1)) return CoderStatus::SourceFailed;
    if (form == static_cast<uint8_t>(JpegForm::Whole)) {
        return DecodeGeneralMember(coded, codedSize - 1, fileSize, out);
    }
    // The writer keeps this coding only when it is smaller than the file.
    if (form != static_cast<uint8_t>(JpegForm::TakenApart) || fileSize > kMaxJpegMemberBytes ||
        codedSize > fileSize) {
        return CoderStatus::Damaged;
    }
    JpegDecoderMemory ownMemory;
    JpegDecoderMemory& kept = memory != nullptr ? *memory : ownMemory;
    kept.coded.resize(static_cast<size_t>(codedSize - 1));
    if (!ReadExactly(coded, kept.coded.data(), codedSize - 1)) return CoderStatus::SourceFailed;
    if (!DecodeTakenApart(kept, fileSize)) return CoderStatus::Damaged;
    return out.Write(kept.file.data(), fileSize) ? CoderStatus::Ok : CoderStatus::SinkFailed;
}

}  // namespace quillpak
