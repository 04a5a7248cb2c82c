// The JPEG syntax layer: files other encoders wrote are taken apart into the layout and
// coefficients they hold and written back byte for byte; scans written by hand with tiny Huffman
// tables pin down the bits; whatever an encoder would not have written, and every damaged or
// hostile input, is refused without a crash.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/JpegImage.h"

namespace quillpak {

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadFixture(const std::string& name) {
    std::ifstream in(std::string(QUILLPAK_CODEC_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes Joined(std::initializer_list<Bytes> parts) {
    Bytes joined;
    for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

Bytes Written(const JpegImage& image) {
    Bytes out;
    EXPECT_TRUE(WriteJpeg(image, out));
    return out;
}

// The bytes through the end of the first scan header of a well-formed file.
Bytes HeadOf(const Bytes& file) {
    size_t at = 2;
    for (;;) {
        const size_t length = file.at(at + 2) << 8 | file.at(at + 3);
        const bool scanHeader = file[at + 1] == 0xDA;
        at += 2 + length;
        if (scanHeader) return Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(at));
    }
}

const Bytes kEndOfImage = {0xFF, 0xD9};

// ---- Files other encoders wrote ----

struct ComponentShape {
    int horizontalSampling;
    int verticalSampling;
    int blocksWide;
    int blocksHigh;
};

struct FixtureCase {
    const char* name;
    int width;
    int height;
    int restartInterval;
    std::vector<ComponentShape> components;
};

// 61x37 in 16x16 MCUs is 4 across and 3 down: luma 8x6 blocks, chroma 4x3. Without subsampling,
// and for one component alone whatever sampling it declares, blocks cover the picture: 8x5.
const std::vector<ComponentShape> k420 = {{2, 2, 8, 6}, {1, 1, 4, 3}, {1, 1, 4, 3}};
const FixtureCase kFixtures[] = {
    {"jpeg-420-61x37.jpg", 61, 37, 0, k420},
    {"jpeg-444-61x37.jpg", 61, 37, 0, {{1, 1, 8, 5}, {1, 1, 8, 5}, {1, 1, 8, 5}}},
    // 45x20 in 16x8 MCUs: 3 across, 3 down.
    {"jpeg-422-45x20.jpg", 45, 20, 0, {{2, 1, 6, 3}, {1, 1, 3, 3}, {1, 1, 3, 3}}},
    {"jpeg-grey-61x37.jpg", 61, 37, 0, {{1, 1, 8, 5}}},
    {"jpeg-grey2x2-61x37.jpg", 61, 37, 0, {{2, 2, 8, 5}}},
    {"jpeg-optimised-420-61x37.jpg", 61, 37, 0, k420},
    {"jpeg-restart-420-61x37.jpg", 61, 37, 1, k420},
    {"jpeg-restart-grey-61x37.jpg", 61, 37, 3, {{1, 1, 8, 5}}},
};

void ExpectLayout(const JpegScanLayout& layout, const FixtureCase& expected) {
    EXPECT_EQ(layout.width, expected.width);
    EXPECT_EQ(layout.height, expected.height);
    EXPECT_EQ(layout.restartInterval, expected.restartInterval);
    ASSERT_EQ(layout.components.size(), expected.components.size());
    for (size_t c = 0; c < expected.components.size(); ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(layout.components[c].horizontalSampling,
                  expected.components[c].horizontalSampling);
        EXPECT_EQ(layout.components[c].verticalSampling, expected.components[c].verticalSampling);
        EXPECT_EQ(layout.components[c].blocksWide, expected.components[c].blocksWide);
        EXPECT_EQ(layout.components[c].blocksHigh, expected.components[c].blocksHigh);
    }
}

TEST(JpegImage, FixturesParseToTheirLayoutsAndWriteBackExactly) {
    for (const FixtureCase& fixture : kFixtures) {
        SCOPED_TRACE(fixture.name);
        const Bytes file = ReadFixture(fixture.name);
        const std::optional<JpegImage> image = ParseJpeg(file);
        ASSERT_TRUE(image.has_value());
        ExpectLayout(image->layout, fixture);
        EXPECT_EQ(image->head, HeadOf(file));
        EXPECT_EQ(image->tail, kEndOfImage);
        ASSERT_EQ(image->coefficients.size(), fixture.components.size());
        for (size_t c = 0; c < fixture.components.size(); ++c) {
            const ComponentShape& shape = fixture.components[c];
            EXPECT_EQ(image->coefficients[c].size(),
                      size_t{64} * shape.blocksWide * shape.blocksHigh);
        }
        const std::optional<JpegScanLayout> fromHead = ReadJpegHead(image->head);
        ASSERT_TRUE(fromHead.has_value());
        ExpectLayout(*fromHead, fixture);
        EXPECT_EQ(Written(*image), file);
    }
}

// Other tables, restart markers, or a sampling a lone component does not use change the bits, not
// the coefficients: the decoder agrees with the encoders on every value.
TEST(JpegImage, SameCoefficientsUnderOtherTablesAndRestarts) {
    const char* kSameAsItsFirst[][3] = {
        {"jpeg-420-61x37.jpg", "jpeg-optimised-420-61x37.jpg", "jpeg-restart-420-61x37.jpg"},
        {"jpeg-grey-61x37.jpg", "jpeg-grey2x2-61x37.jpg", "jpeg-restart-grey-61x37.jpg"},
    };
    for (const auto& names : kSameAsItsFirst) {
        const std::optional<JpegImage> first = ParseJpeg(ReadFixture(names[0]));
        ASSERT_TRUE(first.has_value());
        for (const char* other : {names[1], names[2]}) {
            SCOPED_TRACE(other);
            const std::optional<JpegImage> image = ParseJpeg(ReadFixture(other));
            ASSERT_TRUE(image.has_value());
            EXPECT_EQ(image->coefficients, first->coefficients);
        }
    }
}

TEST(JpegImage, QuantisersAreTheTablesTheComponentsName) {
    // Two 8-bit tables, luma's (0) then chroma's (1), each in a segment of its own.
    const Bytes file = ReadFixture("jpeg-420-61x37.jpg");
    std::array<std::array<uint16_t, 64>, 2> stored{};
    size_t at = 2;
    for (int table = 0; table < 2; ++table) {
        while (file[at + 1] != 0xDB) at += 2 + (file[at + 2] << 8 | file[at + 3]);
        ASSERT_EQ(file[at + 4], table);
        for (int k = 0; k < 64; ++k) stored[table][k] = file[at + 5 + k];
        at += 2 + (file[at + 2] << 8 | file[at + 3]);
    }
    ASSERT_NE(stored[0], stored[1]);
    const std::optional<JpegImage> image = ParseJpeg(file);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->layout.components[0].quantisers, stored[0]);
    EXPECT_EQ(image->layout.components[1].quantisers, stored[1]);
    EXPECT_EQ(image->layout.components[2].quantisers, stored[1]);
}

TEST(JpegImage, ProgressiveIsRefused) {
    const Bytes file = ReadFixture("jpeg-progressive-61x37.jpg");
    EXPECT_FALSE(ParseJpeg(file).has_value());
    EXPECT_FALSE(ReadJpegHead(HeadOf(file)).has_value());
}

TEST(JpegImage, BytesAfterTheEndStayInTheTail) {
    const Bytes photo = ReadFixture("jpeg-420-61x37.jpg");
    const Bytes trailer = {'t', 'r', 'a', 'i', 'l', 0x00, 0xFF, 0xD8, 0xFF, 0xFF};
    const Bytes file = Joined({photo, trailer});
    const std::optional<JpegImage> image = ParseJpeg(file);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->tail, Joined({kEndOfImage, trailer}));
    EXPECT_EQ(Written(*image), file);
}

// ---- Heads and scans written by hand ----

// Huffman table `classAndId` with the symbols of each code length from 1 bit on.
Bytes HuffmanTable(uint8_t classAndId, const std::vector<Bytes>& symbolsByLength) {
    Bytes table = {classAndId};
    Bytes symbols;
    for (size_t length = 0; length < 16; ++length) {
        const Bytes none;
        const Bytes& these = length < symbolsByLength.size() ? symbolsByLength[length] : none;
        table.push_back(static_cast<uint8_t>(these.size()));
        symbols.insert(symbols.end(), these.begin(), these.end());
    }
    return Joined({table, symbols});
}

// DC: a difference of 1 is "0", of 0 is "1"; AC: a first value of 1 is "0", the end of block "1".
// A block of zeros is "11".
Bytes OnesTables() {
    return Joined({HuffmanTable(0x00, {{1, 0}}), HuffmanTable(0x10, {{0x01, 0x00}})});
}

// The same DC codes; AC: the end of block "0", sixteen zeros "10", a 1 after no zero "110" and
// after one zero "111".
Bytes RunTables() {
    return Joined(
        {HuffmanTable(0x00, {{1, 0}}), HuffmanTable(0x10, {{0x00}, {0xF0}, {0x01, 0x11}})});
}

Bytes Segment(uint8_t marker, const Bytes& body) {
    const size_t length = body.size() + 2;
    return Joined(
        {{0xFF, marker, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)}, body});
}

Bytes EightBitQuantisers() {
    return Joined({{0x00}, Bytes(64, 1)});
}

struct HeadFields {
    uint8_t frameMarker = 0xC0;
    uint8_t precision = 8;
    uint16_t width = 8;
    uint16_t height = 8;
    Bytes frameComponents = {1, 0x11, 0};  // id, sampling, quantisation table: 3 bytes each
    Bytes scanComponents = {1, 0x00};      // id, Huffman tables: 2 bytes each
    Bytes coefficientRange = {0, 63, 0};   // first, last, bit shifts
    uint16_t restartInterval = 0;
    Bytes quantisers = EightBitQuantisers();  // a quantisation segment's body
    Bytes huffman = OnesTables();             // a Huffman segment's body
    Bytes beforeFrame = {};                   // whole segments right after the start of image
    Bytes beforeScan = {};                    // whole segments right before the scan header
};

Bytes BuildHead(const HeadFields& fields) {
    const auto high = [](int value) { return static_cast<uint8_t>(value >> 8); };
    const auto low = [](int value) { return static_cast<uint8_t>(value); };
    const Bytes frame =
        Joined({{fields.precision, high(fields.height), low(fields.height), high(fields.width),
                 low(fields.width), static_cast<uint8_t>(fields.frameComponents.size() / 3)},
                fields.frameComponents});
    const Bytes scan = Joined({{static_cast<uint8_t>(fields.scanComponents.size() / 2)},
                               fields.scanComponents,
                               fields.coefficientRange});
    const Bytes restart =
        fields.restartInterval == 0
            ? Bytes{}
            : Segment(0xDD, {high(fields.restartInterval), low(fields.restartInterval)});
    return Joined({{0xFF, 0xD8},
                   fields.beforeFrame,
                   Segment(0xDB, fields.quantisers),
                   Segment(fields.frameMarker, frame),
                   Segment(0xC4, fields.huffman),
                   restart,
                   fields.beforeScan,
                   Segment(0xDA, scan)});
}

struct Coefficient {
    size_t component;
    size_t index;  // block * 64 + zigzag position
    int16_t value;
};

// The head's picture with every coefficient 0 but `values`.
JpegImage ImageOf(const HeadFields& fields, const std::vector<Coefficient>& values) {
    JpegImage image;
    image.head = BuildHead(fields);
    const std::optional<JpegScanLayout> layout = ReadJpegHead(image.head);
    EXPECT_TRUE(layout.has_value());
    if (!layout) return image;
    image.layout = *layout;
    for (const JpegComponentLayout& c : layout->components) {
        image.coefficients.emplace_back(size_t{64} * c.blocksWide * c.blocksHigh);
    }
    for (const Coefficient& v : values) image.coefficients.at(v.component).at(v.index) = v.value;
    image.tail = kEndOfImage;
    return image;
}

// Bits written as '0' and '1' (spaces only show where codes end), padded with 1-bits to a whole
// byte, each 0xFF followed by a zero.
Bytes PackBits(std::string bits) {
    std::erase(bits, ' ');
    Bytes bytes;
    for (size_t at = 0; at < bits.size(); at += 8) {
        std::string eight = bits.substr(at, 8);
        eight.resize(8, '1');
        bytes.push_back(static_cast<uint8_t>(std::stoi(eight, nullptr, 2)));
        if (bytes.back() == 0xFF) bytes.push_back(0x00);
    }
    return bytes;
}

std::string Repeated(const std::string& bits, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += bits;
    return all;
}

struct HandCase {
    const char* name;
    HeadFields head;
    std::vector<Coefficient> values;
    Bytes scan;
};

std::vector<Coefficient> AcOnes() {
    std::vector<Coefficient> values;
    for (size_t k = 1; k < 64; ++k) values.push_back({0, k, 1});
    return values;
}

// Zero blocks with a restart marker after every one but the last.
Bytes ZeroBlocksWithRestarts(int blocks) {
    Bytes scan;
    for (int block = 0; block < blocks; ++block) {
        scan.insert(scan.end(), {0xFF, 0x00});
        if (block + 1 < blocks) {
            scan.insert(scan.end(), {0xFF, static_cast<uint8_t>(0xD0 + block % 8)});
        }
    }
    return scan;
}

const Bytes k2x2And1x1 = {1, 0x22, 0, 2, 0x11, 0};

const HandCase kHandCases[] = {
    {"a zero block, its padding stuffed", {}, {}, {0xFF, 0x00}},
    {"four zero blocks fill a byte", {.width = 32}, {}, {0xFF, 0x00}},
    {"DC differences of +1 and -1", {.width = 16}, {{0, 0, 1}}, PackBits("011 001")},
    {"an AC value and the end of block", {}, {{0, 1, 1}}, PackBits("1 01 1")},
    {"63 AC values and no end of block",
     {.huffman = RunTables()},
     AcOnes(),
     PackBits("1" + Repeated("1101", 63))},
    {"sixteen zeros, then a value",
     {.huffman = RunTables()},
     {{0, 17, 1}},
     PackBits("1 10 1101 0")},
    {"seventeen zeros, then a value",
     {.huffman = RunTables()},
     {{0, 18, 1}},
     PackBits("1 10 1111 0")},
    {"restart markers between intervals",
     {.width = 32, .restartInterval = 2},
     {},
     {0xFF, 0x00, 0xFF, 0xD0, 0xFF, 0x00}},
    {"restart markers count to 7 and start again",
     {.width = 80, .restartInterval = 1},
     {},
     ZeroBlocksWithRestarts(10)},
    {"DC prediction starts again after a restart",
     {.width = 16, .restartInterval = 1},
     {{0, 0, 1}, {0, 64, 1}},
     {0x7F, 0xFF, 0xD0, 0x7F}},
    // One MCU: the 2x2 component's blocks row by row, then the other component's.
    {"an MCU of a 2x2 and a 1x1 component",
     {.width = 16, .height = 16, .frameComponents = k2x2And1x1, .scanComponents = {1, 0, 2, 0}},
     {{0, 2 * 64, 1}},
     PackBits("11 11 011 001 11")},
    // Alone, a 2x2 component is coded block by block along each row of 4.
    {"a lone 2x2 component",
     {.width = 32, .height = 16, .frameComponents = {1, 0x22, 0}},
     {{0, 4 * 64, 1}},
     PackBits("11111111 011 001 11 11")},
};

TEST(JpegImage, ScansWrittenByHand) {
    for (const HandCase& hand : kHandCases) {
        SCOPED_TRACE(hand.name);
        const JpegImage image = ImageOf(hand.head, hand.values);
        const Bytes file = Joined({image.head, hand.scan, kEndOfImage});
        EXPECT_EQ(Written(image), file);
        const std::optional<JpegImage> parsed = ParseJpeg(file);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->coefficients, image.coefficients);
    }
}

