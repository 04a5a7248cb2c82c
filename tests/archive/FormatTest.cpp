// The archive as bytes: the CRC-32, the key derivation, archives the writer must produce byte for
// byte, and where encryption touches (and does not touch) the bytes.
#include "tests/archive/TestSupport.h"

namespace quillpak {

namespace qptest {
namespace {

TEST(Crc32Test, StandardCheckValueAndRunningRegister) {
    const Bytes digits = ToBytes("123456789");
    EXPECT_EQ(CrcOf(digits), 0xCBF43926u);

    // The register runs on across updates: pieces give the same value as the whole.
    Crc32 crc;
    crc.Update(digits.data(), 4);
    uint32_t reg = crc.Update(digits.data() + 4, 5);
    EXPECT_EQ(reg, crc.value);
    EXPECT_EQ(crc.Final(), 0xCBF43926u);

    crc.Reset();
    EXPECT_EQ(crc.Final(), 0u);  // what an empty member stores
}

// Bit by bit, straight from the polynomial: the reference the fast paths must agree with.
uint32_t BitwiseCrc(const uint8_t* bytes, size_t count) {
    uint32_t c = 0xFFFFFFFF;
    for (size_t i = 0; i < count; ++i) {
        c ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

// Every length from 0 to 300 (each tail and fold boundary of a vectorised CRC) and 64 KiB at
// every alignment.
TEST(Crc32Test, KnownAnswersOnEveryPath) {
    const Bytes data = RandomBytes(65536 + 16, 77);
    for (size_t length = 0; length <= 300; ++length) {
        ASSERT_EQ(CrcOf(Bytes(data.begin(), data.begin() + length)),
                  BitwiseCrc(data.data(), length))
            << length;
    }
    for (size_t offset = 0; offset < 16; ++offset) {
        Crc32 crc;
        crc.Update(data.data() + offset, 65536);
        ASSERT_EQ(crc.Final(), BitwiseCrc(data.data() + offset, 65536)) << offset;
    }
    // Pieces of odd lengths run the register on across the paths.
    Crc32 pieces;
    for (size_t at = 0, step = 1; at < 65536; at += step, step = step * 3 % 997 + 1) {
        pieces.Update(data.data() + at, std::min<size_t>(step, 65536 - at));
    }
    EXPECT_EQ(pieces.Final(), BitwiseCrc(data.data(), 65536));
}

TEST(MakeKeyTest, OnlyPrintableCharactersCountAndCaseDoesNot) {
    struct Same {
        const char* a;
        const char* b;
    };
    const Same rows[] = {
        {"abc def", "ABCDEF"},
        {"my-key-x", "MY-KEY-X"},
        {"my-key-x", " my - key -  x "},
        {"ab\tc\x7f\n", "ABC"},  // tab, DEL and newline are not printable
        {"", "   "},             // no usable character: still one fixed key
    };
    for (const Same& row : rows) {
        EXPECT_EQ(MakeKey(row.a), MakeKey(row.b)) << row.a << " / " << row.b;
    }
    EXPECT_NE(MakeKey("ABCDEF"), MakeKey("ABCDEG"));
    EXPECT_NE(MakeKey("AB"), MakeKey("BA"));
}

TEST(MakeKeyTest, EvenBytesXorTheNegatedTableOddBytesXorTheNegatedCharacter) {
    // Text "AB": even j mixes ch with -keyTable[j], odd j mixes keyTable[j] with -ch.
    ArchiveKey key = MakeKey("ab");
    EXPECT_EQ(key[0], 0x41 ^ 0xA8);   // 'A' ^ -0x58
    EXPECT_EQ(key[1], 0xC7 ^ 0xBE);   // 0xC7 ^ -'B'
    EXPECT_EQ(key[2], 0x41 ^ 0x66);   // 'A' ^ -0x9A
    EXPECT_EQ(key[3], 0x73 ^ 0xBE);   // 0x73 ^ -'B'
    EXPECT_EQ(key[42], 0x41 ^ 0x64);  // 'A' ^ -0x9C: the text wraps over the 43 bytes
}

class GoldenArchiveTest : public EngineTest {
protected:
    Bytes Archive(const std::string& name, const Bytes& content) {
        auto entries = MakeSources({{name, content}});
        Compress(root + "/out.qpf", entries);
        EXPECT_TRUE(observer.boxes.empty());
        return ReadFile(root + "/out.qpf");
    }
};

TEST_F(GoldenArchiveTest, FourBytesCodeIntoOneEightBitBlock) {
    const Bytes expected = {
        0x00,                                            // flags
        'Q',  'P',  'K',  'A',                           // magic
        0x01, 0x00,                                      // memberCount
        0x0A, 0x0A,                                      // version, versionNeeded
        0x04, 0x00, 0x00, 0x00,                          // fileSize
        0x03, 0x00, 0x00, 0x00,                          // packedSize
        0x26, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // dataOffset 38
        0x13, 0x86, 0xB9, 0x8B,                          // crc 0x8BB98613
        0x07, 0x00,                                      // nameLength
        '.',  '\\', 'a',  '.',  'b',  'i',  'n',         // storedName
        0x40, 0x00, 0xBC,                                // order 2, k 0, 8-bit, one payload byte
    };
    EXPECT_EQ(Archive("a.bin", {0x00, 0x01, 0x02, 0x03}), expected);
}

TEST_F(GoldenArchiveTest, ThreeLettersEndStoredBecauseCodingWouldTakeFiveBytes) {
    const Bytes expected =
        {
            0x00, 'Q',  'P',  'K',  'A',  0x01, 0x00, 0x0A,
            0x0A, 0x03, 0x00, 0x00, 0x00,                    // fileSize
            0xFF, 0xFF, 0xFF, 0xFF,                          // packedSize: stored
            0x28, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // dataOffset 40
            0xC2, 0x41, 0x24, 0x35,                          // crc 0x352441C2
            0x09, 0x00,                                      // nameLength
            '.',  '\\', 'a',  'b',  'c',  '.',  't',  'x',
            't',  'a',  'b',  'c',  // the member's own bytes
        };
    EXPECT_EQ(Archive("abc.txt", ToBytes("abc")), expected);
}

TEST_F(GoldenArchiveTest, EmptyMemberIsStoredWithNoDataBytes) {
    // The writer codes an empty block first; storing must drop it again.
    const Bytes expected = {
        0x00, 'Q',  'P',  'K',  'A',  0x01, 0x00, 0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00,  // fileSize
        0xFF, 0xFF, 0xFF, 0xFF,                          // packedSize: stored
        0x26, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // dataOffset 38: the file's end
        0x00, 0x00, 0x00, 0x00,                          // crc
        0x07, 0x00, '.',  '\\', 'e',  '.',  'd',  'a',  't',
    };
    EXPECT_EQ(Archive("e.dat", {}), expected);
}

TEST_F(GoldenArchiveTest, NestedRelativeNameIsStoredWithBackslashes) {
    Bytes archive = Archive("drums/kick/x.bin", ToBytes("abc"));
    const std::string name = ".\\drums\\kick\\x.bin";
    ASSERT_EQ(archive.size(), 9u + 22u + name.size() + 3u);
    EXPECT_EQ(GetLE(&archive[9 + kNameLengthField], 2), name.size());
    EXPECT_EQ(std::string(archive.begin() + 31, archive.begin() + 31 + name.size()), name);
}

// Encryption changes every byte after the first by the keystream of its position, and nothing
// else: sizes, offsets and the flags byte stay as in the plain archive.
class EncryptionLayoutTest : public EngineTest {};

TEST_F(EncryptionLayoutTest, EveryByteAfterTheFirstIsXoredWithTheKeyOfItsPosition) {
    const std::string keyText = "Sesame-Open 42";
    const std::vector<SourceFile> sources = {
        {"tone.wav", SineWave16(6000)},       // coded
        {"noise.bin", RandomBytes(2000, 7)},  // stored after coding was tried: rewritten
        {"empty.dat", {}},                    // stored, no data
        {"notes.txt", ToBytes("abc")},
    };
    auto plainEntries = MakeSources(sources, "plain");
    Compress(root + "/plain.qpf", plainEntries);
    options.useEncryption = true;
    options.encryptionKey = keyText;
    auto cryptEntries = MakeSources(sources, "crypt");
    Compress(root + "/crypt.qpf", cryptEntries);
    ASSERT_TRUE(observer.boxes.empty());
    ASSERT_GT(plainEntries[0]->packedSize, 0);
    ASSERT_EQ(plainEntries[1]->packedSize, -1);

    const Bytes plain = ReadFile(root + "/plain.qpf");
    const Bytes crypt = ReadFile(root + "/crypt.qpf");
    ASSERT_EQ(crypt.size(), plain.size());
    for (size_t i = 0; i < sources.size(); ++i) {
        EXPECT_EQ(cryptEntries[i]->dataOffset, plainEntries[i]->dataOffset);
        EXPECT_EQ(cryptEntries[i]->packedSize, plainEntries[i]->packedSize);
        EXPECT_EQ(cryptEntries[i]->crc, plainEntries[i]->crc);
    }
    EXPECT_EQ(plain[0], 0x00);
    EXPECT_EQ(crypt[0], 0x01);  // in clear

    const ArchiveKey key = MakeKey(keyText);
    uint8_t fold[4] = {};
    ApplyKeyFold(key, fold);
    for (size_t p = 1; p < plain.size(); ++p) {
        uint8_t expected = key[(p - 1) % kKeyLength];
        if (p <= 4) expected ^= fold[p - 1];
        ASSERT_EQ(crypt[p] ^ plain[p], expected) << "byte " << p;
    }
}

}  // namespace
}  // namespace qptest

}  // namespace quillpak
