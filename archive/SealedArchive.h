// What a sealed version-12 archive keeps of its key while a job runs, and the header's sealing
// fields: the key's derivation and check, and the catalog's stream header. The keys are derived
// once, when the writer starts or the reader is given the key, and shared by the copies of the
// header a job's parts hold.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/ArchiveHeader.h"
#include "archive/Sealing.h"
#include "codec/MemberStream.h"

namespace quillpak {

struct ArchiveSeal {
    KeyDerivation derivation;
    SealKey master;
    SealKey catalog;
    SealKey memberData;
};

// Where the fields sit inside the header's 96 sealing bytes.
inline constexpr size_t kSaltAt = 0;
inline constexpr size_t kOpsLimitAt = 16;
inline constexpr size_t kMemoryAt = 20;
inline constexpr size_t kKeyCheckAt = 24;
inline constexpr size_t kCatalogStreamAt = 56;
// The header's bytes before the key check: what the check covers.
inline constexpr size_t kKeyCheckedHeaderBytes = 18 + kKeyCheckAt;
// The header's bytes before the catalog's stream header: bound to the catalog's seal.
inline constexpr size_t kCatalogBoundHeaderBytes = 18 + kCatalogStreamAt;

enum class SealOutcome { Opened, WrongKey, LimitsRefused, OutOfMemory };

// A fresh derivation with the writer's limits, and the keys from `keyText` as typed.
[[nodiscard]] KeyDerivationStatus MakeArchiveSeal(std::string_view keyText,
                                                  std::shared_ptr<const ArchiveSeal>& seal);

// Reads the derivation from the header's sealing fields, derives the keys from `keyText` and
// checks them against the stored check.
[[nodiscard]] SealOutcome OpenArchiveSeal(const ArchiveHeader& header, std::string_view keyText,
                                          std::shared_ptr<const ArchiveSeal>& seal);

// Fills the sealing fields of `header` for a catalog of `plainCatalogBytes` (catalogSize is set
// to its sealed size) and returns the catalog sealed, its stream header put in the fields.
std::vector<uint8_t> SealCatalog(ArchiveHeader& header, std::span<const uint8_t> plainCatalog);

// The header's bytes the catalog's seal is bound to.
std::vector<uint8_t> CatalogBoundBytes(const ArchiveHeader& header);

StreamHeader CatalogStreamHeader(const ArchiveHeader& header);

// Bytes a member's data takes in the archive: its plain data bytes, sealed when the archive
// is; -1 when no archive could hold that many.
int64_t StoredDataBytes(int64_t plainBytes, bool sealed);

// Reads an open file from where it stands.
class FileSource final : public ByteSource {
public:
    explicit FileSource(int file) : file(file) {}
    int64_t Read(uint8_t* out, int64_t count) override;

private:
    int file;
};

// Writes to an open file where it stands.
class FileSink final : public ByteSink {
public:
    explicit FileSink(int file) : file(file) {}
    [[nodiscard]] bool Write(const uint8_t* bytes, int64_t count) override;

private:
    int file;
};

}  // namespace quillpak