struct ScanCase {
    const char* name;
    HeadFields head;
    Bytes scanAndTail;
    bool accepted;
};

// Scans that decode, but not to what an encoder writes, are refused; only what lies past the scan
// is kept whatever it holds.
const ScanCase kScans[] = {
    {"as written", {}, {0xFF, 0x00, 0xFF, 0xD9}, true},
    {"a padding bit 0", {}, {0xFE, 0xFF, 0xD9}, false},
    {"padding of 0-bits", {}, {0xC0, 0xFF, 0xD9}, false},
    {"0xFF without its zero", {}, {0xFF, 0xFF, 0xD9}, false},
    {"a byte too many", {}, {0xFF, 0x00, 0x00, 0xFF, 0xD9}, false},
    {"a scan cut short", {.width = 64}, {0xFF, 0x00, 0xFF, 0xD9}, false},
    {"no end of image", {}, {0xFF, 0x00}, false},
    {"cut inside the end of image", {}, {0xFF, 0x00, 0xFF}, false},
    {"a fill byte before the end of image", {}, {0xFF, 0x00, 0xFF, 0xFF, 0xD9}, true},
    {"sixteen zeros before the end of block", {.huffman = RunTables()}, {0xCF, 0xFF, 0xD9}, false},
    {"a zero block as written with those tables",
     {.huffman = RunTables()},
     {0xBF, 0xFF, 0xD9},
     true},
    {"a restart marker numbered wrong",
     {.width = 32, .restartInterval = 2},
     {0xFF, 0x00, 0xFF, 0xD1, 0xFF, 0x00, 0xFF, 0xD9},
     false},
    {"a restart marker missing",
     {.width = 32, .restartInterval = 2},
     {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xD9},
     false},
    {"a restart marker after the last MCU",
     {.width = 32, .restartInterval = 2},
     {0xFF, 0x00, 0xFF, 0xD0, 0xFF, 0x00, 0xFF, 0xD1, 0xFF, 0xD9},
     false},
    {"a fill byte before a restart marker",
     {.width = 32, .restartInterval = 2},
     {0xFF, 0x00, 0xFF, 0xFF, 0xD0, 0xFF, 0x00, 0xFF, 0xD9},
     false},
};

