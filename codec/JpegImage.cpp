// The head is walked segment by segment and only what the scan needs is kept: the frame, the
// quantisation and Huffman tables in force at the scan header, the restart interval. The scan is
// decoded a word at a time with a 9-bit lookup per Huffman code; ParseJpeg then codes it again and
// keeps the result only when that gives the file back, so the decoder never has to judge padding,
// stray bytes or odd restart markers itself: anything it lets through the comparison refuses.
#include "codec/JpegImage.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "codec/BigEndian.h"

namespace quillpak {

namespace {

constexpr int kMaxComponents = 4;
constexpr int kMaxDcCategory = 11;  // what a difference of 8-bit samples' DC values can need
constexpr int kMaxAcCategory = 10;
constexpr uint8_t kEndOfBlock = 0x00;
constexpr uint8_t kSixteenZeros = 0xF0;
constexpr int kFastBits = 9;

uint32_t Big16(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 8 | p[1];
}

int64_t CeilDiv(int64_t a, int64_t b) {
    return (a + b - 1) / b;
}

// ---- The head ----

struct HuffmanCodes {
    std::array<uint8_t, 17> counts{};  // codes of each length from 1 to 16
    std::vector<uint8_t> symbols;      // in the order of their codes
};

struct FrameComponent {
    int id = 0;
    int horizontalSampling = 1;
    int verticalSampling = 1;
    int quantTable = 0;
};

// What the segments before the scan header have set so far; a later table replaces an earlier one.
struct HeadState {
    std::array<std::optional<std::array<uint16_t, 64>>, 4> quantisers;
    std::array<std::optional<HuffmanCodes>, 4> dcTables;
    std::array<std::optional<HuffmanCodes>, 4> acTables;
    std::vector<FrameComponent> frame;  // empty until the frame header
    int width = 0;
    int height = 0;
    int restartInterval = 0;
};

struct ParsedHead {
    JpegScanLayout layout;
    std::vector<HuffmanCodes> dcTables;  // one per scan component
    std::vector<HuffmanCodes> acTables;
    size_t length = 0;  // through the end of the scan header
};

// Canonical codes fit their lengths only when no length runs out of codes; a symbol twice would
// give the coder two codes to choose from.
bool IsUsableTable(const HuffmanCodes& codes) {
    int64_t nextCode = 0;
    for (int length = 1; length <= 16; ++length) {
        nextCode += codes.counts[length];
        if (nextCode > int64_t{1} << length) return false;
        nextCode <<= 1;
    }
    std::array<bool, 256> seen{};
    for (uint8_t symbol : codes.symbols) {
        if (seen[symbol]) return false;
        seen[symbol] = true;
    }
    return !codes.symbols.empty();
}

bool ReadHuffmanTables(std::span<const uint8_t> body, HeadState& state) {
    while (!body.empty()) {
        if (body.size() < 17) return false;
        const int tableClass = body[0] >> 4;
        const int id = body[0] & 15;
        if (tableClass > 1 || id > 3) return false;
        HuffmanCodes codes;
        size_t total = 0;
        for (int length = 1; length <= 16; ++length) {
            codes.counts[length] = body[length];
            total += body[length];
        }
        if (total > 256 || body.size() < 17 + total) return false;
        codes.symbols.assign(body.begin() + 17, body.begin() + 17 + static_cast<ptrdiff_t>(total));
        if (!IsUsableTable(codes)) return false;
        (tableClass == 0 ? state.dcTables : state.acTables)[id] = std::move(codes);
        body = body.subspan(17 + total);
    }
    return true;
}

bool ReadQuantisers(std::span<const uint8_t> body, HeadState& state) {
    while (!body.empty()) {
        const int precision = body[0] >> 4;
        const int id = body[0] & 15;
        const size_t valueBytes = precision == 0 ? 1 : 2;
        if (precision > 1 || id > 3 || body.size() < 1 + 64 * valueBytes) return false;
        std::array<uint16_t, 64> table{};
        for (int k = 0; k < 64; ++k) {
            const uint8_t* value = body.data() + 1 + k * valueBytes;
            table[k] = static_cast<uint16_t>(valueBytes == 1 ? *value : Big16(value));
        }
        state.quantisers[id] = table;
        body = body.subspan(1 + 64 * valueBytes);
    }
    return true;
}

bool ReadFrame(std::span<const uint8_t> body, HeadState& state) {
    if (!state.frame.empty() || body.size() < 6) return false;
    const int count = body[5];
    if (body[0] != 8 || count < 1 || count > kMaxComponents || body.size() != 6 + 3u * count) {
        return false;
    }
    state.height = static_cast<int>(Big16(body.data() + 1));
    state.width = static_cast<int>(Big16(body.data() + 3));
    if (state.height == 0 || state.width == 0) return false;  // a height to come later is refused
    for (int c = 0; c < count; ++c) {
        const uint8_t* p = body.data() + 6 + 3 * c;
        FrameComponent component{p[0], p[1] >> 4, p[1] & 15, p[2]};
        if (component.horizontalSampling < 1 || component.horizontalSampling > 4 ||
            component.verticalSampling < 1 || component.verticalSampling > 4 ||
            component.quantTable > 3) {
            return false;
        }
        for (const FrameComponent& other : state.frame) {
            if (other.id == component.id) return false;
        }
        state.frame.push_back(component);
    }
    return true;
}

bool ReadSegment(uint8_t marker, std::span<const uint8_t> body, HeadState& state) {
    switch (marker) {
        case 0xC0:  // sequential, Huffman-coded
        case 0xC1:
            return ReadFrame(body, state);
        case 0xC4:
            return ReadHuffmanTables(body, state);
        case 0xDB:
            return ReadQuantisers(body, state);
        case 0xDD:
            if (body.size() != 2) return false;
            state.restartInterval = static_cast<int>(Big16(body.data()));
            return true;
        case 0xC2:  // progressive, lossless, hierarchical or arithmetic-coded frames
        case 0xC3:
        case 0xC5:
        case 0xC6:
        case 0xC7:
        case 0xC8:
        case 0xC9:
        case 0xCA:
        case 0xCB:
        case 0xCD:
        case 0xCE:
        case 0xCF:
        case 0xDC:  // a height given after the scan
        case 0xDE:
        case 0xDF:
            return false;
        default:  // application data, comments: kept in the head as they are
            return true;
    }
}

// Markers that stand alone have no place before the scan.
bool HasLength(uint8_t marker) {
    return marker > 0x01 && !(marker >= 0xD0 && marker <= 0xD9);
}

// The component's grid of blocks; see JpegComponentLayout. False when the whole picture holds
// more than kMaxJpegBlocks, before anything is sized by it.
bool SizeBlockGrids(JpegScanLayout& layout) {
    std::vector<JpegComponentLayout>& components = layout.components;
    if (components.size() == 1) {
        components[0].blocksWide = static_cast<int>(CeilDiv(layout.width, 8));
        components[0].blocksHigh = static_cast<int>(CeilDiv(layout.height, 8));
        return int64_t{components[0].blocksWide} * components[0].blocksHigh <= kMaxJpegBlocks;
    }
    int maxH = 1;
    int maxV = 1;
    for (const JpegComponentLayout& c : components) {
        maxH = std::max(maxH, c.horizontalSampling);
        maxV = std::max(maxV, c.verticalSampling);
    }
    const int64_t mcusAcross = CeilDiv(layout.width, 8 * maxH);
    const int64_t mcusDown = CeilDiv(layout.height, 8 * maxV);
    int64_t total = 0;
    for (JpegComponentLayout& c : components) {
        c.blocksWide = static_cast<int>(mcusAcross * c.horizontalSampling);
        c.blocksHigh = static_cast<int>(mcusDown * c.verticalSampling);
        total += int64_t{c.blocksWide} * c.blocksHigh;
    }
    return total <= kMaxJpegBlocks;
}

// The scan header: every frame component once, all 64 coefficients in one pass, tables present.
std::optional<ParsedHead> ReadScanHeader(std::span<const uint8_t> body, const HeadState& state) {
    if (state.frame.empty() || body.empty()) return std::nullopt;
    const size_t count = body[0];
    if (count != state.frame.size() || body.size() != 4 + 2 * count) return std::nullopt;
    const uint8_t* range = body.data() + 1 + 2 * count;  // first and last coefficient, bit shifts
    if (range[0] != 0 || range[1] != 63 || range[2] != 0) return std::nullopt;
    ParsedHead head;
    head.layout = {state.width, state.height, state.restartInterval, {}};
    std::array<bool, kMaxComponents> taken{};
    for (size_t s = 0; s < count; ++s) {
        const uint8_t* p = body.data() + 1 + 2 * s;
        const auto f = std::find_if(state.frame.begin(), state.frame.end(),
                                    [&](const FrameComponent& c) { return c.id == p[0]; });
        if (f == state.frame.end()) return std::nullopt;
        const size_t frameIndex = static_cast<size_t>(f - state.frame.begin());
        const int dc = p[1] >> 4;
        const int ac = p[1] & 15;
        if (taken[frameIndex] || dc > 3 || ac > 3 || !state.dcTables[dc] || !state.acTables[ac] ||
            !state.quantisers[f->quantTable]) {
            return std::nullopt;
        }
        taken[frameIndex] = true;
        head.layout.components.push_back(
            {f->horizontalSampling, f->verticalSampling, 0, 0, *state.quantisers[f->quantTable]});
        head.dcTables.push_back(*state.dcTables[dc]);
        head.acTables.push_back(*state.acTables[ac]);
    }
    if (!SizeBlockGrids(head.layout)) return std::nullopt;
    return head;
}

// Every segment from the start of image through the scan header, which ends the head.
std::optional<ParsedHead> ReadHead(std::span<const uint8_t> bytes) {
    const size_t size = bytes.size();
    if (size < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
    HeadState state;
    size_t at = 2;
    for (;;) {
        if (at >= size || bytes[at] != 0xFF) return std::nullopt;
        while (at < size && bytes[at] == 0xFF) ++at;  // fill bytes before a marker
        if (at + 3 > size || !HasLength(bytes[at])) return std::nullopt;
        const uint8_t marker = bytes[at];
        const size_t length = Big16(bytes.data() + at + 1);
        if (length < 2 || length > size - at - 1) return std::nullopt;
        const std::span<const uint8_t> body = bytes.subspan(at + 3, length - 2);
        at += 1 + length;
        if (marker == 0xDA) {
            std::optional<ParsedHead> head = ReadScanHeader(body, state);
            if (head) head->length = at;
            return head;
        }
        if (!ReadSegment(marker, body, state)) return std::nullopt;
    }
}

// ---- Huffman codes ----

struct HuffmanDecoder {
    // By the next kFastBits bits: length << 8 | symbol for the codes that short, 0 otherwise.
    std::array<uint16_t, 1 << kFastBits> fast{};
    std::array<int32_t, 17> lastCode{};     // of each length; -1 when none
    std::array<int32_t, 17> symbolShift{};  // a code's symbol index less the code
    std::array<uint8_t, 256> symbols{};
};

struct HuffmanEncoder {
    std::array<uint32_t, 256> codes{};  // by symbol: code << 8 | length; 0 when the table lacks it
};

HuffmanDecoder MakeDecoder(const HuffmanCodes& codes) {
    HuffmanDecoder decoder;
    std::copy(codes.symbols.begin(), codes.symbols.end(), decoder.symbols.begin());
    int32_t code = 0;
    int32_t index = 0;
    for (int length = 1; length <= 16; ++length) {
        decoder.symbolShift[length] = index - code;
        for (int i = 0; i < codes.counts[length]; ++i, ++code, ++index) {
            if (length > kFastBits) continue;
            const int spread = kFastBits - length;
            const auto entry = static_cast<uint16_t>(length << 8 | codes.symbols[index]);
            std::fill_n(decoder.fast.begin() + (code << spread), 1 << spread, entry);
        }
        decoder.lastCode[length] = codes.counts[length] != 0 ? code - 1 : -1;
        code <<= 1;
    }
    return decoder;
}

// The value of category `size` whose `size` bits are `raw`.
int ExtendValue(int raw, int size) {
    const int negative = raw < ((1 << size) >> 1);
    return raw - negative * ((1 << size) - 1);
}

// An AC code together with its value's bits, for when both fit in the next kFastBits bits: most
// coefficients then take a single lookup.
struct QuickAc {
    int16_t value = 0;
    uint8_t run = 0;   // zeros before the value; kQuickEnd for the end of the block
    uint8_t bits = 0;  // 0 when the bits hold something longer or rarer
};
constexpr uint8_t kQuickEnd = 64;
using QuickAcTable = std::array<QuickAc, 1 << kFastBits>;

QuickAcTable MakeQuickAc(const HuffmanDecoder& ac) {
    QuickAcTable quick{};
    for (int bits = 0; bits < 1 << kFastBits; ++bits) {
        const int length = ac.fast[bits] >> 8;
        const int symbol = ac.fast[bits] & 0xFF;
        const int size = symbol & 15;
        if (length != 0 && symbol == kEndOfBlock) {
            quick[bits] = {0, kQuickEnd, static_cast<uint8_t>(length)};
        } else if (length != 0 && size != 0 && size <= kMaxAcCategory &&
                   length + size <= kFastBits) {
            const int raw = bits >> (kFastBits - length - size) & ((1 << size) - 1);
            quick[bits] = {static_cast<int16_t>(ExtendValue(raw, size)),
                           static_cast<uint8_t>(symbol >> 4), static_cast<uint8_t>(length + size)};
        }
    }
    return quick;
}

HuffmanEncoder MakeEncoder(const HuffmanCodes& codes) {
    HuffmanEncoder encoder;
    uint32_t code = 0;
    size_t index = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < codes.counts[length]; ++i, ++code, ++index) {
            encoder.codes[codes.symbols[index]] = code << 8 | static_cast<uint32_t>(length);
        }
        code <<= 1;
    }
    return encoder;
}

// ---- The order of blocks in the scan ----

// Calls codeBlock(component, block) for every block in the order the scan codes them, and
// restart(number) between intervals of MCUs; stops at the first false either returns.
template <typename CodeBlock, typename Restart>
bool WalkScan(const JpegScanLayout& layout, CodeBlock&& codeBlock, Restart&& restart) {
    const std::vector<JpegComponentLayout>& components = layout.components;
    const bool interleaved = components.size() > 1;
    const int mcuWide = interleaved ? components[0].horizontalSampling : 1;
    const int mcuHigh = interleaved ? components[0].verticalSampling : 1;
    const int64_t mcusAcross = components[0].blocksWide / mcuWide;
    const int64_t mcusDown = components[0].blocksHigh / mcuHigh;
    int64_t mcusLeft = mcusAcross * mcusDown;
    int sinceRestart = 0;
    int marker = 0;
    for (int64_t mcuY = 0; mcuY < mcusDown; ++mcuY) {
        for (int64_t mcuX = 0; mcuX < mcusAcross; ++mcuX) {
            for (size_t c = 0; c < components.size(); ++c) {
                const JpegComponentLayout& component = components[c];
                const int wide = interleaved ? component.horizontalSampling : 1;
                const int high = interleaved ? component.verticalSampling : 1;
                for (int y = 0; y < high; ++y) {
                    const int64_t row = (mcuY * high + y) * component.blocksWide + mcuX * wide;
                    for (int x = 0; x < wide; ++x) {
                        if (!codeBlock(c, row + x)) return false;
                    }
                }
            }
            if (--mcusLeft > 0 && ++sinceRestart == layout.restartInterval) {
                if (!restart(marker)) return false;
                sinceRestart = 0;
                marker = (marker + 1) & 7;
            }
        }
    }
    return true;
}

// ---- Decoding ----

bool HasByteFF(uint64_t word) {
    const uint64_t inverted = ~word;
    return ((inverted - 0x0101010101010101) & ~inverted & 0x8080808080808080) != 0;
}

// Reads one interval of entropy-coded data, dropping the zero after each 0xFF, and stops short of
// any marker: past it, or past the data's end, it reads zeros and remembers that it had to.
class BitReader {
public:
    BitReader(const uint8_t* begin, const uint8_t* stop) : position(begin), end(stop) {}

