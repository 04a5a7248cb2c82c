// Extended catalogs, the fixed fields of versions 12 to 15 or version 16's compact ones: the
// input's catalog part is wrapped in a header whose CRC holds, and on request its own CRC is made
// to fit, so that mutations reach the descriptors, the layout check and the extraction behind them
// instead of stopping at a checksum. Input: one byte of mode (bit 0: fit the catalog's CRC; bit 1:
// the compact catalog), two bytes of catalog length, the catalog, the members' data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/WideCatalog.h"
#include "fuzz/FuzzSupport.h"

using namespace quillpak;

namespace {

qpfuzz::Bytes WideArchive(const uint8_t* data, size_t size) {
    const bool fitCrc = (data[0] & 1) != 0;
    const int32_t version = (data[0] & 2) != 0 ? kCompactCatalogVersion : kGroupedFormatVersion;
    const size_t catalogLength = std::min<size_t>(GetLE(data + 1, 2), size - 3);
    ArchiveHeader header;
    header.version = version;
    header.versionNeeded = version;
    header.catalogSize = static_cast<int64_t>(catalogLength);
    qpfuzz::Bytes archive = EncodeWideHeader(header);
    const size_t catalogAt = archive.size();
    archive.insert(archive.end(), data + 3, data + size);
    if (fitCrc && catalogLength >= 4) {
        Crc32 crc;
        crc.Update(&archive[catalogAt], catalogLength - 4);
        PutLE(&archive[catalogAt + catalogLength - 4], crc.Final(), 4);
    }
    return archive;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    qpfuzz::Sandbox& sandbox = qpfuzz::Sandbox::Get();
    sandbox.Reset();
    const std::string path = sandbox.Path("input.qpf");
    const qpfuzz::Bytes archive = WideArchive(data, size);
    qpfuzz::WriteBytes(path, archive.data(), archive.size());
    qpfuzz::ExtractEverything(path, archive);
    return 0;
}