TEST(JpegImage, OnlyScansAsEncodersWriteThemAreTakenApart) {
    for (const ScanCase& scan : kScans) {
        SCOPED_TRACE(scan.name);
        const Bytes file = Joined({BuildHead(scan.head), scan.scanAndTail});
        const std::optional<JpegImage> image = ParseJpeg(file);
        ASSERT_EQ(image.has_value(), scan.accepted);
        if (image) {
            EXPECT_EQ(Written(*image), file);
        }
    }
}

// Differences of 2047, the most a code can say, take the DC value to 32752 in 16 blocks and out
// of 16 bits in 17.
TEST(JpegImage, DcValuesOutsideSixteenBitsAreRefused) {
    const Bytes tables = Joined({HuffmanTable(0x00, {{11}}), HuffmanTable(0x10, {{0x00}})});
    const std::string block = "0 11111111111 0";
    std::vector<Coefficient> rising;
    for (size_t b = 0; b < 16; ++b)
        rising.push_back({0, 64 * b, static_cast<int16_t>(2047 * (b + 1))});
    const JpegImage image = ImageOf({.width = 128, .huffman = tables}, rising);
    const Bytes sixteen = Joined({image.head, PackBits(Repeated(block, 16)), kEndOfImage});
    EXPECT_EQ(Written(image), sixteen);
    EXPECT_TRUE(ParseJpeg(sixteen).has_value());

    const Bytes seventeen = Joined(
        {BuildHead({.width = 136, .huffman = tables}), PackBits(Repeated(block, 17)), kEndOfImage});
    EXPECT_FALSE(ParseJpeg(seventeen).has_value());
}

