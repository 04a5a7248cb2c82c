// Catalog loading: the header (asking for the key when the archive is encrypted) and every
// member descriptor become entries that point back to this archive. Extraction later relies on
// the key, flags and descriptor values left here and never reads the header again.
#include <algorithm>
#include <cstring>

#include "archive/ArchiveReader.h"
#include "archive/CatalogLayout.h"
#include "archive/PieceReplacement.h"
#include "archive/PieceSet.h"
#include "archive/SealedArchive.h"
#include "archive/StoredNames.h"
#include "archive/WideCatalog.h"
#include "platform/core/Files.h"

namespace quillpak {

std::vector<std::unique_ptr<MemberRecord>> ArchiveReader::LoadCatalog(const JobContext& context) {
    reporter.Start(context);
    std::vector<std::unique_ptr<MemberRecord>> entries = ReadCatalog();
    reporter.Finish();
    return entries;
}

std::vector<std::unique_ptr<MemberRecord>> ArchiveReader::ReadCatalog() {
    std::vector<std::unique_ptr<MemberRecord>> entries;
    catalogAhead.clear();
    catalogAheadAt = 0;
    // A set that a killed job left half replaced is read as it will stay: old or new, whole.
    RecoverPieceSet(header.path, VolumeName);
    archiveFile = files::OpenForReading(header.path);
    if (archiveFile < 0 || !files::Seek(archiveFile, header.archiveStart)) {
        files::Close(archiveFile);
        ReportCatalogError("Could not open archive file");
        return entries;
    }
    // A first volume ends with its CRC trailer: a catalog that runs past its data is cut, and
    // reading on would take the trailer's bytes for a name.
    catalogEnd = files::Length(archiveFile);
    if (header.flags & FlagSplit) catalogEnd -= 4;
    if (ReadHeader()) {
        bool read = header.WideCatalog() ? ReadWideCatalog(entries) : ReadDescriptors(entries);
        const int64_t dataStart = header.WideCatalog()
                                      ? WideHeaderBytes(header) + header.catalogSize
                                      : CatalogEnd(entries);
        if (read && ((header.CompactCatalog() && !PlaceData(entries, dataStart, header.sealed)) ||
                     (header.versionNeeded >= kGroupedFormatVersion && !PlaceGroups(entries)))) {
            read = false;
            entries.clear();
            ReportCatalogError("This is an invalid or corrupted archive");
        }
        dataEnd = DataEnd(entries, dataStart, header.sealed);
        if (read && !LayoutHolds(entries, dataStart, ArchiveEnd(), header.sealed)) {
            entries.clear();
            ReportCatalogError("This is an invalid or corrupted archive");
        }
    }
    files::Close(archiveFile);
    return entries;
}

bool ArchiveReader::ReadDescriptors(std::vector<std::unique_ptr<MemberRecord>>& entries) {
    for (int32_t i = 0; i < header.memberCount; ++i) {
        auto entry = std::make_unique<MemberRecord>();
        if (!ReadDescriptor(*entry)) {
            entries.clear();
            ReportCatalogError("Error while reading catalog.\nCould not read a file descriptor");
            return false;
        }
        entries.push_back(std::move(entry));
    }
    return true;
}

// The count, the descriptors and a CRC over both fill the catalog's stated size exactly; a
// catalog that does not add up or whose CRC differs is damaged, whichever field was hit.
bool ArchiveReader::ReadWideCatalog(std::vector<std::unique_ptr<MemberRecord>>& entries) {
    FileSource sealedCatalog(archiveFile);
    if (header.sealed) {
        catalogOpener =
            std::make_unique<OpeningSource>(sealedCatalog, header.catalogSize, header.seal->catalog,
                                            CatalogStreamHeader(header), CatalogBoundBytes(header));
    }
    const bool read = ReadWideCatalogFields(entries);
    catalogOpener.reset();
    if (read) return true;
    entries.clear();
    reporter.ReportCatalogError(header.displayName, "This is an invalid or corrupted archive",
                                header.sealed ? "The archive is damaged: its sealed catalog does "
                                                "not open with the key that opened its header."
                                              : std::string());
    return false;
}

bool ArchiveReader::ReadWideCatalogFields(std::vector<std::unique_ptr<MemberRecord>>& entries) {
    catalogCrc.Reset();
    checkingCatalog = true;
    uint64_t count = 0;
    bool read = ReadMemberCount(count) && count <= uint64_t{INT32_MAX};
    header.memberCount = read ? static_cast<int32_t>(count) : 0;
    std::string_view previousName = kNameBeforeFirst;
    for (int32_t i = 0; read && i < header.memberCount; ++i) {
        auto entry = std::make_unique<MemberRecord>();
        read = header.CompactCatalog() ? ReadCompactDescriptor(*entry, previousName)
                                       : ReadWideDescriptor(*entry);
        entries.push_back(std::move(entry));
        previousName = entries.back()->path;
    }
    checkingCatalog = false;
    const uint32_t computed = catalogCrc.Final();
    uint8_t field[4];
    return read && ReadCatalogBytes(field, 4) && GetLE(field, 4) == computed && CatalogEnded();
}

bool ArchiveReader::ReadMemberCount(uint64_t& count) {
    if (header.CompactCatalog()) return ReadCatalogNumber(count);
    uint8_t field[4];
    if (!ReadCatalogBytes(field, 4)) return false;
    count = GetLE(field, 4);
    return true;
}

// The catalog's bytes are all read: its sealed stream ended, or the plain bytes reached the
// stated size.
bool ArchiveReader::CatalogEnded() {
    if (!catalogOpener) {
        return catalogAheadAt == catalogAhead.size() && files::Position(archiveFile) == catalogEnd;
    }
    uint8_t extra = 0;
    return catalogOpener->Read(&extra, 1) == 0 && catalogOpener->Status() == CoderStatus::Ok;
}

bool ArchiveReader::ReadWideDescriptor(MemberRecord& entry) {
    uint8_t fields[kWideDescriptorFixedSize + kStreamHeaderSize];
    const auto fixed = static_cast<size_t>(WideDescriptorBytes(0, header.sealed));
    uint16_t nameLength = 0;
    if (!ReadCatalogBytes(fields, fixed) ||
        !DecodeWideDescriptor(std::span(fields, fixed), header.sealed,
                              header.versionNeeded >= kGroupedFormatVersion, entry, nameLength)) {
        return false;
    }
    std::string name(nameLength, '\0');
    if (!ReadCatalogBytes(reinterpret_cast<uint8_t*>(name.data()), name.size())) return false;
    entry.path = std::move(name);
    entry.displayName = StoredDisplayName(entry.path);
    return true;
}

bool ArchiveReader::ReadCatalogNumber(uint64_t& value) {
    return ReadNumber([this](uint8_t& byte) { return ReadCatalogBytes(&byte, 1); }, value);
}

// Sizes, CRC, stream header and name; the name is what it shares with the one before and the
// rest, no longer than a name may be.
bool ArchiveReader::ReadCompactDescriptor(MemberRecord& entry, std::string_view previousName) {
    uint64_t fileSize = 0;
    uint64_t packedField = 0;
    uint8_t crc[4];
    if (!ReadCatalogNumber(fileSize) || !ReadCatalogNumber(packedField) ||
        !DecodeCompactSizes(fileSize, packedField, entry) || !ReadCatalogBytes(crc, 4) ||
        (header.sealed && !ReadCatalogBytes(entry.streamHeader.data(), kStreamHeaderSize))) {
        return false;
    }
    entry.crc = static_cast<uint32_t>(GetLE(crc, 4));
    uint64_t shared = 0;
    uint64_t rest = 0;
    if (!ReadCatalogNumber(shared) || !ReadCatalogNumber(rest) || shared > previousName.size() ||
        rest > kLongestStoredName - shared) {
        return false;
    }
    std::string name(previousName.substr(0, shared));
    name.resize(shared + rest);
    if (!ReadCatalogBytes(reinterpret_cast<uint8_t*>(name.data() + shared), rest)) return false;
    entry.path = std::move(name);
    entry.displayName = StoredDisplayName(entry.path);
    return true;
}

// Where the archive ends in its own offsets; unknown (-1) for a split set until it is joined.
int64_t ArchiveReader::ArchiveEnd() const {
    if (header.flags & FlagSplit) return -1;
    return files::Length(archiveFile) - header.archiveStart;
}

bool ArchiveReader::ReadHeader() {
    uint8_t byte = 0;
    if (files::Read(archiveFile, &byte, 1) != 1) {
        ReportCatalogError("Could not read the archive header");
        return false;
    }
    header.flags = static_cast<int8_t>(byte);
    if (header.Encrypted()) {
        std::string keyText;
        if (!Observer().AskKey(header.displayName, keyText)) {
            reporter.Decline();
            return false;
        }
        header.key = MakeKey(keyText);
    }
    uint8_t skipped[3];
    uint8_t fields[8];
    if (((header.flags & FlagSplit) && files::Read(archiveFile, skipped, 3) != 3) ||
        files::Read(archiveFile, fields, 4) != 4) {
        ReportCatalogError("Could not read the archive header");
        return false;
    }
    cipher.Restart();
    if (header.Encrypted()) {
        ApplyKeyFold(header.key, fields);
        cipher.Crypt(fields, 4);
    }
    // The magic is judged before the rest is read: a short file that is no archive at all is
    // called invalid, not short.
    // Under a wrong key the magic comes out as any other bytes.
    if (std::memcmp(fields, kArchiveMagic, 4) != 0) {
        reporter.ReportCatalogError(header.displayName, "This is an invalid or corrupted archive",
                                    header.Encrypted() ? WrongKeyExplanation() : std::string());
        return false;
    }
    if (files::Read(archiveFile, fields + 4, 4) != 4) {
        ReportCatalogError("Could not read the archive header");
        return false;
    }
    cipher.Crypt(fields + 4, 4);
    header.memberCount = static_cast<int16_t>(GetLE(fields + 4, 2));
    // The writer never counts past 32767: a negative count is damage, not an empty archive.
    if (header.memberCount < 0) {
        ReportCatalogError("This is an invalid or corrupted archive");
        return false;
    }
    header.version = static_cast<int8_t>(fields[6]);
    header.versionNeeded = static_cast<int8_t>(fields[7]);
    if (header.versionNeeded > kHighestVersionRead) {
        ReportCatalogError("The current version of the program\ncannot process this archive");
        return false;
    }
    if (!header.WideCatalog()) return true;
    const uint8_t archiveFlags = (header.flags & FlagSplit) ? skipped[2] : byte;
    return ReadWideHeader(archiveFlags, fields);
}

// The rest of a version-12 header, after the nine bytes every version starts with. Its catalog
// must lie within the file.
bool ArchiveReader::ReadWideHeader(uint8_t archiveFlags, const uint8_t* fields) {
    uint8_t first9[9] = {archiveFlags};
    std::memcpy(first9 + 1, fields, 8);
    uint8_t rest[kWideHeaderSize + kSealingFieldsSize - 9];
    ArchiveHeader probe = header;
    const bool read = !header.Encrypted() && files::Read(archiveFile, rest, 1) == 1;
    probe.sealed = read && rest[0] == static_cast<uint8_t>(Sealing::Sealed);
    const int64_t more = WideHeaderBytes(probe) - 10;
    if (!read || files::Read(archiveFile, rest + 1, more) != more ||
        !DecodeWideHeader(first9, std::span(rest, static_cast<size_t>(more + 1)), header)) {
        ReportCatalogError("This is an invalid or corrupted archive");
        return false;
    }
    const int64_t position = files::Position(archiveFile);
    if (position < 0 || header.catalogSize > catalogEnd - position) {
        ReportCatalogError("This is an invalid or corrupted archive");
        return false;
    }
    catalogEnd = position + header.catalogSize;
    return !header.sealed || OpenSeal();
}

// Asks for the key and checks it before a byte of the catalog is opened, so a wrong key is told
// apart from damage.
bool ArchiveReader::OpenSeal() {
    std::string keyText;
    if (!Observer().AskKey(header.displayName, keyText)) {
        reporter.Decline();
        return false;
    }
    switch (OpenArchiveSeal(header, keyText, header.seal)) {
        case SealOutcome::Opened:
            return true;
        case SealOutcome::WrongKey:
            reporter.ReportCatalogError(header.displayName, "The key is wrong",
                                        "The archive is sealed with another key.");
            return false;
        case SealOutcome::OutOfMemory:
            ReportCatalogError("Not enough memory to derive the archive's key from the key text");
            return false;
        case SealOutcome::LimitsRefused:
            break;
    }
    ReportCatalogError("This is an invalid or corrupted archive");
    return false;
}

// A descriptor with a negative size or name length cannot be a member: it is refused like a
// short one rather than handed to the extraction.
bool ArchiveReader::ReadDescriptor(MemberRecord& entry) {
    uint8_t fields[kDescriptorFixedSize];
    if (!ReadCatalogBytes(fields, kDescriptorFixedSize)) return false;
    entry.fileSize = static_cast<int32_t>(GetLE(fields, 4));
    entry.packedSize = static_cast<int32_t>(GetLE(fields + 4, 4));  // all ones: stored
    entry.dataOffset = static_cast<int64_t>(GetLE(fields + 8, 8));
    entry.crc = static_cast<uint32_t>(GetLE(fields + 16, 4));
    int32_t nameLength = static_cast<int16_t>(GetLE(fields + 20, 2));
    if (entry.fileSize < 0 || nameLength < 0) return false;
    std::string name(static_cast<size_t>(nameLength), '\0');
    if (!ReadCatalogBytes(reinterpret_cast<uint8_t*>(name.data()), name.size())) return false;
    entry.path = std::move(name);
    entry.displayName = StoredDisplayName(entry.path);
    return true;
}

bool ArchiveReader::ReadCatalogBytes(uint8_t* bytes, size_t count) {
    // A sealed catalog's opener reads its own bytes ahead, and no further than its size.
    if (catalogOpener) {
        if (!ReadExactly(*catalogOpener, bytes, static_cast<int64_t>(count))) return false;
    } else if (!ReadPlainCatalog(bytes, count)) {
        return false;
    }
    if (checkingCatalog) catalogCrc.Update(bytes, count);
    return true;
}

// A plain catalog's bytes come through a read-ahead of up to 64 KiB that never passes its end:
// one read for many descriptors, not two for each.
bool ArchiveReader::ReadPlainCatalog(uint8_t* bytes, size_t count) {
    while (count > 0) {
        if (catalogAheadAt == catalogAhead.size()) {
            const int64_t position = files::Position(archiveFile);
            if (position < 0 || position >= catalogEnd) return false;
            catalogAhead.resize(
                static_cast<size_t>(std::min<int64_t>(catalogEnd - position, 65536)));
            catalogAheadAt = 0;
            if (!cipher.Read(archiveFile, catalogAhead.data(), catalogAhead.size())) {
                catalogAhead.clear();
                return false;
            }
        }
        const size_t n = std::min(count, catalogAhead.size() - catalogAheadAt);
        std::memcpy(bytes, catalogAhead.data() + catalogAheadAt, n);
        catalogAheadAt += n;
        bytes += n;
        count -= n;
    }
    return true;
}

void ArchiveReader::ReportCatalogError(const std::string& text) {
    reporter.ReportCatalogError(header.displayName, text);
}

}  // namespace quillpak
