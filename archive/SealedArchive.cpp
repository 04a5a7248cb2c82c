// Deriving and checking a sealed archive's keys, and sealing its catalog.
#include "archive/SealedArchive.h"

#include <cstring>

#include "archive/WideCatalog.h"
#include "platform/core/Files.h"

namespace quillpak {

namespace {

// Reads the salt and the two little-endian 32-bit limits from their places in the sealing fields.
// The limits are not checked here, because DeriveMasterKey refuses any outside the reader's bounds
// before it allocates.
KeyDerivation DerivationOf(const ArchiveHeader& header) {
    KeyDerivation derivation;
    const uint8_t* fields = header.sealingFields.data();
    std::memcpy(derivation.salt.data(), fields + kSaltAt, kSealSaltBytes);
    derivation.opsLimit = static_cast<uint32_t>(GetLE(fields + kOpsLimitAt, 4));
    derivation.memoryKiB = static_cast<uint32_t>(GetLE(fields + kMemoryAt, 4));
    return derivation;
}

// Builds the seal in a fresh object and hands it to `seal` only after the master key is derived,
// so a refused or failed derivation leaves `seal` as the caller passed it. The master is kept
// beside its two subkeys because the key check is computed from it.
KeyDerivationStatus Derive(std::string_view keyText, const KeyDerivation& derivation,
                           std::shared_ptr<const ArchiveSeal>& seal) {
    auto made = std::make_shared<ArchiveSeal>();
    made->derivation = derivation;
    const KeyDerivationStatus status = DeriveMasterKey(keyText, derivation, made->master);
    if (status != KeyDerivationStatus::Ok) return status;
    made->catalog = DeriveSubkey(made->master, SubkeyPurpose::Catalog);
    made->memberData = DeriveSubkey(made->master, SubkeyPurpose::MemberData);
    seal = std::move(made);
    return status;
}

// The header as written so far, for the check and the catalog's binding.
std::vector<uint8_t> HeaderPrefix(const ArchiveHeader& header, size_t length) {
    std::vector<uint8_t> bytes = EncodeWideHeader(header);
    bytes.resize(length);
    return bytes;
}

}  // namespace

KeyDerivationStatus MakeArchiveSeal(std::string_view keyText,
                                    std::shared_ptr<const ArchiveSeal>& seal) {
    return Derive(keyText, NewKeyDerivation(), seal);
}

SealOutcome OpenArchiveSeal(const ArchiveHeader& header, std::string_view keyText,
                            std::shared_ptr<const ArchiveSeal>& seal) {
    switch (Derive(keyText, DerivationOf(header), seal)) {
        case KeyDerivationStatus::LimitsRefused:
            return SealOutcome::LimitsRefused;
        case KeyDerivationStatus::OutOfMemory:
            return SealOutcome::OutOfMemory;
        case KeyDerivationStatus::Ok:
            break;
    }
    // The check is recomputed over the header re-encoded from its fields. On a mismatch the
    // derived seal is dropped, so a wrong key leaves nothing usable in `seal`.
    KeyCheckValue stored;
    std::memcpy(stored.data(), header.sealingFields.data() + kKeyCheckAt, kKeyCheckBytes);
    if (KeyCheckMatches(seal->master, HeaderPrefix(header, kKeyCheckedHeaderBytes), stored)) {
        return SealOutcome::Opened;
    }
    seal.reset();
    return SealOutcome::WrongKey;
}

std::vector<uint8_t> SealCatalog(ArchiveHeader& header, std::span<const uint8_t> plainCatalog) {
    const ArchiveSeal& seal = *header.seal;
    uint8_t* fields = header.sealingFields.data();
    // Zeroing first leaves every sealing byte not written below at zero, so no earlier content
    // enters the check or the bound bytes.
    header.sealingFields.fill(0);
    std::memcpy(fields + kSaltAt, seal.derivation.salt.data(), kSealSaltBytes);
    PutLE(fields + kOpsLimitAt, seal.derivation.opsLimit, 4);
    PutLE(fields + kMemoryAt, seal.derivation.memoryKiB, 4);
    // The size is set before the check and the bound bytes are taken, so whatever part of it the
    // encoded prefixes hold is the final value.
    header.catalogSize = SealedSize(static_cast<int64_t>(plainCatalog.size()));
    const KeyCheckValue check = KeyCheck(seal.master, HeaderPrefix(header, kKeyCheckedHeaderBytes));
    std::memcpy(fields + kKeyCheckAt, check.data(), kKeyCheckBytes);
    // The bound bytes reach up to the stream header, so they include the key check written just
    // above. The stream header only exists once sealing starts, and it lies outside them.
    SealedBytes sealed = SealBytes(seal.catalog, plainCatalog, CatalogBoundBytes(header));
    std::memcpy(fields + kCatalogStreamAt, sealed.header.data(), kStreamHeaderBytes);
    return std::move(sealed.bytes);
}

std::vector<uint8_t> CatalogBoundBytes(const ArchiveHeader& header) {
    return HeaderPrefix(header, kCatalogBoundHeaderBytes);
}

StreamHeader CatalogStreamHeader(const ArchiveHeader& header) {
    StreamHeader stream;
    std::memcpy(stream.data(), header.sealingFields.data() + kCatalogStreamAt, kStreamHeaderBytes);
    return stream;
}

// Past half the offsets' range the sealed size could overflow; no archive is that long.
int64_t StoredDataBytes(int64_t plainBytes, bool sealed) {
    if (!sealed) return plainBytes;
    if (plainBytes < 0 || plainBytes > INT64_MAX / 2) return -1;
    // With 64 KiB chunks, 0 plain bytes take 17 stored bytes, 65536 take 65553 (one chunk) and
    // 65537 take 65571 (two chunks).
    return SealedSize(plainBytes);
}

int64_t FileSource::Read(uint8_t* out, int64_t count) {
    return files::Read(file, out, count);
}

// A short write counts as a failure: only a written count equal to `count` gives true.
bool FileSink::Write(const uint8_t* bytes, int64_t count) {
    return files::Write(file, bytes, count) == count;
}

}  // namespace quillpak