// A table may hold DC category 12 and AC category 11, but 8-bit samples never need them: values
// that would are neither written nor read.
TEST(JpegImage, CategoriesBeyondTheLargestAreNeverCoded) {
    const HeadFields head = {
        .huffman = Joined({HuffmanTable(0x00, {{0, 12}}), HuffmanTable(0x10, {{0x00, 0x0B}})})};
    for (const Coefficient& value : {Coefficient{0, 0, 2048}, Coefficient{0, 1, 1024}}) {
        SCOPED_TRACE(value.index);
        Bytes out;
        EXPECT_FALSE(WriteJpeg(ImageOf(head, {value}), out));
    }
    // A DC difference of 2048, then an AC value of 1024.
    for (const char* scan : {"1 100000000000 0", "0 1 10000000000 0"}) {
        SCOPED_TRACE(scan);
        EXPECT_FALSE(ParseJpeg(Joined({BuildHead(head), PackBits(scan), kEndOfImage})));
    }
}

TEST(JpegImage, TheLastTableBeforeTheScanCounts) {
    // The DC codes swapped: a difference of 0 is "0".
    const Bytes swapped = Segment(0xC4, HuffmanTable(0x00, {{0, 1}}));
    const JpegImage replaced = ImageOf({.beforeFrame = swapped}, {});
    EXPECT_EQ(Written(replaced), Joined({replaced.head, {0xFF, 0x00}, kEndOfImage}));
    const JpegImage replacing = ImageOf({.beforeScan = swapped}, {});
    EXPECT_EQ(Written(replacing), Joined({replacing.head, PackBits("01"), kEndOfImage}));
}