    // At least 32 bits ahead, enough for a code and the bits of its value.
    void Fill() {
        if (held < 32) Refill();
    }

    int DecodeSymbol(const HuffmanDecoder& table) {
        const uint16_t entry = table.fast[window >> (64 - kFastBits)];
        if (entry != 0) {
            Skip(entry >> 8);
            return entry & 0xFF;
        }
        for (int length = kFastBits + 1; length <= 16; ++length) {
            const auto code = static_cast<int32_t>(window >> (64 - length));
            if (code <= table.lastCode[length]) {
                Skip(length);
                return table.symbols[code + table.symbolShift[length]];
            }
        }
        return -1;
    }

    // The value of category `size`, from its `size` bits.
    int ReadValue(int size) {
        const auto raw = static_cast<int>((window >> 32) >> (32 - size));
        Skip(size);
        return ExtendValue(raw, size);
    }

    uint32_t PeekFast() const { return static_cast<uint32_t>(window >> (64 - kFastBits)); }

    void Skip(int bits) {
        window <<= bits;
        held -= bits;
    }

    bool Overran() const { return held < invented; }

    // Drops the rest of the interval's bits and steps over the restart marker that should follow.
    bool Restart(int number) {
        if (Overran() || end - position < 2 || position[0] != 0xFF || position[1] != 0xD0 + number)
            return false;
        position += 2;
        window = 0;
        held = 0;
        invented = 0;
        return true;
    }

private:
    void Refill() {
        if (end - position >= 8) {
            const uint64_t word = LoadBigEndian64(position);
            if (!HasByteFF(word)) {
                const int bytes = (64 - held) >> 3;
                const uint64_t kept = word & ~(~uint64_t{0} >> 1 >> (8 * bytes - 1));
                window |= kept >> held;
                held += 8 * bytes;
                position += bytes;
                return;
            }
        }
        while (held <= 56) {
            uint64_t byte = 0;
            if (position < end && *position != 0xFF) {
                byte = *position++;
            } else if (end - position >= 2 && position[0] == 0xFF && position[1] == 0x00) {
                byte = 0xFF;
                position += 2;
            } else {
                invented += 8;
            }
            window |= byte << (56 - held);
            held += 8;
        }
    }

