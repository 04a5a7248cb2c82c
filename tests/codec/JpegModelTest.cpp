// The JPEG coefficient model: planes of every layout and content round trip exactly, a golden
// coding pins the format, impossible layouts are refused, and damaged codings fail cleanly
// without a read beyond their bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "codec/JpegImage.h"

namespace quillpak {

namespace {

using Bytes = std::vector<uint8_t>;

enum class Content { PhotoLike, Extremes, Zeros, Int16Limits };

JpegComponentLayout Component(int blocksWide, int blocksHigh, int sampling, uint16_t quantiser) {
    JpegComponentLayout c;
    c.horizontalSampling = sampling;
    c.verticalSampling = sampling;
    c.blocksWide = blocksWide;
    c.blocksHigh = blocksHigh;
    for (size_t k = 0; k < 64; ++k) c.quantisers[k] = static_cast<uint16_t>(quantiser + k / 4);
    return c;
}

// A plane shaped like a photo's: DC following a smooth slope with noise, AC values sparse and
// smaller at higher frequencies. Only raw mt19937 outputs, which the standard fixes, so the
// golden below is the same everywhere.
JpegCoefficients PhotoLikePlane(const JpegComponentLayout& c, std::mt19937& random) {
    JpegCoefficients plane(static_cast<size_t>(c.blocksWide * c.blocksHigh) * 64);
    for (int y = 0; y < c.blocksHigh; ++y) {
        for (int x = 0; x < c.blocksWide; ++x) {
            int16_t* block = &plane[static_cast<size_t>(y * c.blocksWide + x) * 64];
            block[0] = static_cast<int16_t>(3 * x - 2 * y + static_cast<int>(random() % 9) - 4);
            for (int k = 1; k < 64; ++k) {
                const uint32_t draw = random();
                if (draw % 64 < static_cast<uint32_t>(64 - k)) continue;  // zero more often up high
                const int magnitude = 1 + static_cast<int>((draw >> 8) % (1 + 40 / k));
                block[k] = static_cast<int16_t>((draw >> 20) & 1 ? -magnitude : magnitude);
            }
        }
    }
    return plane;
}

JpegCoefficients Plane(const JpegComponentLayout& c, Content content, std::mt19937& random) {
    if (content == Content::PhotoLike) return PhotoLikePlane(c, random);
    JpegCoefficients plane(static_cast<size_t>(c.blocksWide * c.blocksHigh) * 64);
    for (size_t i = 0; i < plane.size(); ++i) {
        const bool dc = i % 64 == 0;
        const bool negative = (i / 64 + i) % 3 == 0;
        if (content == Content::Extremes) {
            plane[i] = static_cast<int16_t>(negative ? (dc ? -2047 : -1023) : (dc ? 2047 : 1023));
        } else if (content == Content::Int16Limits) {
            plane[i] = negative ? int16_t{-32768} : int16_t{32767};
        }
    }
    return plane;
}

struct ModelCase {
    std::string name;
    std::vector<JpegComponentLayout> components;
    Content content;
};

std::vector<JpegCoefficients> Planes(const JpegScanLayout& layout, Content content, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<JpegCoefficients> planes;
    for (const JpegComponentLayout& c : layout.components) {
        planes.push_back(Plane(c, content, random));
    }
    return planes;
}

JpegScanLayout Layout(const std::vector<JpegComponentLayout>& components) {
    JpegScanLayout layout;
    // The model does not read the picture's size; it is set as a head would, at most 65535.
    const auto pixels = [](int blocks) {
        return static_cast<int>(std::clamp<int64_t>(int64_t{blocks} * 8, 0, 65535));
    };
    layout.width = components.empty() ? 0 : pixels(components[0].blocksWide);
    layout.height = components.empty() ? 0 : pixels(components[0].blocksHigh);
    layout.components = components;
    return layout;
}

Bytes Encode(const JpegScanLayout& layout, const std::vector<JpegCoefficients>& planes) {
    Bytes coded;
    EncodeJpegCoefficients(layout, planes, coded);
    return coded;
}

uint64_t Fnv1a(std::span<const uint8_t> bytes) {
    uint64_t hash = 0xCBF29CE484222325u;
    for (const uint8_t b : bytes) hash = (hash ^ b) * 0x100000001B3u;
    return hash;
}

TEST(JpegModel, EveryLayoutAndContentRoundTrips) {
    const std::vector<ModelCase> cases = {
        {"grey", {Component(5, 3, 1, 4)}, Content::PhotoLike},
        {"colour 2x2 luma",
         {Component(8, 6, 2, 3), Component(4, 3, 1, 6), Component(4, 3, 1, 6)},
         Content::PhotoLike},
        {"odd sizes",
         {Component(7, 5, 1, 1), Component(1, 9, 1, 2), Component(9, 1, 1, 255)},
         Content::PhotoLike},
        {"one block", {Component(1, 1, 1, 16)}, Content::PhotoLike},
        {"largest baseline values",
         {Component(6, 4, 1, 1), Component(3, 2, 1, 1)},
         Content::Extremes},
        {"16-bit limits", {Component(4, 4, 1, 1)}, Content::Int16Limits},
        {"all zeros", {Component(6, 5, 2, 8), Component(3, 3, 1, 8)}, Content::Zeros},
        {"an empty component", {Component(0, 0, 1, 8), Component(2, 2, 1, 8)}, Content::PhotoLike},
        {"no components", {}, Content::PhotoLike},
    };
    for (const ModelCase& c : cases) {
        SCOPED_TRACE(c.name);
        const JpegScanLayout layout = Layout(c.components);
        const std::vector<JpegCoefficients> planes = Planes(layout, c.content, 7);
        const Bytes coded = Encode(layout, planes);
        std::vector<JpegCoefficients> restored(5, JpegCoefficients(3, 99));
        ASSERT_TRUE(DecodeJpegCoefficients(coded, layout, restored));
        EXPECT_TRUE(restored == planes);
    }
}

TEST(JpegModel, CodedBytesAreAppendedToWhatTheOutputHolds) {
    const JpegScanLayout layout = Layout({Component(3, 2, 1, 5)});
    const std::vector<JpegCoefficients> planes = Planes(layout, Content::PhotoLike, 3);
    Bytes out = {1, 2, 3};
    EncodeJpegCoefficients(layout, planes, out);
    EXPECT_EQ(Bytes(out.begin() + 3, out.end()), Encode(layout, planes));
}

// The blocks coded are told a row at a time, up to all of them, without changing the coding; a
// false answer stops it.
TEST(JpegModel, CodingTellsItsProgressAndStops) {
    const JpegScanLayout layout = Layout({Component(4, 3, 2, 5), Component(2, 2, 1, 5)});
    const std::vector<JpegCoefficients> planes = Planes(layout, Content::PhotoLike, 5);
    std::vector<int64_t> told;
    Bytes coded;
    ASSERT_TRUE(EncodeJpegCoefficients(layout, planes, coded, [&](int64_t blocks, int64_t total) {
        EXPECT_EQ(total, 16);
        told.push_back(blocks);
        return true;
    }));
    EXPECT_EQ(told, (std::vector<int64_t>{4, 8, 12, 14, 16}));
    EXPECT_EQ(coded, Encode(layout, planes));
    int answers = 0;
    Bytes stopped;
    EXPECT_FALSE(EncodeJpegCoefficients(layout, planes, stopped,
                                        [&](int64_t, int64_t) { return ++answers < 2; }));
    EXPECT_EQ(answers, 2);
}

// The coded bytes are the format: a change in any context, bucket, binarisation or in the
// range coder changes them. A photo-like colour picture with halved chroma.
TEST(JpegModel, GoldenCoding) {
    const JpegScanLayout layout =
        Layout({Component(6, 4, 2, 3), Component(3, 2, 1, 7), Component(3, 2, 1, 7)});
    const Bytes coded = Encode(layout, Planes(layout, Content::PhotoLike, 2024));
    EXPECT_EQ(coded.size(), 647u);
    EXPECT_EQ(Fnv1a(coded), 11518227208118162194u);
}

TEST(JpegModel, ImpossibleLayoutsAreRefused) {
    const std::vector<std::vector<JpegComponentLayout>> layouts = {
        {Component(-1, 4, 1, 1)},
        {Component(4, -1, 1, 1)},
        {Component(1 << 30, 1 << 30, 1, 1)},  // the product overflows 32 bits
        {Component(1 << 11, 1 << 11, 1, 1)},  // over kMaxJpegBlocks
        {Component(1 << 10, 1 << 10, 1, 1), Component(1 << 10, 1 << 10, 1, 1),
         Component(1, 1, 1, 1)},  // over it all components together
    };
    const Bytes coded = Encode(Layout({Component(2, 2, 1, 1)}), {JpegCoefficients(4 * 64, 0)});
    for (const auto& components : layouts) {
        std::vector<JpegCoefficients> restored;
        EXPECT_FALSE(DecodeJpegCoefficients(coded, Layout(components), restored));
    }
}

// Damaged codings are refused, or when the damage still decodes, give planes of the layout's
// size; nothing is read beyond the coded bytes, which sit in a buffer of their own exact size so
// that the address sanitizer sees any such read.
TEST(JpegModel, DamagedCodingsFailCleanly) {
    const JpegScanLayout layout =
        Layout({Component(6, 4, 2, 3), Component(3, 2, 1, 7), Component(3, 2, 1, 7)});
    const Bytes coded = Encode(layout, Planes(layout, Content::PhotoLike, 11));
    ASSERT_GT(coded.size(), 8u);
    const auto decodes = [&](const Bytes& bytes) {
        const auto exact = std::make_unique<uint8_t[]>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), exact.get());
        std::vector<JpegCoefficients> restored;
        const bool ok = DecodeJpegCoefficients({exact.get(), bytes.size()}, layout, restored);
        if (ok) {
            EXPECT_EQ(restored.size(), layout.components.size());
            for (size_t c = 0; c < restored.size() && c < layout.components.size(); ++c) {
                const JpegComponentLayout& component = layout.components[c];
                EXPECT_EQ(restored[c].size(),
                          static_cast<size_t>(component.blocksWide * component.blocksHigh) * 64);
            }
        }
        return ok;
    };
    struct Damage {
        std::string name;
        Bytes bytes;
        bool mayDecode;
    };
    std::vector<Damage> damages = {{"empty", {}, false},
                                   {"one byte appended", coded, false},
                                   {"last byte cut", Bytes(coded.begin(), coded.end() - 1), false},
                                   {"first byte not zero", coded, false}};
    damages[1].bytes.push_back(0);
    damages[3].bytes[0] = 1;
    for (size_t cut = 1; cut + 1 < coded.size(); cut += 1 + cut / 8) {
        damages.push_back({"cut to " + std::to_string(cut),
                           Bytes(coded.begin(), coded.begin() + static_cast<long>(cut)), false});
    }
    std::mt19937 random(5);
    for (int round = 0; round < 200; ++round) {
        Bytes flipped = coded;
        const size_t at = 1 + random() % (coded.size() - 1);
        flipped[at] ^= static_cast<uint8_t>(1 + random() % 255);
        damages.push_back({"byte " + std::to_string(at) + " flipped", flipped, true});
    }
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        const bool ok = decodes(damage.bytes);
        if (!damage.mayDecode) {
            EXPECT_FALSE(ok);
        }
    }
    EXPECT_TRUE(decodes(coded));
}

}  // namespace

}  // namespace quillpak