TEST(JpegImage, SegmentsItDoesNotReadStayInTheHead) {
    const Bytes others = Joined({Segment(0xE1, {'E', 'x', 'i', 'f', 0, 0, 0xFF, 0xD9}),
                                 Segment(0xEE, {'A', 'd', 'o', 'b', 'e'}),
                                 Segment(0xFE, {'h', 'i'}),
                                 {0xFF, 0xFF}});  // fill bytes before the next marker
    const JpegImage image = ImageOf({.beforeFrame = others}, {});
    const Bytes file = Joined({image.head, {0xFF, 0x00}, kEndOfImage});
    const std::optional<JpegImage> parsed = ParseJpeg(file);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->head, image.head);
    EXPECT_EQ(Written(*parsed), file);
}

TEST(JpegImage, SixteenBitQuantisersAreRead) {
    Bytes quantisers = {0x13};  // 16-bit values, table 3
    for (int k = 0; k < 64; ++k)
        quantisers.insert(quantisers.end(), {0x01, static_cast<uint8_t>(k)});
    const std::optional<JpegScanLayout> layout =
        ReadJpegHead(BuildHead({.frameComponents = {1, 0x11, 3}, .quantisers = quantisers}));
    ASSERT_TRUE(layout.has_value());
    for (int k = 0; k < 64; ++k) EXPECT_EQ(layout->components[0].quantisers[k], 256 + k);
}

