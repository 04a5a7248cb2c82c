// What the writer, the reader and the piece set of one archive share: the facts its header holds
// and where it lives, and the keystream that enciphers every byte after the first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "archive/ArchiveFormat.h"

namespace quillpak {

struct ArchiveSeal;

struct ArchiveHeader {
    ArchiveHeader() = default;
    explicit ArchiveHeader(const std::string& archivePath);

    std::string path;
    std::string displayName;  // the path's file name, as reports name the archive
    int32_t flags = 0;
    ArchiveKey key{};
    int32_t version = kFormatVersion;
    int32_t versionNeeded = kFormatVersion;
    int32_t archiveStart = 0;  // past the program in front of a self-extracting archive
    int32_t memberCount = 0;
    // Version 12: the catalog's stored size, and whether everything after the header is sealed
    // with the key (the header's sealing fields then hold the key's derivation and check).
    int64_t catalogSize = 0;
    bool sealed = false;
    std::array<uint8_t, 96> sealingFields{};
    // A sealed archive's keys, once the writer made them or the reader was given the key.
    std::shared_ptr<const ArchiveSeal> seal;

    bool Encrypted() const { return (flags & FlagEncrypted) != 0; }
    // Every member's data starts with a coding byte.
    bool HasCodingBytes() const { return versionNeeded >= kExtendedFormatVersion; }
    // 64-bit sizes, a 32-bit count and a checksummed catalog.
    bool WideCatalog() const { return versionNeeded >= kWideFormatVersion; }
    // Base-128 sizes, no offsets and names coded against the one before.
    bool CompactCatalog() const { return versionNeeded >= kCompactCatalogVersion; }
};

// The running keystream over one archive's bytes. Bytes pass through unchanged when the archive
// is not encrypted.
class ArchiveCipher {
public:
    explicit ArchiveCipher(const ArchiveHeader& header) : header(header) {}

    // Back to the start of the header, or to the first byte of a member's data.
    void Restart() { index = 0; }
    void StartAt(int64_t dataOffset) { index = KeyIndexAt(dataOffset); }

    void Crypt(uint8_t* bytes, size_t count);
    // Enciphers `bytes` in place and writes them; true when all were written.
    bool Write(int file, uint8_t* bytes, size_t count);
    // Reads `count` bytes and deciphers them; true when all were read.
    bool Read(int file, uint8_t* bytes, size_t count);

private:
    const ArchiveHeader& header;
    int32_t index = 0;
};

}  // namespace quillpak