    const uint8_t* position;
    const uint8_t* end;
    uint64_t window = 0;  // the next bits at the top
    int held = 0;
    int invented = 0;  // zero bits made up at the bottom of window
};

struct ComponentDecoder {
    HuffmanDecoder dc;
    HuffmanDecoder ac;
    QuickAcTable quickAc;
    int predicted = 0;
};

// Also sets bit k of `nonzero` for each AC value it stores at block[k].
bool DecodeBlock(BitReader& reader, ComponentDecoder& component, int16_t* block,
                 uint64_t& nonzero) {
    reader.Fill();
    const int category = reader.DecodeSymbol(component.dc);
    if (category < 0 || category > kMaxDcCategory) return false;
    const int dc = component.predicted + reader.ReadValue(category);
    if (dc < INT16_MIN || dc > INT16_MAX) return false;
    block[0] = static_cast<int16_t>(dc);
    component.predicted = dc;
    for (int k = 1; k < 64;) {
        reader.Fill();
        const QuickAc quick = component.quickAc[reader.PeekFast()];
        if (quick.bits != 0) {
            reader.Skip(quick.bits);
            if (quick.run == kQuickEnd) break;
            k += quick.run;
            if (k > 63) return false;
            nonzero |= uint64_t{1} << k;
            block[k++] = quick.value;
            continue;
        }
        const int symbol = reader.DecodeSymbol(component.ac);
        if (symbol == kEndOfBlock) break;
        if (symbol == kSixteenZeros) {
            k += 16;
            if (k > 64) return false;
            continue;
        }
        const int size = symbol & 15;
        k += symbol >> 4;
        if (symbol < 0 || size == 0 || size > kMaxAcCategory || k > 63) return false;
        nonzero |= uint64_t{1} << k;
        block[k++] = static_cast<int16_t>(reader.ReadValue(size));
    }
    return true;
}

// ---- Encoding ----

bool HasByteFF32(uint32_t word) {
    const uint32_t inverted = ~word;
    return ((inverted - 0x01010101u) & ~inverted & 0x80808080u) != 0;
}

// Writes into `out` past its end, which Reserve grows ahead of the writing and Finish trims.
// A copy may write in its place between two calls of Reserve (see EncodeBlock).
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& target)
        : out(&target), next(target.data() + target.size()), end(next) {}

    void Reserve(size_t bytes) {
        if (static_cast<size_t>(end - next) < bytes) Grow(bytes);
    }

    // At most 27 bits: a code and the bits of its value.
    void Put(uint32_t bits, int length) {
        pending = pending << length | bits;
        held += length;
        if (held >= 32) {
            held -= 32;
            PutWord(static_cast<uint32_t>(pending >> held));
        }
    }

    // Ends the interval's bits with 1-bits up to a whole byte.
    void PadToByte() {
        const int padding = (8 - held % 8) % 8;
        Put((1u << padding) - 1, padding);
        while (held >= 8) {
            held -= 8;
            PutByte(static_cast<uint8_t>(pending >> held));
        }
    }

    void PutMarker(uint8_t marker) {
        *next++ = 0xFF;
        *next++ = marker;
    }

    void Finish() { out->resize(static_cast<size_t>(next - out->data())); }

    // Takes over from a copy that wrote in its place.
    void ContinueFrom(const BitWriter& copy) {
        next = copy.next;
        pending = copy.pending;
        held = copy.held;
    }