struct HeadCase {
    const char* name;
    HeadFields head;
};

Bytes AllButLast(Bytes bytes) {
    bytes.pop_back();
    return bytes;
}

const Bytes kFiveComponents = {1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0, 4, 0x11, 0, 5, 0x11, 0};
const Bytes kTwoComponents = {1, 0x11, 0, 2, 0x11, 0};
const Bytes kThreeComponents = {1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0};
const Bytes kOnesAc = HuffmanTable(0x10, {{0x01, 0x00}});

const HeadCase kRefusedHeads[] = {
    {"progressive", {.frameMarker = 0xC2}},
    {"lossless", {.frameMarker = 0xC3}},
    {"arithmetic-coded", {.frameMarker = 0xC9}},
    {"12-bit samples", {.precision = 12}},
    {"a height given after the scan", {.height = 0}},
    {"no width", {.width = 0}},
    {"more blocks than kMaxJpegBlocks", {.width = 16384, .height = 8200}},
    {"more blocks than kMaxJpegBlocks in three components",
     {.width = 8192,
      .height = 8192,
      .frameComponents = kThreeComponents,
      .scanComponents = {1, 0, 2, 0, 3, 0}}},
    {"five components",
     {.frameComponents = kFiveComponents, .scanComponents = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0}}},
    {"a component left out of the scan", {.frameComponents = kTwoComponents}},
    {"a component twice in the scan",
     {.frameComponents = kTwoComponents, .scanComponents = {1, 0, 1, 0}}},
    {"a component the frame lacks", {.scanComponents = {9, 0x00}}},
    {"sampling 0", {.frameComponents = {1, 0x01, 0}}},
    {"sampling 5", {.frameComponents = {1, 0x51, 0}}},
    {"coefficients 0 to 62 only", {.coefficientRange = {0, 62, 0}}},
    {"coefficients from 1 on", {.coefficientRange = {1, 63, 0}}},
    {"values a bit at a time", {.coefficientRange = {0, 63, 0x01}}},
    {"a scan header cut short", {.coefficientRange = {0, 63}}},
    {"a Huffman table not given", {.scanComponents = {1, 0x11}}},
    {"a quantisation table not given", {.frameComponents = {1, 0x11, 1}}},
    {"an over-subscribed Huffman table",
     {.huffman = Joined({HuffmanTable(0x00, {{0, 1, 2}}), kOnesAc})}},
    {"a symbol twice in a Huffman table",
     {.huffman = Joined({HuffmanTable(0x00, {{0, 0}}), kOnesAc})}},
    {"a Huffman table of no codes", {.huffman = Joined({HuffmanTable(0x00, {}), kOnesAc})}},
    {"a Huffman table of class 2", {.huffman = Joined({HuffmanTable(0x20, {{0, 1}}), kOnesAc})}},
    {"a Huffman table cut short", {.huffman = AllButLast(OnesTables())}},
    {"a quantisation table cut short", {.quantisers = {0x00, 1, 1, 1}}},
    {"a quantisation table of 32-bit values", {.quantisers = Joined({{0x20}, Bytes(256, 1)})}},
    {"a restart interval of 3 bytes", {.beforeScan = Segment(0xDD, {0, 1, 0})}},
    {"a segment longer than the head", {.beforeScan = {0xFF, 0xE1, 0x10, 0x00}}},
    {"a second frame header", {.beforeScan = Segment(0xC0, {8, 0, 8, 0, 8, 1, 1, 0x11, 0})}},
    {"a restart marker before the scan", {.beforeScan = {0xFF, 0xD0}}},
    {"the end of image before the scan", {.beforeScan = {0xFF, 0xD9}}},
    {"a stray byte between segments", {.beforeScan = {0x00}}},
};

