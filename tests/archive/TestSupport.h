// Shared helpers of the archive engine tests: a per-test folder with the jobs' folders inside it,
// file helpers, generated test signals, fake drives, and a builder for archives made byte by
// byte.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/ArchiveReader.h"
#include "archive/ArchiveUpdate.h"
#include "archive/ArchiveWriter.h"
#include "archive/Job.h"
#include "archive/MemberRecord.h"
#include "archive/ProgramOptions.h"
#include "archive/ScriptedObserver.h"
#include "archive/WideCatalog.h"
#include "platform/core/Drives.h"
#include "platform/core/Files.h"
#include "platform/core/ProcessFolders.h"

namespace quillpak {

namespace qptest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// In one read: byte by byte through a stream iterator took seconds for a few MB under the
// sanitizers.
inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    Bytes bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
    fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) fs::create_directories(parent);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ToBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

inline bool Exists(const std::string& path) {
    return fs::exists(fs::symlink_status(path));
}

// A 44-byte header followed by 16-bit little-endian mono samples of a sine: the kind of data the
// codec is made for, so such a member codes well below its size.
inline Bytes SineWave16(size_t samples, double period = 100.0, int amplitude = 12000) {
    Bytes bytes(44, 0);
    const char riff[] = "RIFF....WAVEfmt ";
    std::copy(riff, riff + 16, bytes.begin());
    for (size_t i = 0; i < samples; ++i) {
        auto value =
            static_cast<int16_t>(std::lround(amplitude * std::sin(6.283185307 * i / period)));
        bytes.push_back(static_cast<uint8_t>(value & 0xFF));
        bytes.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
    }
    return bytes;
}

// A plain compact catalog (no stub, not sealed) taken apart by its own reading of the layout, so
// that a test can change a field on purpose and put the archive together again, every check it
// is not aiming at still fitting: sizes in as few bytes as they need, the names coded against the
// one before, the catalog's CRC and size, the header's CRC.
struct CatalogEntry {
    uint64_t fileSize = 0;
    uint64_t packedField = 0;  // 0 stored, 1 data held by its group's first member, packedSize + 1
    uint32_t crc = 0;
    std::string name;
    // Where, in the archive as taken apart: the descriptor, its CRC, the part of its name not
    // shared with the one before, its data.
    size_t at = 0;
    size_t crcAt = 0;
    size_t nameAt = 0;
    size_t dataAt = 0;
    bool Stored() const { return packedField == 0; }
    uint64_t DataBytes() const { return packedField == 0 ? fileSize : packedField - 1; }
};

struct TakenApart {
    std::vector<CatalogEntry> entries;
    Bytes data;  // everything after the catalog
};

inline uint64_t TakeNumber(const Bytes& bytes, size_t& at) {
    const auto next = [&](uint8_t& byte) {
        byte = bytes.at(at++);
        return true;
    };
    uint64_t value = 0;
    EXPECT_TRUE(ReadNumber(next, value));
    return value;
}

// A plain compact archive of these catalog bytes (count and descriptors), their CRC fitting, and
// these data.
inline Bytes CompactArchive(Bytes catalog, const Bytes& data) {
    Crc32 crc;
    crc.Update(catalog.data(), catalog.size());
    const uint32_t catalogCrc = crc.Final();
    for (int i = 0; i < 4; ++i) catalog.push_back(static_cast<uint8_t>(catalogCrc >> (8 * i)));
    ArchiveHeader header;
    header.version = kCompactCatalogVersion;
    header.versionNeeded = kCompactCatalogVersion;
    header.catalogSize = static_cast<int64_t>(catalog.size());
    Bytes archive = EncodeWideHeader(header);
    archive.insert(archive.end(), catalog.begin(), catalog.end());
    archive.insert(archive.end(), data.begin(), data.end());
    return archive;
}

inline TakenApart TakeApart(const Bytes& archive) {
    TakenApart parts;
    const size_t dataStart = kWideHeaderSize + GetLE(&archive.at(10), 8);
    size_t at = kWideHeaderSize;
    const uint64_t count = TakeNumber(archive, at);
    std::string previous = kNameBeforeFirst;
    size_t dataAt = dataStart;
    for (uint64_t i = 0; i < count; ++i) {
        CatalogEntry entry;
        entry.at = at;
        entry.fileSize = TakeNumber(archive, at);
        entry.packedField = TakeNumber(archive, at);
        entry.crcAt = at;
        entry.crc = static_cast<uint32_t>(GetLE(&archive.at(at), 4));
        at += 4;
        const uint64_t shared = TakeNumber(archive, at);
        const uint64_t rest = TakeNumber(archive, at);
        entry.nameAt = at;
        const auto name = archive.begin() + static_cast<std::ptrdiff_t>(at);
        entry.name = previous.substr(0, shared) +
                     std::string(name, name + static_cast<std::ptrdiff_t>(rest));
        at += rest;
        previous = entry.name;
        entry.dataAt = dataAt;
        if (entry.packedField != 1) dataAt += entry.DataBytes();
        parts.entries.push_back(entry);
    }
    parts.data.assign(archive.begin() + static_cast<std::ptrdiff_t>(dataStart), archive.end());
    return parts;
}

