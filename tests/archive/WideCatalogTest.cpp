// Extended archives under damage: the catalog's own CRC catches what used to pass as a renamed
// or lost member, and a sealed archive tells a wrong key from damage, refuses any changed, cut or
// moved byte, and shows no member name to anyone without the key.
#include <algorithm>
#include <functional>

#include "archive/SealedArchive.h"
#include "tests/archive/TestSupport.h"

namespace quillpak {
namespace qptest {
namespace {

constexpr int64_t kChunk = kSealChunkBytes + kSealOverheadBytes;
const std::string kInvalid =
    "Error while reading the archive x.qpf.\nThis is an invalid or corrupted archive";

class WideCatalogTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        options.extendedFormat = true;
        path = root + "/arc/x.qpf";
        fs::create_directories(root + "/arc");
    }

    // Two stored members of the same size (so their data can trade places) and a coded one. The
    // stored ones are too large to join a group, which would leave them no data of their own.
    std::vector<SourceFile> Sources() const {
        const auto size = static_cast<size_t>(kGroupedMemberBytes + 3 * kSealChunkBytes + 100);
        return {{"music/one.bin", RandomBytes(size, 1)},
                {"music/two.bin", RandomBytes(size, 2)},
                {"notes.txt", Text(20000)}};
    }

    Bytes Write(const std::string& key) {
        options.useEncryption = !key.empty();
        options.encryptionKey = key;
        auto entries = MakeSources(Sources());
        Compress(path, entries);
        EXPECT_TRUE(observer.boxes.empty()) << observer.boxes[0].text;
        written = std::move(entries);
        StartNextJob();
        return ReadFile(path);
    }

    // Loads and extracts everything; the reports of both jobs. Damage met in the first member
    // leaves nothing behind.
    std::vector<std::string> LoadAndExtract(const Bytes& bytes, const std::string& key) {
        WriteFile(path, bytes);
        StartNextJob();
        if (!key.empty()) observer.KeyNext(key);
        Loaded loaded = Load(path);
        std::vector<std::string> reports;
        for (const auto& box : observer.boxes) reports.push_back(box.text);
        if (loaded.entries.empty()) return reports;
        StartNextJob();
        const std::string destination = root + "/dest";
        fs::remove_all(destination);
        Extract(loaded, destination);
        for (const auto& box : observer.boxes) reports.push_back(box.text);
        if (!reports.empty()) {
            EXPECT_TRUE(Snapshot(destination).empty());
        }
        EXPECT_EQ(TemporaryOutputs(root), std::vector<std::string>{});
        return reports;
    }