private:
    void Grow(size_t bytes) {
        const auto at = static_cast<size_t>(next - out->data());
        out->resize(at + bytes + at / 2);
        next = out->data() + at;
        end = out->data() + out->size();
    }

    void PutWord(uint32_t word) {
        if (!HasByteFF32(word)) {
            StoreBigEndian32(next, word);
            next += 4;
            return;
        }
        for (int shift = 24; shift >= 0; shift -= 8) PutByte(static_cast<uint8_t>(word >> shift));
    }

    void PutByte(uint8_t byte) {
        *next++ = byte;
        if (byte == 0xFF) *next++ = 0x00;
    }

    std::vector<uint8_t>* out;
    uint8_t* next;
    uint8_t* end;
    uint64_t pending = 0;  // the low held bits are still to be written
    int held = 0;
};

// The most bytes one block can take: 64 codes of 16 bits with their values, behind the bits still
// pending, every byte stuffed. Restart markers and the padding need far less.
constexpr size_t kMaxBlockBytes = 2 * (64 * (16 + 11) + 32) / 8;

struct ComponentEncoder {
    HuffmanEncoder dc;
    HuffmanEncoder ac;
    int predicted = 0;
};

// Codes `value` as the symbol `runBits | category` and the value's own bits.
bool PutValue(BitWriter& writer, const HuffmanEncoder& table, int runBits, int value,
              int maxCategory) {
    const unsigned magnitude = static_cast<unsigned>(value < 0 ? -value : value);
    const int category = std::bit_width(magnitude);
    if (category > maxCategory) return false;
    const uint32_t code = table.codes[runBits | category];
    if (code == 0) return false;
    const uint32_t bits =
        static_cast<uint32_t>(value < 0 ? value - 1 : value) & ((1u << category) - 1);
    writer.Put((code >> 8) << category | bits, static_cast<int>(code & 0xFF) + category);
    return true;
}