inline Bytes PutTogether(const TakenApart& parts) {
    Bytes catalog;
    AppendShortestNumber(catalog, parts.entries.size());
    std::string previous = kNameBeforeFirst;
    for (const CatalogEntry& entry : parts.entries) {
        AppendShortestNumber(catalog, entry.fileSize);
        AppendShortestNumber(catalog, entry.packedField);
        for (int i = 0; i < 4; ++i) catalog.push_back(static_cast<uint8_t>(entry.crc >> (8 * i)));
        size_t shared = 0;
        while (shared < previous.size() && shared < entry.name.size() &&
               previous[shared] == entry.name[shared]) {
            ++shared;
        }
        AppendShortestNumber(catalog, shared);
        AppendShortestNumber(catalog, entry.name.size() - shared);
        catalog.insert(catalog.end(), entry.name.begin() + static_cast<std::ptrdiff_t>(shared),
                       entry.name.end());
        previous = entry.name;
    }
    return CompactArchive(catalog, parts.data);
}

// Makes the catalog's CRC fit bytes changed on purpose, so that the damage reaches what lies
// behind the catalog's own check.
inline void RefreshWideCatalogCrc(Bytes& archive) {
    const size_t end = kWideHeaderSize + GetLE(&archive[10], 8);
    Crc32 crc;
    crc.Update(&archive[kWideHeaderSize], end - 4 - kWideHeaderSize);
    PutLE(&archive[end - 4], crc.Final(), 4);
}

// Seeded noise: incompressible, so such a member ends stored.
inline Bytes RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

inline Bytes Text(size_t count) {
    const std::string line = "The quick brown fox jumps over the lazy dog, 0123456789.\n";
    Bytes bytes;
    while (bytes.size() < count)
        bytes.push_back(static_cast<uint8_t>(line[bytes.size() % line.size()]));
    return bytes;
}

inline uint32_t CrcOf(const Bytes& bytes) {
    Crc32 crc;
    crc.Update(bytes.data(), bytes.size());
    return crc.Final();
}

// Every file below `root` with its contents, keyed by the path relative to `root`: two snapshots
// that compare equal mean nothing was created, changed or removed there.
inline std::map<std::string, Bytes> Snapshot(const std::string& root) {
    std::map<std::string, Bytes> files;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        std::string relative = fs::relative(item.path(), root).string();
        files[relative] = item.is_regular_file() ? ReadFile(item.path().string()) : Bytes{};
    }
    return files;
}

inline std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Every file below `root` named as an output's temporary file (".qp<unique>.tmp").
inline std::vector<std::string> TemporaryOutputs(const std::string& root) {
    std::vector<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::string name = item.path().filename().string();
        if (name.starts_with(".qp") && name.ends_with(".tmp")) found.push_back(item.path());
    }
    return found;
}

inline bool IsExecutable(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IXUSR) != 0;
}

// Declares folders to be drives: removable or not, with a chosen free space (or one that cannot
// be told). Any other path belongs to "/", which is fixed and roomy.
class FakeDrives final : public Drives {
public:
    struct Medium {
        std::string folder;
        bool removable = true;
        bool freeKnown = true;
        int64_t freeBytes = 0;
    };

    void Declare(const Medium& medium) { media.push_back(medium); }
    void ForgetAll() { media.clear(); }