// ReadJpegHead, ParseJpeg and WriteJpeg all refuse them.
TEST(JpegImage, HeadsItDoesNotRebuildAreRefused) {
    ASSERT_TRUE(ReadJpegHead(BuildHead({})).has_value());
    for (const HeadCase& refused : kRefusedHeads) {
        SCOPED_TRACE(refused.name);
        const Bytes head = BuildHead(refused.head);
        EXPECT_FALSE(ReadJpegHead(head).has_value());
        EXPECT_FALSE(ParseJpeg(Joined({head, {0xFF, 0x00}, kEndOfImage})).has_value());
        const JpegImage image{head, {}, {JpegCoefficients(64)}, kEndOfImage};
        Bytes out;
        EXPECT_FALSE(WriteJpeg(image, out));
    }
    const Bytes head = BuildHead({});
    EXPECT_FALSE(ReadJpegHead(Bytes(head.begin() + 2, head.end())).has_value());
    EXPECT_FALSE(ReadJpegHead(Joined({head, {0x00}})).has_value());  // data after the scan header
}

// The size is judged from the head alone: kMaxJpegBlocks exactly is a layout, and a file whose
// scan is far too short for its blocks is refused before they are allocated.
TEST(JpegImage, PictureSizeIsBoundedBeforeAnythingIsAllocated) {
    const Bytes largest = BuildHead({.width = 16384, .height = 8192});
    const std::optional<JpegScanLayout> layout = ReadJpegHead(largest);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(int64_t{layout->components[0].blocksWide} * layout->components[0].blocksHigh,
              kMaxJpegBlocks);
    EXPECT_FALSE(ParseJpeg(Joined({largest, {0xFF, 0x00}, kEndOfImage})).has_value());
}

// ---- Damage ----

TEST(JpegImage, TruncatedFilesAreRefused) {
    const Bytes file = ReadFixture("jpeg-restart-420-61x37.jpg");
    const size_t head = HeadOf(file).size();
    const size_t cuts[] = {0,
                           1,
                           2,
                           3,
                           4,
                           20,
                           head - 1,
                           head,
                           head + 1,
                           file.size() / 2,
                           file.size() - 3,
                           file.size() - 2,
                           file.size() - 1};
    for (size_t cut : cuts) {
        SCOPED_TRACE(cut);
        const Bytes cutShort(file.begin(), file.begin() + static_cast<ptrdiff_t>(cut));
        EXPECT_FALSE(ParseJpeg(cutShort).has_value());
        EXPECT_EQ(ReadJpegHead(cutShort).has_value(), cut == head);
    }
}

using Change = uint8_t (*)(uint8_t);
const Change kChanges[] = {
    [](uint8_t byte) -> uint8_t { return byte ^ 0x01; },
    [](uint8_t byte) -> uint8_t { return byte ^ 0x80; },
    [](uint8_t) -> uint8_t { return 0xFF; },
    [](uint8_t) -> uint8_t { return 0x00; },
};

