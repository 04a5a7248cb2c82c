// Block decoding of arbitrary payloads. The input is a 16-bit member size followed by block
// records; DecodeMember walks them with the reader's own block step. The records lie in a buffer
// of exactly their size, so any read past the bytes a block may use is an AddressSanitizer
// report. A successful decode must account for every record byte and restore exactly the size.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/FormatSearch.h"
#include "fuzz/FuzzSupport.h"

using namespace quillpak;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    // 16 bits reach past the 12 KiB the largest input can restore through zero-residual blocks
    // of 2 bytes each (1536 bytes per record), so short and overlong sizes both occur.
    const int32_t fileSize = data[0] | data[1] << 8;
    const std::vector<uint8_t> records(data + 2, data + size);
    std::vector<uint8_t> output;
    if (DecodeMember(std::span<const uint8_t>(records.data(), records.size()), fileSize, output)) {
        qpfuzz::Check(output.size() == static_cast<size_t>(fileSize),
                      "decoded member has the wrong size");
    }

    // The single block step with every `remaining` a member can leave, the short-block cut
    // included, on a record that may claim more than is there.
    BlockCodec codec;
    codec.Reset();
    std::vector<uint8_t> area(kDecodeAreaBytes);
    DecodedBlock block;
    const auto available = static_cast<int32_t>(records.size());
    if (DecodeBlockRecord(codec, records.data(), available, fileSize % 4700, area.data(), block)) {
        qpfuzz::Check(block.recordLength >= 2 && block.recordLength <= available,
                      "a block claims bytes it was not given");
        qpfuzz::Check(block.outputLength >= 0 && block.outputLength <= kDecodeAreaBytes,
                      "a block restores more than the decoding area");
    }
    return 0;
}