    std::string DriveOf(const std::string& path) override {
        const Medium* best = Find(path, true);
        return best ? best->folder : "/";
    }
    bool IsRemovable(const std::string& drive) override {
        const Medium* medium = Find(drive, false);
        return medium && medium->removable;
    }
    std::vector<std::string> RemovableMedia() override {
        std::vector<std::string> folders;
        for (const Medium& m : media) {
            if (m.removable) folders.push_back(m.folder);
        }
        std::sort(folders.begin(), folders.end());
        return folders;
    }
    bool FreeSpace(const std::string& drive, int64_t& bytes) override {
        const Medium* medium = Find(drive, false);
        if (!medium) {
            bytes = int64_t{1} << 40;
            return true;
        }
        bytes = medium->freeBytes;
        return medium->freeKnown;
    }

private:
    const Medium* Find(const std::string& path, bool below) const {
        const Medium* best = nullptr;
        for (const Medium& m : media) {
            bool inside = path == m.folder || (below && path.starts_with(m.folder + "/"));
            if (inside && (!best || m.folder.size() > best->folder.size())) best = &m;
        }
        return best;
    }

    std::vector<Medium> media;
};

// An unencrypted archive written byte by byte, for inputs the writer never makes: every member
// stored, its CRC right unless the test changes the descriptor afterwards.
struct HandMember {
    std::string storedName;
    Bytes data;
};

inline constexpr int kNameLengthField = 20;  // offset of nameLength within a descriptor

inline Bytes BuildArchive(const std::vector<HandMember>& members) {
    Bytes bytes = {0, 'Q', 'P', 'K', 'A', 0, 0, 10, 10};
    PutLE(&bytes[5], members.size(), 2);
    int64_t offset = kHeaderSize;
    for (const HandMember& m : members) offset += kDescriptorFixedSize + m.storedName.size();
    for (const HandMember& m : members) {
        uint8_t fields[kDescriptorFixedSize];
        PutLE(fields, m.data.size(), 4);
        PutLE(fields + 4, kStoredPackedSize, 4);
        PutLE(fields + 8, static_cast<uint64_t>(offset), 8);
        PutLE(fields + 16, CrcOf(m.data), 4);
        PutLE(fields + kNameLengthField, m.storedName.size(), 2);
        bytes.insert(bytes.end(), fields, fields + kDescriptorFixedSize);
        bytes.insert(bytes.end(), m.storedName.begin(), m.storedName.end());
        offset += static_cast<int64_t>(m.data.size());
    }
    for (const HandMember& m : members) bytes.insert(bytes.end(), m.data.begin(), m.data.end());
    return bytes;
}

struct SourceFile {
    std::string relative;  // with "/" between folders
    Bytes bytes;
};

