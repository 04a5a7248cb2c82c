// The JPEG member coding: photos taken apart come back byte for byte and smaller, files it cannot
// take apart go whole through the general compressor, and damaged codings are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/GeneralCoder.h"
#include "codec/JpegMember.h"

namespace quillpak {

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

Bytes ReadFixture(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<fs::path> Photos() {
    std::vector<fs::path> photos;
    for (const auto& item : fs::directory_iterator(QUILLPAK_CODEC_FIXTURES)) {
        if (item.path().extension() == ".jpg") photos.push_back(item.path());
    }
    std::sort(photos.begin(), photos.end());
    return photos;
}

Bytes Encode(const Bytes& file) {
    SpanSource source(file);
    VectorSink sink;
    EXPECT_EQ(EncodeJpegMember(source, static_cast<int64_t>(file.size()), sink, kGeneralLevelFast),
              CoderStatus::Ok);
    return sink.bytes;
}

CoderStatus Decode(const Bytes& coded, int64_t fileSize, Bytes& file,
                   JpegDecoderMemory* memory = nullptr) {
    SpanSource source(coded);
    VectorSink sink;
    const CoderStatus status =
        DecodeJpegMember(source, static_cast<int64_t>(coded.size()), fileSize, sink, memory);
    EXPECT_LE(source.Position(), coded.size());
    file = sink.bytes;
    return status;
}

constexpr uint8_t kWhole = 0;
constexpr uint8_t kTakenApart = 1;

// A progressive photo among the fixtures is coded whole; every other one is taken apart. Each
// comes back alone, and after the others with the buffers they left.
TEST(JpegMember, PhotosComeBackByteForByte) {
    const auto photos = Photos();
    ASSERT_GE(photos.size(), 4u);
    JpegDecoderMemory kept;
    for (const fs::path& path : photos) {
        SCOPED_TRACE(path.filename().string());
        const Bytes file = ReadFixture(path);
        const Bytes coded = Encode(file);
        ASSERT_FALSE(coded.empty());
        const bool progressive = path.filename().string().find("progressive") != std::string::npos;
        EXPECT_EQ(coded[0], progressive ? kWhole : kTakenApart);
        if (!progressive) {
            EXPECT_LT(coded.size(), file.size());
        }
        Bytes restored;
        EXPECT_EQ(Decode(coded, static_cast<int64_t>(file.size()), restored), CoderStatus::Ok);
        EXPECT_EQ(restored, file);
        Bytes again;
        EXPECT_EQ(Decode(coded, static_cast<int64_t>(file.size()), again, &kept), CoderStatus::Ok);
        EXPECT_EQ(again, file);
    }
}

// Files that only start as a JPEG does, or are cut short, go whole through the general compressor.
TEST(JpegMember, FilesItCannotTakeApartGoWhole) {
    const Bytes photo = ReadFixture(Photos().front());
    const std::vector<Bytes> files = {
        {0xFF, 0xD8, 0xFF},
        Bytes{0xFF, 0xD8, 0xFF, 0xE0, 'n', 'o', 't', ' ', 'a', ' ', 'p', 'h', 'o', 't', 'o'},
        Bytes(photo.begin(), photo.begin() + static_cast<std::ptrdiff_t>(photo.size() / 2)),
    };
    for (const Bytes& file : files) {
        SCOPED_TRACE(file.size());
        const Bytes coded = Encode(file);
        ASSERT_FALSE(coded.empty());
        EXPECT_EQ(coded[0], kWhole);
        Bytes restored;
        EXPECT_EQ(Decode(coded, static_cast<int64_t>(file.size()), restored), CoderStatus::Ok);
        EXPECT_EQ(restored, file);
    }
}

// Every way of damaging a taken-apart photo is refused, or, where the damage still decodes,
// gives exactly the member's size; none reads past the coded bytes.
TEST(JpegMember, DamagedCodingsAreRefused) {
    const Bytes file = ReadFixture(Photos().front());
    const Bytes coded = Encode(file);
    ASSERT_EQ(coded[0], kTakenApart);
    const auto size = static_cast<int64_t>(file.size());
    Bytes restored;
    EXPECT_EQ(Decode({}, size, restored), CoderStatus::Damaged);
    EXPECT_EQ(Decode(coded, size + 1, restored), CoderStatus::Damaged);
    EXPECT_EQ(Decode(coded, size - 1, restored), CoderStatus::Damaged);
    // Larger than the file: the writer never keeps such a coding.
    EXPECT_EQ(Decode(coded, static_cast<int64_t>(coded.size()) - 1, restored),
              CoderStatus::Damaged);
    Bytes longer = coded;
    longer.push_back(0);
    EXPECT_EQ(Decode(longer, size, restored), CoderStatus::Damaged);
    Bytes unknownForm = coded;
    unknownForm[0] = 2;
    EXPECT_EQ(Decode(unknownForm, size, restored), CoderStatus::Damaged);
    for (size_t cut = 1; cut < coded.size(); cut += std::max<size_t>(1, coded.size() / 97)) {
        const Bytes shorter(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_EQ(Decode(shorter, size, restored), CoderStatus::Damaged) << cut;
    }
    for (size_t at = 1; at < coded.size(); at += std::max<size_t>(1, coded.size() / 211)) {
        Bytes flipped = coded;
        flipped[at] ^= 0x24;
        if (Decode(flipped, size, restored) == CoderStatus::Ok) {
            EXPECT_EQ(restored.size(), file.size()) << at;
        }
    }
}

}  // namespace

}  // namespace quillpak