// Every byte of two small files changed in four ways: nothing crashes, and whatever is taken apart
// is written back as the changed file exactly.
TEST(JpegImage, DamagedFilesComeBackExactlyWhenTakenApart) {
    for (const char* name : {"jpeg-restart-420-61x37.jpg", "jpeg-optimised-420-61x37.jpg"}) {
        SCOPED_TRACE(name);
        const Bytes file = ReadFixture(name);
        int taken = 0;
        int refused = 0;
        for (size_t at = 0; at < file.size(); ++at) {
            for (const Change change : kChanges) {
                Bytes damaged = file;
                damaged[at] = change(damaged[at]);
                const std::optional<JpegImage> image = ParseJpeg(damaged);
                if (!image) {
                    ++refused;
                    continue;
                }
                ++taken;
                Bytes out;
                ASSERT_TRUE(WriteJpeg(*image, out)) << at;
                ASSERT_EQ(out, damaged) << at;
            }
        }
        EXPECT_GT(taken, 0);
        EXPECT_GT(refused, 0);
    }
}

// ---- What WriteJpeg cannot code ----

// The last chroma block is coded last and from the one before it in the plane, so changing it
// touches no other code.
int16_t* LastBlock(JpegImage& image) {
    JpegCoefficients& plane = image.coefficients.back();
    return plane.data() + plane.size() - 64;
}

void SetLastDcDifference(JpegImage& image, int difference) {
    int16_t* last = LastBlock(image);
    last[0] = static_cast<int16_t>(last[-64] + difference);
}

struct WriteCase {
    const char* name;
    const char* fixture;
    void (*change)(JpegImage&);
    bool written;
};

const WriteCase kWrites[] = {
    {"as parsed", "jpeg-420-61x37.jpg", [](JpegImage&) {}, true},
    {"a value short", "jpeg-420-61x37.jpg", [](JpegImage& i) { i.coefficients[1].pop_back(); },
     false},
    {"a value over", "jpeg-420-61x37.jpg", [](JpegImage& i) { i.coefficients[2].push_back(0); },
     false},
    {"a component short", "jpeg-420-61x37.jpg", [](JpegImage& i) { i.coefficients.pop_back(); },
     false},
    {"a component over", "jpeg-420-61x37.jpg",
     [](JpegImage& i) { i.coefficients.push_back(i.coefficients.back()); }, false},
    {"a head cut short", "jpeg-420-61x37.jpg", [](JpegImage& i) { i.head.pop_back(); }, false},
    {"a DC difference of 2047", "jpeg-420-61x37.jpg",
     [](JpegImage& i) { SetLastDcDifference(i, 2047); }, true},
    {"a DC difference of 2048", "jpeg-420-61x37.jpg",
     [](JpegImage& i) { SetLastDcDifference(i, 2048); }, false},
    {"a DC difference of -2048", "jpeg-420-61x37.jpg",
     [](JpegImage& i) { SetLastDcDifference(i, -2048); }, false},
    {"an AC value of -1023", "jpeg-420-61x37.jpg", [](JpegImage& i) { LastBlock(i)[1] = -1023; },
     true},
    {"an AC value of 1024", "jpeg-420-61x37.jpg", [](JpegImage& i) { LastBlock(i)[1] = 1024; },
     false},
    {"an AC value of -1024", "jpeg-420-61x37.jpg", [](JpegImage& i) { LastBlock(i)[1] = -1024; },
     false},
    // A picture's own tables lack what it never needed: long runs of zeros in chroma, DC
    // differences near the largest.
    {"a long run in the standard tables", "jpeg-420-61x37.jpg",
     [](JpegImage& i) { LastBlock(i)[63] = 1; }, true},
    {"a long run in optimised tables", "jpeg-optimised-420-61x37.jpg",
     [](JpegImage& i) { LastBlock(i)[63] = 1; }, false},
    {"a DC difference of 2047 in optimised tables", "jpeg-optimised-420-61x37.jpg",
     [](JpegImage& i) { SetLastDcDifference(i, 2047); }, false},
};

TEST(JpegImage, WriteRefusesWhatItCannotCode) {
    for (const WriteCase& write : kWrites) {
        SCOPED_TRACE(write.name);
        std::optional<JpegImage> image = ParseJpeg(ReadFixture(write.fixture));
        ASSERT_TRUE(image.has_value());
        write.change(*image);
        Bytes out;
        EXPECT_EQ(WriteJpeg(*image, out), write.written);
    }
}

}  // namespace

}  // namespace quillpak