// The fixture every engine test runs in: the options a program's defaults give, with the
// program, start and temporary folders inside a new temporary folder, a scripted observer, a
// clear cancel token and the file faults off.
// Drops root's privileges for the scope, so that permissions refuse what root would be allowed:
// reading a file without permissions, writing into a read-only folder.
class AsNobody {
public:
    AsNobody() : dropped(::geteuid() == 0) {
        if (!dropped) return;
        EXPECT_EQ(::setegid(65534), 0);
        EXPECT_EQ(::seteuid(65534), 0);
    }
    ~AsNobody() {
        if (!dropped) return;
        EXPECT_EQ(::seteuid(0), 0);
        EXPECT_EQ(::setegid(0), 0);
    }
    AsNobody(const AsNobody&) = delete;
    AsNobody& operator=(const AsNobody&) = delete;

private:
    bool dropped;
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qparchiveXXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        tempFolder = root + "/tmp";
        startFolder = root + "/start";
        programFolder = root + "/program";
        for (const std::string& folder : {tempFolder, startFolder, programFolder}) {
            fs::create_directories(folder);
        }
        ProgramOptions defaults;
        ResetOptions(defaults);
        // Jobs replace files without asking unless a test asks for the question.
        defaults.overwriteFiles = true;
        options = JobOptionsFrom(defaults, {programFolder, startFolder, tempFolder});
        files::FailNthRead(0);
        files::FailNthWrite(0);
    }

    void TearDown() override {
        files::FailNthRead(0);
        files::FailNthWrite(0);
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Forgets what the observer has seen so far and clears the cancel token.
    void StartNextJob() {
        observer.Clear();
        observer.onEvent = nullptr;
        cancel.Reset();
        lastResult = JobResult::Done;
    }

    JobContext Job() { return {options, observer, cancel}; }
    // How the last job run through the fixture ended.
    bool Failed() const { return lastResult == JobResult::Failed; }
    bool Cancelled() const { return lastResult == JobResult::Cancelled; }

    // Writes the files below root/<folder> and makes their entries, in the order given.
    std::vector<std::unique_ptr<MemberRecord>> MakeSources(const std::vector<SourceFile>& sources,
                                                           const std::string& folder = "src") {
        std::string base = root + "/" + folder + "/";
        std::vector<std::unique_ptr<MemberRecord>> entries;
        for (const SourceFile& source : sources) {
            WriteFile(base + source.relative, source.bytes);
            auto entry = std::make_unique<MemberRecord>();
            std::string error;
            EXPECT_TRUE(MakeMemberRecord(base + source.relative, static_cast<int32_t>(base.size()),
                                         *entry, error))
                << error;
            entries.push_back(std::move(entry));
        }
        return entries;
    }

    // Runs a compression job whose catalog follows `entries` in order.
    std::unique_ptr<ArchiveWriter> Compress(
        const std::string& path, const std::vector<std::unique_ptr<MemberRecord>>& entries) {
        auto archive = std::make_unique<ArchiveWriter>(path);
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) archive->AddMember(it->get());
        lastResult = archive->Compress(Job());
        return archive;
    }

    struct Loaded {
        std::unique_ptr<ArchiveReader> archive;
        std::vector<std::unique_ptr<MemberRecord>> entries;
    };

    Loaded Load(const std::string& path, int32_t archiveStart = 0) {
        Loaded loaded;
        loaded.archive = std::make_unique<ArchiveReader>(path);
        loaded.archive->SetArchiveStart(archiveStart);
        loaded.entries = loaded.archive->LoadCatalog(Job());
        lastResult = loaded.archive->LastResult();
        return loaded;
    }

    // Loads `path` and keeps its members as copies, as an update starts.
    Loaded LoadKept(const std::string& path) {
        Loaded loaded = Load(path);
        EXPECT_EQ(UpdateRefusal(loaded.archive->Header()), "");
        KeepAsCopies(loaded.archive->Header(), loaded.entries);
        return loaded;
    }

    // The members an update of `path` writes: its own, kept as copies, and copies of `added`.
    Loaded LoadKeptWith(const std::string& path,
                        const std::vector<std::unique_ptr<MemberRecord>>& added) {
        Loaded kept = LoadKept(path);
        std::vector<std::unique_ptr<MemberRecord>> copies;
        for (const auto& member : added) copies.push_back(std::make_unique<MemberRecord>(*member));
        MergeMembers(kept.entries, std::move(copies));
        return kept;
    }

    // Writes the members of `kept` with `writer`, in the format of the archive they came from.
    void CompressUpdate(ArchiveWriter& writer, const Loaded& kept) {
        writer.KeepFormatOf(kept.archive->Header());
        for (auto it = kept.entries.rbegin(); it != kept.entries.rend(); ++it) {
            writer.AddMember(it->get());
        }
        lastResult = writer.Compress(Job());
    }

    // Extracts the given entries (all of them by default) below `destination`.
    void Extract(ArchiveReader& archive, const std::vector<MemberRecord*>& entries,
                 const std::string& destination) {
        fs::create_directories(destination);
        options.destinationFolder = destination;
        archive.ClearMembers();
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) archive.AddMember(*it);
        lastResult = archive.Extract(Job());
    }
    void Extract(Loaded& loaded, const std::string& destination) {
        Extract(*loaded.archive, Pointers(loaded.entries), destination);
    }

    static std::vector<MemberRecord*> Pointers(
        const std::vector<std::unique_ptr<MemberRecord>>& all) {
        std::vector<MemberRecord*> pointers;
        for (const auto& entry : all) pointers.push_back(entry.get());
        return pointers;
    }

    std::vector<ScriptedObserver::Box> FatalBoxes() { return observer.Reports(); }

    // The one report of a failed job, nothing asked before it, and the job failed.
    void ExpectOneReport(const std::string& text) {
        ASSERT_EQ(observer.boxes.size(), 1u)
            << (observer.boxes.empty() ? "" : observer.boxes[0].text);
        const ScriptedObserver::Box& box = observer.boxes[0];
        EXPECT_EQ(box.text, text);
        EXPECT_EQ(box.caption, "Fatal Error!");
        EXPECT_FALSE(box.isQuestion);
        EXPECT_TRUE(Failed());
    }

    // The events the job reported, by kind only.
    std::vector<ScriptedObserver::Event> EventKinds() const {
        std::vector<ScriptedObserver::Event> kinds;
        for (const auto& r : observer.received) kinds.push_back(r.event);
        return kinds;
    }

    std::vector<std::string> TempFiles() const { return FilesIn(tempFolder); }

    JobOptions options;
    ScriptedObserver observer;
    CancelToken cancel;
    JobResult lastResult = JobResult::Done;
    std::string root;
    std::string tempFolder;
    std::string startFolder;
    std::string programFolder;
};

}  // namespace qptest

}  // namespace quillpak
