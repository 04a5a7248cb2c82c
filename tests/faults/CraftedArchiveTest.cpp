// Archives written byte by byte with values the writer never produces: the most members and the
// longest name the 16-bit fields allow, sizes and offsets that are negative, huge or point past
// the end. Each must end in a clear report (or, where the values are legal, a clean extraction),
// with nothing written outside the destination and nothing partial left inside it.
#include <climits>
#include <cstdio>

#include "archive/StoredNames.h"
#include "tests/archive/TestSupport.h"

namespace quillpak {

namespace qptest {
namespace {

// An archive as raw fields, little-endian, nothing checked.
class Crafted {
public:
    // flags (1 byte, plain), magic "QPKA" (4), memberCount (2, read as signed), version (1),
    // versionNeeded (1).
    Crafted& Header(uint16_t memberCount) {
        Put(0, 1);
        for (char c : std::string_view("QPKA")) {
            Put(static_cast<uint8_t>(c), 1);
        }
        Put(memberCount, 2);
        Put(10, 1);
        Put(10, 1);
        return *this;
    }

    // fileSize (4, signed), packedSize (4, signed; <= 0 means stored), dataOffset (8, signed, from
    // the archive start), crc (4), nameLength (2, signed), then the name's bytes.
    Crafted& Descriptor(int32_t fileSize, int32_t packedSize, int64_t dataOffset, uint32_t crc,
                        std::string_view name) {
        Put(static_cast<uint32_t>(fileSize), 4);
        Put(static_cast<uint32_t>(packedSize), 4);
        Put(static_cast<uint64_t>(dataOffset), 8);
        Put(crc, 4);
        Put(name.size(), 2);
        bytes.insert(bytes.end(), name.begin(), name.end());
        return *this;
    }

    Crafted& Data(const Bytes& data) {
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }

    int64_t Size() const { return static_cast<int64_t>(bytes.size()); }

    Bytes bytes;

private:
    void Put(uint64_t value, int count) {
        for (int i = 0; i < count; ++i) {
            bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
    }
};

constexpr int32_t kStored = -1;  // packedSize 0xFFFFFFFF
constexpr int64_t kOneMemberCatalog = kHeaderSize + kDescriptorFixedSize + 7;  // name .\a.bin

// A coded block record that restores 1536 zero bytes from two: header 0x80 (no residuals,
// order 0), format 0x00 (8-bit samples, no raw byte), no payload.
const Bytes kZeroBlock = {0x80, 0x00};

class CraftedArchiveTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        destination = root + "/jail/dest";
        fs::create_directories(destination);
        archive = root + "/crafted.qpf";
    }

    // Loads and extracts every member; the catalog must load.
    Loaded LoadAndExtract(const Bytes& bytes, int32_t archiveStart = 0) {
        WriteFile(archive, bytes);
        Loaded loaded = Load(archive, archiveStart);
        EXPECT_TRUE(observer.boxes.empty()) << observer.boxes[0].text;
        StartNextJob();
        if (!loaded.entries.empty()) {
            Extract(loaded, destination);
        }
        return loaded;
    }

    // No regular file anywhere below the destination.
    void ExpectNoFileExtracted() {
        for (const auto& item : fs::recursive_directory_iterator(destination)) {
            EXPECT_TRUE(item.is_directory()) << item.path();
        }
    }

    std::string destination;
    std::string archive;
};

TEST_F(CraftedArchiveTest, TheMostMembersTheCountAllowsAllComeOut) {
    constexpr int kMembers = 32767;
    Crafted crafted;
    crafted.Header(kMembers);
    const int64_t catalogEnd = kHeaderSize + kMembers * (kDescriptorFixedSize + 8);
    std::vector<std::string> names;
    for (int i = 0; i < kMembers; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, ".\\m%05d", i);
        names.push_back(name);
        // One stored byte each, equal to the low byte of the member's number.
        const Bytes data = {static_cast<uint8_t>(i)};
        crafted.Descriptor(1, kStored, catalogEnd + i, CrcOf(data), name);
    }
    ASSERT_EQ(crafted.Size(), catalogEnd);
    for (int i = 0; i < kMembers; ++i) {
        crafted.Data({static_cast<uint8_t>(i)});
    }