bool PutSymbol(BitWriter& writer, const HuffmanEncoder& table, uint8_t symbol) {
    const uint32_t code = table.codes[symbol];
    if (code == 0) return false;
    writer.Put(code >> 8, static_cast<int>(code & 0xFF));
    return true;
}

// Bit k set when block[k] is not zero. The byte flags are what compilers turn into vector
// compares; each multiply then gathers eight of them.
uint64_t NonzeroMask(const int16_t* block) {
    std::array<uint8_t, 64> flags;
    for (int k = 0; k < 64; ++k) flags[k] = block[k] != 0;
    uint64_t mask = 0;
    for (int group = 0; group < 8; ++group) {
        uint64_t eight;
        std::memcpy(&eight, flags.data() + 8 * group, 8);
        if constexpr (std::endian::native == std::endian::big) eight = __builtin_bswap64(eight);
        mask |= (eight * 0x0102040810204080) >> 56 << (8 * group);
    }
    return mask;
}

bool PutBlock(BitWriter& writer, ComponentEncoder& component, const int16_t* block,
              uint64_t nonzero) {
    const int difference = block[0] - component.predicted;
    component.predicted = block[0];
    if (!PutValue(writer, component.dc, 0, difference, kMaxDcCategory)) return false;
    int previous = 0;
    for (nonzero &= ~uint64_t{1}; nonzero != 0; nonzero &= nonzero - 1) {
        const int k = std::countr_zero(nonzero);
        int run = k - previous - 1;
        for (; run >= 16; run -= 16) {
            if (!PutSymbol(writer, component.ac, kSixteenZeros)) return false;
        }
        if (!PutValue(writer, component.ac, run << 4, block[k], kMaxAcCategory)) return false;
        previous = k;
    }
    return previous == 63 || PutSymbol(writer, component.ac, kEndOfBlock);
}

