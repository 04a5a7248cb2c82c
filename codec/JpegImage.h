// A baseline JPEG taken apart into the coefficients its scan holds and the bytes around the
// scan, and put back together byte for byte. Only what can be rebuilt exactly is taken apart:
// one Huffman-coded sequential scan of 8-bit samples holding every component, written the way
// encoders write it (1-bits before each restart marker and at the end). Anything else, progressive
// files among them, is left to the general compressor.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace quillpak {

// The most 8x8 blocks a picture may hold, all components together: 256 MiB of coefficients. A
// 48-megapixel photo with halved chroma holds about 1.1 million.
inline constexpr int64_t kMaxJpegBlocks = int64_t{1} << 21;

struct JpegComponentLayout {
    int horizontalSampling = 1;  // 1 to 4
    int verticalSampling = 1;    // 1 to 4
    // The component's grid of blocks as the scan codes them: whole MCUs when the scan holds
    // several components, the picture's own size rounded up to whole blocks when it holds one.
    int blocksWide = 0;
    int blocksHigh = 0;
    // The component's quantisation table, in zigzag order, for the coefficient model.
    std::array<uint16_t, 64> quantisers{};
};

// What the head's segments say about the scan: enough to size the coefficient planes.
struct JpegScanLayout {
    int width = 0;
    int height = 0;
    int restartInterval = 0;                      // MCUs between restart markers; 0 for none
    std::vector<JpegComponentLayout> components;  // in scan order
};

// One component's quantised coefficients: blocksWide x blocksHigh blocks, row by row, each 64
// values in zigzag order (the DC value first, already undone from its prediction).
using JpegCoefficients = std::vector<int16_t>;

struct JpegImage {
    // Every byte before the scan's entropy-coded data: the markers, tables and the scan header.
    std::vector<uint8_t> head;
    JpegScanLayout layout;
    std::vector<JpegCoefficients> coefficients;  // one per component, in scan order
    // Every byte after the entropy-coded data, from the marker that ends it (normally the end
    // of image) to the end of the file.
    std::vector<uint8_t> tail;
};

// The layout a head describes, or nullopt when it is not the head of a JPEG this module rebuilds
// (wrong markers, a table missing or malformed, progressive or lossless coding, a picture over
// kMaxJpegBlocks). Safe on any bytes.
std::optional<JpegScanLayout> ReadJpegHead(std::span<const uint8_t> head);

// Takes a file apart, or returns nullopt when it is not a JPEG that WriteJpeg would give back
// byte for byte (the result is checked by writing it again). Safe on any bytes.
std::optional<JpegImage> ParseJpeg(std::span<const uint8_t> file);

// Appends the file `image` stands for to `out`: its head, the scan coded with the head's Huffman
// tables, and its tail. False when the head is not one ReadJpegHead reads, when the
// coefficients do not fit its layout, when a value has no code in the tables, or when `out` would
// grow well past `maxBytes` (a damaged picture's coefficients may stand for a far larger scan than
// its file); `out` may then hold part of the file.
[[nodiscard]] bool WriteJpeg(const JpegImage& image, std::vector<uint8_t>& out,
                             size_t maxBytes = SIZE_MAX);

// Told, a row of blocks at a time, how many blocks are coded of how many; false stops the coding.
using JpegCodingProgress = std::function<bool(int64_t coded, int64_t total)>;

// The coefficient model: codes every component's coefficients, as `layout` sizes them, with an
// adaptive binary range coder whose contexts are each block's neighbours above and to the left.
// False when `progress` stopped it.
bool EncodeJpegCoefficients(const JpegScanLayout& layout,
                            const std::vector<JpegCoefficients>& coefficients,
                            std::vector<uint8_t>& out, const JpegCodingProgress& progress = {});
// Restores the coefficients from exactly the bytes of `coded`. False when they are not such a
// coding for `layout` (damaged or hostile); reads nothing beyond them.
[[nodiscard]] bool DecodeJpegCoefficients(std::span<const uint8_t> coded,
                                          const JpegScanLayout& layout,
                                          std::vector<JpegCoefficients>& coefficients);

}  // namespace quillpak
