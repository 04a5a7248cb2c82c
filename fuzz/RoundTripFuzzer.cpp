// A round trip through the member coder: the input's first byte picks maximum or fast search,
// the rest is the member. Encoding twice must give identical bytes (no hidden state, no
// uninitialised memory in the output), and decoding must give the member back exactly.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/FormatSearch.h"
#include "fuzz/FuzzSupport.h"

using namespace quillpak;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const bool maximum = (data[0] & 1) != 0;
    const std::span<const uint8_t> member(data + 1, size - 1);
    const std::vector<uint8_t> first = EncodeMember(member, maximum);
    const std::vector<uint8_t> second = EncodeMember(member, maximum);
    qpfuzz::Check(first == second, "encoding the same member twice gave different bytes");
    std::vector<uint8_t> decoded;
    qpfuzz::Check(DecodeMember(first, static_cast<int32_t>(member.size()), decoded),
                  "the coder's own records do not decode");
    qpfuzz::Check(decoded == std::vector<uint8_t>(member.begin(), member.end()),
                  "decoding did not give the member back");
    return 0;
}