// `nonzero` has bit k set for each block[k] not zero; the DC value's bit does not matter.
bool EncodeBlock(BitWriter& writer, ComponentEncoder& component, const int16_t* block,
                 uint64_t nonzero) {
    writer.Reserve(kMaxBlockBytes);
    // The bytes a copy writes cannot alias it, so its state stays in registers.
    BitWriter local = writer;
    const bool coded = PutBlock(local, component, block, nonzero);
    writer.ContinueFrom(local);
    return coded;
}

std::vector<ComponentEncoder> MakeEncoders(const ParsedHead& head) {
    std::vector<ComponentEncoder> encoders;
    for (size_t c = 0; c < head.dcTables.size(); ++c) {
        encoders.push_back({MakeEncoder(head.dcTables[c]), MakeEncoder(head.acTables[c]), 0});
    }
    return encoders;
}

void EndInterval(BitWriter& writer, std::vector<ComponentEncoder>& encoders, int number) {
    for (ComponentEncoder& encoder : encoders) encoder.predicted = 0;
    writer.Reserve(kMaxBlockBytes);
    writer.PadToByte();
    writer.PutMarker(static_cast<uint8_t>(0xD0 + number));
}

void EndScan(BitWriter& writer) {
    writer.Reserve(kMaxBlockBytes);
    writer.PadToByte();
    writer.Finish();
}