    std::string path;
    std::vector<std::unique_ptr<MemberRecord>> written;
};

TEST_F(WideCatalogTest, DamageToAPlainCatalogIsRefusedWhereverItHits) {
    const Bytes good = Write("");
    ASSERT_TRUE(LoadAndExtract(good, "").empty());
    const CatalogEntry first = TakeApart(good).entries.at(0);
    const size_t name = first.nameAt + 3;
    struct Row {
        const char* what;
        std::function<void(Bytes&)> damage;
    };
    const Row rows[] = {
        // Without the catalog's CRC these came back as a renamed member or a lost one, exit 0.
        {"a flipped byte in a member's name", [&](Bytes& b) { b[name] ^= 0x01; }},
        {"a member count lowered", [](Bytes& b) { b[kWideHeaderSize] = 2; }},
        {"a flipped size", [&](Bytes& b) { b[first.at + 1] ^= 0x01; }},
        {"a flipped CRC byte", [&](Bytes& b) { b[first.crcAt] ^= 0x01; }},
        {"the catalog's size changed", [](Bytes& b) { b[10] += 1; }},
        {"the header's CRC", [](Bytes& b) { b[kWideHeaderSize - 1] ^= 0x01; }},
        {"an unknown sealing", [](Bytes& b) { b[9] = 2; }},
        {"cut in the catalog", [](Bytes& b) { b.resize(kWideHeaderSize + 40); }},
        {"cut in the data", [](Bytes& b) { b.pop_back(); }},
        {"a byte after the data", [](Bytes& b) { b.push_back(0); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bytes bytes = good;
        row.damage(bytes);
        EXPECT_EQ(LoadAndExtract(bytes, ""), std::vector<std::string>{kInvalid});
    }
}

// Compact catalogs whose CRC fits but whose numbers or names cannot be a member's are refused
// whole; a number padded as the writer pads its packed fields is taken.
TEST_F(WideCatalogTest, ACompactCatalogOutsideItsBoundsIsRefused) {
    const Bytes five = {'h', 'e', 'l', 'l', 'o'};
    const Bytes crc = {0x86, 0xA6, 0x10, 0x36};  // of "hello"
    const auto catalog = [&](const Bytes& sizes, const Bytes& name) {
        Bytes bytes = {1};
        bytes.insert(bytes.end(), sizes.begin(), sizes.end());
        bytes.insert(bytes.end(), crc.begin(), crc.end());
        bytes.insert(bytes.end(), name.begin(), name.end());
        return bytes;
    };
    const Bytes stored5 = {5, 0};
    const Bytes ownName = {2, 1, 'a'};       // ".\a": the two bytes before the first name, and "a"
    Bytes longName = {2, 0xFE, 0xFF, 0x03};  // 2 + 65,534 bytes: one past the longest name
    longName.resize(longName.size() + 65534, 'a');
    struct Row {
        const char* what;
        Bytes catalog;
        bool taken;
    };
    const Row rows[] = {
        {"the member as written", catalog(stored5, ownName), true},
        {"its size padded to three bytes", catalog({0x85, 0x80, 0x00, 0}, ownName), true},
        {"a name sharing more than the one before has", catalog(stored5, {3, 1, 'a'}), false},
        {"a name one byte too long", catalog(stored5, longName), false},
        {"a size of eleven bytes",
         catalog({0x85, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0}, ownName),
         false},
        {"a size past 64 bits",
         catalog({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0}, ownName), false},
        {"a packed field past any size",
         catalog({5, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, ownName), false},
        {"a count past any archive", {0x80, 0x80, 0x80, 0x80, 0x08}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::vector<std::string> reports =
            LoadAndExtract(CompactArchive(row.catalog, five), "");
        if (row.taken) {
            EXPECT_TRUE(reports.empty()) << reports[0];
            EXPECT_EQ(ReadFile(root + "/dest/a"), five);
        } else {
            EXPECT_EQ(reports, std::vector<std::string>{kInvalid});
        }
    }
}

// Names that share long beginnings, one longer than a one-byte number holds and one in UTF-8,
// an empty member and one whose size takes four bytes: each comes back under its own name, with
// a key and without, from a catalog smaller than the names alone.
TEST_F(WideCatalogTest, ACompactCatalogGivesBackEveryNameAndSize) {
    const std::string deep = "deep/" + std::string(130, 'd') + "/";
    const std::vector<SourceFile> sources = {
        {deep + "a.txt", Text(3000)},
        {deep + "ab.txt", Text(200)},
        {deep + "b/" + std::string(140, 'n') + ".txt", Text(10)},
        {"music/caf\xc3\xa9 \xe2\x99\xaa.bin", RandomBytes(2'200'000, 7)},
        {"music/empty", {}},
        {"notes.txt", Text(5000)},
    };
    for (const std::string key : {"", "catalog key"}) {
        SCOPED_TRACE(key.empty() ? "plain" : "sealed");
        options.useEncryption = !key.empty();
        options.encryptionKey = key;
        fs::remove_all(root + "/src");
        auto entries = MakeSources(sources);
        Compress(path, entries);
        ASSERT_TRUE(observer.boxes.empty()) << observer.boxes[0].text;
        const Bytes archive = ReadFile(path);
        size_t names = 0;
        for (const SourceFile& s : sources) names += 2 + s.relative.size();
        const auto catalog = static_cast<size_t>(GetLE(&archive[10], 8));
        // Smaller than the names alone (and the stream headers and seal when sealed).
        const size_t sealing = key.empty() ? 0 : sources.size() * kStreamHeaderSize + 17;
        EXPECT_LT(catalog, kWideCatalogFrame + names + sealing);
        EXPECT_EQ(LoadAndExtract(archive, key), std::vector<std::string>{});
        for (const SourceFile& s : sources) {
            EXPECT_EQ(ReadFile(root + "/dest/" + s.relative), s.bytes) << s.relative;
        }
        StartNextJob();
    }
}

TEST_F(WideCatalogTest, ASealedArchiveShowsNoNameAndRefusesEveryChangeBeforeAnythingStays) {
    const std::string key = "Sealed key, as typed";
    const Bytes good = Write(key);
    ASSERT_TRUE(LoadAndExtract(good, key).empty());
    for (const SourceFile& s : Sources()) {
        const std::string leaf = fs::path(s.relative).filename().string();
        EXPECT_EQ(std::search(good.begin(), good.end(), leaf.begin(), leaf.end()), good.end())
            << leaf;
    }
    const int64_t one = written[0]->dataOffset;
    const int64_t two = written[1]->dataOffset;
    const int64_t three = written[2]->dataOffset;
    const auto catalogAt = static_cast<size_t>(WideHeaderBytes(true));
    const std::string damaged =
        "Error while reading the archive x.qpf.\nThis is an invalid or corrupted archive";
    struct Row {
        const char* what;
        std::string key;
        std::function<void(Bytes&)> damage;
        std::string report;
    };
    const Row rows[] = {
        {"a wrong key", "sealed key, as typed", nullptr,
         "Error while reading the archive x.qpf.\nThe key is wrong"},
        {"the key's derivation changed", key, [](Bytes& b) { b[18 + 3] ^= 1; }, damaged},
        {"a flipped catalog byte", key, [&](Bytes& b) { b[catalogAt + 9] ^= 1; }, damaged},
        {"a flipped byte in a member", key, [&](Bytes& b) { b[one + 40] ^= 1; }, damaged},
        {"a member's chunks reordered", key,
         [&](Bytes& b) {
             std::swap_ranges(b.begin() + one, b.begin() + one + kChunk, b.begin() + one + kChunk);
         },
         damaged},
        {"two members' data traded", key,
         [&](Bytes& b) { std::swap_ranges(b.begin() + one, b.begin() + two, b.begin() + two); },
         damaged},
        {"a member's last chunk dropped, the archive cut", key,
         [&](Bytes& b) { b.resize(b.size() - (b.size() - three) / 2); }, damaged},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bytes bytes = good;
        if (row.damage) row.damage(bytes);
        EXPECT_EQ(LoadAndExtract(bytes, row.key), std::vector<std::string>{row.report});
    }
}

}  // namespace
}  // namespace qptest
}  // namespace quillpak
