// The archive's shared facts and its keyed reads and writes.
#include "archive/ArchiveHeader.h"

#include "platform/core/Files.h"

namespace quillpak {

ArchiveHeader::ArchiveHeader(const std::string& archivePath)
    : path(archivePath), displayName(files::BaseName(archivePath)) {}

// With no encryption flag the bytes pass unchanged and the key index does not move.
void ArchiveCipher::Crypt(uint8_t* bytes, size_t count) {
    if (header.Encrypted()) ApplyKeystream(header.key, index, bytes, count);
}

// The caller's buffer is left enciphered, and the index has advanced even when the write falls
// short.
bool ArchiveCipher::Write(int file, uint8_t* bytes, size_t count) {
    Crypt(bytes, count);
    return files::Write(file, bytes, static_cast<int64_t>(count)) == static_cast<int64_t>(count);
}

// A short read leaves the bytes undeciphered and the index unmoved.
bool ArchiveCipher::Read(int file, uint8_t* bytes, size_t count) {
    if (files::Read(file, bytes, static_cast<int64_t>(count)) != static_cast<int64_t>(count)) {
        return false;
    }
    Crypt(bytes, count);
    return true;
}

}  // namespace quillpak