bool EncodeScan(const ParsedHead& head, const std::vector<JpegCoefficients>& coefficients,
                std::vector<uint8_t>& out, size_t maxBytes) {
    std::vector<ComponentEncoder> encoders = MakeEncoders(head);
    BitWriter writer(out);
    // The writer grows `out` ahead of its bytes by half at most.
    const size_t limit =
        maxBytes > SIZE_MAX / 4 ? SIZE_MAX : maxBytes + maxBytes / 2 + kMaxBlockBytes;
    const bool encoded = WalkScan(
        head.layout,
        [&](size_t c, int64_t block) {
            if (out.size() > limit) return false;
            const int16_t* values = coefficients[c].data() + 64 * block;
            return EncodeBlock(writer, encoders[c], values, NonzeroMask(values));
        },
        [&](int number) {
            EndInterval(writer, encoders, number);
            return true;
        });
    EndScan(writer);
    return encoded;
}

// The block `index` of a plane that grows a row of MCUs at a time just ahead of the decoder, so
// that each part is zeroed while it is about to be written rather than all at once, long before.
int16_t* GrowToBlock(JpegCoefficients& plane, const JpegComponentLayout& component, int rowsPerMcu,
                     int64_t index) {
    if (static_cast<size_t>(index) * 64 >= plane.size()) {
        const int64_t rows =
            std::min<int64_t>(index / component.blocksWide + rowsPerMcu, component.blocksHigh);
        plane.resize(static_cast<size_t>(rows * component.blocksWide * 64));
    }
    return plane.data() + 64 * index;
}

// Decodes the scan into `coefficients` and codes each block again while it is still in cache,
// appending to `again` the scan as EncodeScan would write it.
bool DecodeScan(const ParsedHead& head, std::span<const uint8_t> scan,
                std::vector<JpegCoefficients>& coefficients, std::vector<uint8_t>& again) {
    const std::vector<JpegComponentLayout>& components = head.layout.components;
    std::vector<int> rowsPerMcu;
    coefficients.resize(components.size());
    for (size_t c = 0; c < components.size(); ++c) {
        rowsPerMcu.push_back(components.size() > 1 ? components[c].verticalSampling : 1);
        coefficients[c].reserve(static_cast<size_t>(components[c].blocksWide) *
                                components[c].blocksHigh * 64);
    }
    std::vector<ComponentDecoder> decoders;
    for (size_t c = 0; c < head.dcTables.size(); ++c) {
        HuffmanDecoder ac = MakeDecoder(head.acTables[c]);
        const QuickAcTable quickAc = MakeQuickAc(ac);
        decoders.push_back({MakeDecoder(head.dcTables[c]), std::move(ac), quickAc, 0});
    }
    std::vector<ComponentEncoder> encoders = MakeEncoders(head);
    BitReader reader(scan.data(), scan.data() + scan.size());
    BitWriter writer(again);
    const bool decoded = WalkScan(
        head.layout,
        [&](size_t c, int64_t index) {
            // The decoder's own record of the nonzero values spares reloading the block.
            int16_t* block = GrowToBlock(coefficients[c], components[c], rowsPerMcu[c], index);
            uint64_t nonzero = 0;
            return DecodeBlock(reader, decoders[c], block, nonzero) &&
                   EncodeBlock(writer, encoders[c], block, nonzero);
        },
        [&](int number) {
            for (ComponentDecoder& decoder : decoders) decoder.predicted = 0;
            EndInterval(writer, encoders, number);
            return reader.Restart(number);
        });
    EndScan(writer);
    return decoded && !reader.Overran();
}