    Loaded loaded = LoadAndExtract(crafted.bytes);
    ASSERT_EQ(loaded.entries.size(), static_cast<size_t>(kMembers));
    EXPECT_TRUE(observer.boxes.empty()) << observer.boxes[0].text;
    EXPECT_EQ(FilesIn(destination).size(), static_cast<size_t>(kMembers));
    EXPECT_EQ(ReadFile(destination + "/m32766"), Bytes{0xFE});
}

TEST_F(CraftedArchiveTest, ACountPastTheSignedRangeOrBeyondTheCatalogGivesNoEntries) {
    // 0x8000 reads as -32768: no writer makes that count, so it is damage, not an empty archive.
    Crafted negative;
    negative.Header(0x8000).Descriptor(1, kStored, kOneMemberCatalog, CrcOf({1}), ".\\a.bin");
    WriteFile(archive, negative.Data({1}).bytes);
    EXPECT_TRUE(Load(archive).entries.empty());
    ExpectOneReport(
        "Error while reading the archive crafted.qpf.\nThis is an invalid or corrupted "
        "archive");

    // 32767 members announced, one descriptor there: refused whole, not loaded in part.
    StartNextJob();
    Crafted shortCatalog;
    shortCatalog.Header(32767).Descriptor(1, kStored, kOneMemberCatalog, CrcOf({1}), ".\\a.bin");
    WriteFile(archive, shortCatalog.Data({1}).bytes);
    EXPECT_TRUE(Load(archive).entries.empty());
    ExpectOneReport(
        "Error while reading the archive crafted.qpf.\nError while reading catalog.\nCould not "
        "read a file descriptor");
}

// Names no file system here can hold are refused by extraction and by a test alike, before
// anything is made.
TEST_F(CraftedArchiveTest, TheLongestNamesAreRefusedWithoutLeftovers) {
    struct Row {
        const char* what;
        std::string name;  // 32767 bytes, the largest nameLength
        std::string misfit;
    };
    std::string nested = ".\\";
    while (nested.size() + 2 <= 32767) {
        nested += "a\\";
    }
    nested += std::string(32767 - nested.size(), 'b');
    const Row rows[] = {
        {"one part of 32765 bytes", ".\\" + std::string(32765, 'a'),
         "has a part longer than 255 bytes"},
        {"16382 nested folders", nested, "is longer than the 4095 bytes a path may have"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(row.name.size(), 32767u);
        StartNextJob();
        fs::remove_all(destination);
        fs::create_directories(destination);
        const auto before = Snapshot(root + "/jail");
        const Bytes data = ToBytes("x");
        Crafted crafted;
        crafted.Header(1).Descriptor(1, kStored, kHeaderSize + kDescriptorFixedSize + 32767,
                                     CrcOf(data), row.name);
        const std::string report =
            "Error while reading the archive crafted.qpf.\nThe member name " +
            StoredDisplayName(row.name) + " " + row.misfit;
        Loaded loaded = LoadAndExtract(crafted.Data(data).bytes);
        ASSERT_EQ(loaded.entries.size(), 1u);
        ExpectOneReport(report);
        ExpectNoFileExtracted();
        EXPECT_EQ(loaded.entries[0]->path, row.name);
        EXPECT_EQ(Snapshot(root + "/jail"), before);

        StartNextJob();
        options.verifyOnly = true;
        Extract(loaded, destination);
        options.verifyOnly = false;
        ExpectOneReport(report);
    }
}

// Sizes and offsets no writer makes. Those that break the layout (data that does not run from
// the catalog to the archive's end) are refused with the catalog; the rest load, and the
// extraction meets them.
TEST_F(CraftedArchiveTest, ImpossibleSizesAndOffsetsEndInAReportAndNoOutput) {
    const std::string read = "Error while reading the archive crafted.qpf.\n";
    const std::string invalid = read + "This is an invalid or corrupted archive";
    struct Row {
        const char* what;
        int32_t fileSize;
        int32_t packedSize;
        int64_t dataOffset;  // from the archive start
        Bytes data;
        std::string text;
        int32_t stub = 0;  // bytes before the archive, as in a self-extracting program
    };
    const int64_t end = kOneMemberCatalog;  // where the data starts
    const Row rows[] = {
        {"stored fileSize 2^31-1 with 4 bytes", INT32_MAX, kStored, end, ToBytes("abcd"), invalid},
        {"coded fileSize 2^31-1 with one block", INT32_MAX, 2, end, kZeroBlock,
         read + "Unexpected end of file"},
        {"packedSize 2^31-1 with one block", 1536, INT32_MAX, end, kZeroBlock, invalid},
        {"packedSize shorter than a block record",
         1536,
         1,
         end,
         {0x80},
         read + "Unexpected end of file"},
        {"packedSize past the member's last block",
         1536,
         4,
         end,
         {0x80, 0x00, 0x80, 0x00},
         read + "Unexpected end of file"},
        {"stored dataOffset past the end", 4, kStored, end + 1000, ToBytes("abcd"), invalid},
        {"coded dataOffset past the end", 1536, 2, end + 1000, kZeroBlock, invalid},
        {"dataOffset 2^62", 4, kStored, int64_t{1} << 62, ToBytes("abcd"), invalid},
        {"dataOffset -1", 4, kStored, -1, ToBytes("abcd"), invalid},
        {"dataOffset INT64_MIN", 4, kStored, INT64_MIN, ToBytes("abcd"), invalid},
        {"dataOffset INT64_MAX after a stub", 4, kStored, INT64_MAX, ToBytes("abcd"), invalid, 100},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        StartNextJob();
        Crafted crafted;
        crafted.Data(Bytes(static_cast<size_t>(row.stub), 'S'));
        const uint32_t crc = CrcOf(row.data);
        crafted.Header(1).Descriptor(row.fileSize, row.packedSize, row.dataOffset, crc, ".\\a.bin");
        crafted.Data(row.data);
        const auto before = Snapshot(root + "/jail");
        if (row.text == invalid) {
            WriteFile(archive, crafted.bytes);
            Loaded refused = Load(archive, row.stub);
            EXPECT_TRUE(refused.entries.empty());
            ExpectOneReport(row.text);
            continue;
        }
        Loaded loaded = LoadAndExtract(crafted.bytes, row.stub);
        ASSERT_EQ(loaded.entries.size(), 1u);
        ExpectOneReport(row.text);
        EXPECT_EQ(Snapshot(root + "/jail"), before);
        EXPECT_EQ(loaded.entries[0]->path, ".\\a.bin");
        EXPECT_TRUE(TempFiles().empty());
    }
}

TEST_F(CraftedArchiveTest, ANegativePackedSizeIsAStoredMember) {
    const Bytes data = ToBytes("stored bytes");
    Crafted crafted;
    crafted.Header(1).Descriptor(static_cast<int32_t>(data.size()), -12345, kOneMemberCatalog,
                                 CrcOf(data), ".\\a.bin");
    LoadAndExtract(crafted.Data(data).bytes);
    EXPECT_TRUE(observer.boxes.empty());
    EXPECT_EQ(ReadFile(destination + "/a.bin"), data);
}

}  // namespace
}  // namespace qptest

}  // namespace quillpak