bool FitsLayout(const JpegScanLayout& layout, const std::vector<JpegCoefficients>& coefficients) {
    if (coefficients.size() != layout.components.size()) return false;
    for (size_t c = 0; c < coefficients.size(); ++c) {
        const JpegComponentLayout& component = layout.components[c];
        const auto values =
            static_cast<size_t>(int64_t{component.blocksWide} * component.blocksHigh * 64);
        if (coefficients[c].size() != values) return false;
    }
    return true;
}

int64_t CountBlocks(const JpegScanLayout& layout) {
    int64_t blocks = 0;
    for (const JpegComponentLayout& c : layout.components) {
        blocks += int64_t{c.blocksWide} * c.blocksHigh;
    }
    return blocks;
}

// Where the entropy-coded data from `start` ends: at the first marker other than a restart.
std::optional<size_t> FindScanEnd(std::span<const uint8_t> file, size_t start) {
    for (size_t at = start; at < file.size();) {
        const void* found = std::memchr(file.data() + at, 0xFF, file.size() - at);
        if (found == nullptr) return std::nullopt;
        at = static_cast<size_t>(static_cast<const uint8_t*>(found) - file.data());
        if (at + 1 >= file.size()) return std::nullopt;
        const uint8_t next = file[at + 1];
        if (next != 0x00 && (next < 0xD0 || next > 0xD7)) return at;
        at += 2;
    }
    return std::nullopt;
}

}  // namespace

std::optional<JpegScanLayout> ReadJpegHead(std::span<const uint8_t> head) {
    std::optional<ParsedHead> parsed = ReadHead(head);
    if (!parsed || parsed->length != head.size()) return std::nullopt;
    return std::move(parsed->layout);
}

std::optional<JpegImage> ParseJpeg(std::span<const uint8_t> file) {
    std::optional<ParsedHead> head = ReadHead(file);
    if (!head) return std::nullopt;
    const std::optional<size_t> scanEnd = FindScanEnd(file, head->length);
    if (!scanEnd) return std::nullopt;
    // Every block takes two codes of a bit at least: a short scan cannot size a large picture.
    const std::span<const uint8_t> scan = file.subspan(head->length, *scanEnd - head->length);
    if (CountBlocks(head->layout) > static_cast<int64_t>(scan.size()) * 4) return std::nullopt;

    JpegImage image;
    std::vector<uint8_t> again;
    again.reserve(scan.size() + kMaxBlockBytes);
    if (!DecodeScan(*head, scan, image.coefficients, again) ||
        !std::equal(again.begin(), again.end(), scan.begin(), scan.end())) {
        return std::nullopt;
    }
    image.head.assign(file.begin(), file.begin() + static_cast<ptrdiff_t>(head->length));
    image.tail.assign(file.begin() + static_cast<ptrdiff_t>(*scanEnd), file.end());
    image.layout = std::move(head->layout);
    return image;
}

bool WriteJpeg(const JpegImage& image, std::vector<uint8_t>& out, size_t maxBytes) {
    const std::optional<ParsedHead> head = ReadHead(image.head);
    if (!head || head->length != image.head.size() ||
        !FitsLayout(head->layout, image.coefficients)) {
        return false;
    }
    out.insert(out.end(), image.head.begin(), image.head.end());
    if (!EncodeScan(*head, image.coefficients, out, maxBytes)) return false;
    out.insert(out.end(), image.tail.begin(), image.tail.end());
    return true;
}

}  // namespace quillpak
