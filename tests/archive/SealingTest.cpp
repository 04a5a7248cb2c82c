// The sealing layer on its own: key derivation and the reader's bounds on it, subkeys and the key
// check, sealed streams round-tripped at the chunk seams, and a table of damaged streams that
// must each be refused without a byte past the fault.
#include "archive/Sealing.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace quillpak {
namespace {

using Bytes = std::vector<uint8_t>;
// Each chunk carries 17 bytes of overhead: the size table below has 0 plain bytes sealing to 17
// and 1 to 18. A full chunk therefore takes kFullChunk bytes in the stream.
constexpr int64_t kChunk = kSealChunkBytes;
constexpr int64_t kFullChunk = kSealChunkBytes + kSealOverheadBytes;

// Every byte of the key equals `fill`, so keys made with different fills always differ.
SealKey FilledKey(uint8_t fill) {
    std::array<uint8_t, kSealKeyBytes> bytes;
    bytes.fill(fill);
    return SealKey(bytes);
}

// Deterministic for a given seed. Each byte is the low byte of one 32-bit Mersenne Twister draw,
// so the same (count, seed) always gives the same bytes.
Bytes RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

Bytes ToBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// libsodium's smallest limits, so that the tests derive in microseconds.
KeyDerivation SmallDerivation(uint8_t saltFill = 1) {
    // `saltFill` fills the whole salt. Passing another fill is how a test gets a different salt
    // with the same limits.
    KeyDerivation derivation;
    derivation.salt.fill(saltFill);
    derivation.opsLimit = kMinOpsLimit;
    derivation.memoryKiB = kMinMemoryKiB;
    return derivation;
}

// Copies the master key out so two derivations can be compared with ==. A failed derivation is
// flagged by the EXPECT, but its bytes are still returned.
Bytes Derived(std::string_view keyText, const KeyDerivation& derivation) {
    SealKey master;
    EXPECT_EQ(DeriveMasterKey(keyText, derivation, master), KeyDerivationStatus::Ok);
    return Bytes(master.Data(), master.Data() + kSealKeyBytes);
}

Bytes KeyBytes(const SealKey& key) {
    return Bytes(key.Data(), key.Data() + kSealKeyBytes);
}

// The stream header is kept apart from the chunks because the opener needs both.
struct Sealed {
    StreamHeader header{};
    Bytes bytes;
};

// Feeds `plain` in writes of `piece` bytes, the last one taking what remains. `piece` must be
// nonzero or the loop never advances. An empty `plain` makes no Write at all and leaves the whole
// stream to Finish.
Sealed SealInPieces(const SealKey& key, const Bytes& plain, size_t piece,
                    const Bytes& additionalData = {}) {
    VectorSink sink;
    SealingSink sealer(sink, key, additionalData);
    for (size_t at = 0; at < plain.size(); at += piece) {
        EXPECT_TRUE(sealer.Write(plain.data() + at,
                                 static_cast<int64_t>(std::min(piece, plain.size() - at))));
    }
    // Finish must come before the bytes are taken, because the sealer holds back the last chunk
    // until then.
    EXPECT_EQ(sealer.Finish(), CoderStatus::Ok);
    return {sealer.Header(), std::move(sink.bytes)};
}

struct Opened {
    CoderStatus status = CoderStatus::Ok;
    // On a failure this holds every byte Read released before it returned a negative count.
    Bytes plain;  // what Read gave before it ended or failed
};

// `sealedSize` is passed apart from `sealed`, so a test can declare a size that disagrees with the
// bytes actually present.
Opened OpenInPieces(const SealKey& key, const StreamHeader& header, const Bytes& sealed,
                    int64_t sealedSize, size_t piece, const Bytes& additionalData = {}) {
    SpanSource source(sealed);
    OpeningSource opener(source, sealedSize, key, header, additionalData);
    Opened opened;
    Bytes buffer(piece);
    int64_t n;
    // Read returns 0 at the end and a negative count on failure, and either one stops the loop.
    while ((n = opener.Read(buffer.data(), static_cast<int64_t>(piece))) > 0) {
        opened.plain.insert(opened.plain.end(), buffer.begin(), buffer.begin() + n);
    }
    opened.status = opener.Finish();
    // Finish reports Ok exactly when the last Read returned 0 and not a failure.
    EXPECT_EQ(opened.status == CoderStatus::Ok, n == 0);
    return opened;
}

// The same text and derivation always give the same key, while any change to the text gives
// another key.
TEST(SealingKeyDerivation, UsesTheKeyTextAsTyped) {
    const KeyDerivation derivation = SmallDerivation();
    EXPECT_EQ(Derived("key", derivation), Derived("key", derivation));
    // Each pair differs in a way a folding or filtering step would hide.
    const std::pair<std::string_view, std::string_view> distinct[] = {
        {"key", "Key"},
        {"key", "key "},
        {"key", " key"},
        {"\xC3\xA9t\xC3\xA9", "e\xCC\x81te\xCC\x81"},  // one text, composed and decomposed
        {"", std::string_view("\0", 1)},
        {"a", std::string_view("a\0", 2)},
        {"tab\t", "tab "},
    };
    // If the text were case-folded, trimmed, Unicode-normalised or cut at a NUL, some pair here
    // would derive alike.
    for (const auto& [one, other] : distinct) {
        EXPECT_NE(Derived(one, derivation), Derived(other, derivation))
            << "\"" << one << "\" and \"" << other << "\"";
    }
}

// Each of salt, passes and memory must take part in the key. Changing any one alone gives a
// different key.
TEST(SealingKeyDerivation, DependsOnSaltAndLimits) {
    const KeyDerivation base = SmallDerivation();
    KeyDerivation otherSalt = SmallDerivation(2);
    KeyDerivation morePasses = base;
    morePasses.opsLimit += 1;
    KeyDerivation moreMemory = base;
    moreMemory.memoryKiB *= 2;
    const Bytes key = Derived("key", base);
    for (const KeyDerivation& other : {otherSalt, morePasses, moreMemory}) {
        EXPECT_NE(key, Derived("key", other));
    }
}

// Two calls in a row must draw different salts. Their limits must be the writer's, and those must
// pass the reader's own check.
TEST(SealingKeyDerivation, NewDerivationsHaveFreshSaltsAndTheWritersLimits) {
    const KeyDerivation one = NewKeyDerivation();
    const KeyDerivation other = NewKeyDerivation();
    EXPECT_NE(one.salt, other.salt);
    EXPECT_EQ(one.opsLimit, kWriterOpsLimit);
    EXPECT_EQ(one.memoryKiB, kWriterMemoryKiB);
    EXPECT_TRUE(KeyDerivationAcceptable(one));
}

// Both limits have inclusive bounds. Each bound is accepted, one past it is refused, and so are 0
// and UINT32_MAX.
TEST(SealingKeyDerivation, ReaderRefusesCraftedLimits) {
    struct Case {
        uint32_t opsLimit;
        uint32_t memoryKiB;
        bool acceptable;
    };
    const Case cases[] = {
        {kMinOpsLimit, kMinMemoryKiB, true},      {kWriterOpsLimit, kWriterMemoryKiB, true},
        {kMaxOpsLimit, kMaxMemoryKiB, true},      {kMaxOpsLimit + 1, kMinMemoryKiB, false},
        {UINT32_MAX, kMinMemoryKiB, false},       {0, kMinMemoryKiB, false},
        {kMinOpsLimit, kMaxMemoryKiB + 1, false}, {kMinOpsLimit, UINT32_MAX, false},
        {kMinOpsLimit, kMinMemoryKiB - 1, false}, {kMinOpsLimit, 0, false},
    };
    for (const Case& c : cases) {
        KeyDerivation derivation = SmallDerivation();
        derivation.opsLimit = c.opsLimit;
        derivation.memoryKiB = c.memoryKiB;
        EXPECT_EQ(KeyDerivationAcceptable(derivation), c.acceptable)
            << c.opsLimit << " passes over " << c.memoryKiB << " KiB";
        // Refused limits must be caught before any work, with LimitsRefused rather than an attempt
        // to take the memory.
        if (!c.acceptable) {
            SealKey master;
            EXPECT_EQ(DeriveMasterKey("key", derivation, master),
                      KeyDerivationStatus::LimitsRefused);
        }
    }
}

// The virtual memory this process has mapped, in bytes.
rlim_t MappedBytes() {
    // On Linux the first field of /proc/self/statm is the total mapped size in pages. If the read
    // fails, `pages` stays 0.
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    return pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// Derives with the most memory a reader allows, its address space capped a little above what
// the process already maps; exits 0 when the failure is reported.
[[noreturn]] void DeriveWithTooLittleMemory() {
    // This leaves 256 MiB of headroom. The test expects OutOfMemory, so it relies on the reader's
    // maximum memory needing more than that.
    const rlim_t cap = MappedBytes() + (rlim_t{256} << 20);
    const rlimit limit{cap, cap};
    // RLIMIT_AS caps the whole address space, and setting soft and hard alike means it cannot be
    // raised again. This runs only in the death test's child, so the rest of the tests keep their
    // memory.
    setrlimit(RLIMIT_AS, &limit);
    KeyDerivation derivation = SmallDerivation();
    derivation.memoryKiB = kMaxMemoryKiB;
    SealKey master;
    const KeyDerivationStatus status = DeriveMasterKey("key", derivation, master);
    // _Exit ends the child at once, without destructors or atexit handlers. Its code is 0 only for
    // OutOfMemory; any other status, including Ok, gives 1.
    std::_Exit(status == KeyDerivationStatus::OutOfMemory ? 0 : 1);
}

// A reader that cannot have the memory a header asks for says so and goes on.
TEST(SealingKeyDerivationDeathTest, MemoryThatCannotBeHadIsReported) {
    // gtest's "threadsafe" style re-runs the test binary to execute only this death test in the
    // child. The address-space cap then never touches the parent process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(DeriveWithTooLittleMemory(), testing::ExitedWithCode(0), "");
}

// Subkeys are deterministic and differ by purpose, both from each other and from the master. They
// also change when the master changes.
TEST(SealingKeys, SubkeysDifferByPurposeAndFollowTheMaster) {
    const SealKey master = FilledKey(1);
    const Bytes catalog = KeyBytes(DeriveSubkey(master, SubkeyPurpose::Catalog));
    const Bytes members = KeyBytes(DeriveSubkey(master, SubkeyPurpose::MemberData));
    const Bytes check = KeyBytes(DeriveSubkey(master, SubkeyPurpose::KeyCheck));
    EXPECT_EQ(catalog, KeyBytes(DeriveSubkey(master, SubkeyPurpose::Catalog)));
    EXPECT_NE(catalog, members);
    EXPECT_NE(catalog, check);
    EXPECT_NE(members, check);
    EXPECT_NE(catalog, KeyBytes(master));
    EXPECT_NE(catalog, KeyBytes(DeriveSubkey(FilledKey(2), SubkeyPurpose::Catalog)));
}

// A moved-from key must be all zero bytes, so no copy of the secret is left behind in the source
// object.
TEST(SealingKeys, MovingAKeyWipesTheOriginal) {
    SealKey key = FilledKey(9);
    const SealKey moved = std::move(key);
    // The moved-from object is read on purpose here, which is why the lint warning is silenced.
    EXPECT_EQ(KeyBytes(key), Bytes(kSealKeyBytes, 0));  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(KeyBytes(moved), Bytes(kSealKeyBytes, 9));
}

// What a writer stores and a reader checks, in the order the archive holds them: the header's
// plain bytes with their key check, and the catalog sealed with the header bound to it.
struct SealedArchive {
    // These are the plain header bytes; the key check and the catalog's additional data are both
    // bound to them.
    Bytes headerBytes;
    KeyCheckValue check{};
    Sealed catalog;
};

// Derives the master key, computes the key check over the header bytes, then seals the catalog
// under the Catalog subkey with those same header bytes as additional data. Changing the header
// therefore fails the key check and the catalog opening alike.
SealedArchive WriteArchive(std::string_view keyText, const Bytes& catalog) {
    SealedArchive archive;
    archive.headerBytes = ToBytes("version 12, salt, limits");
    SealKey master;
    EXPECT_EQ(DeriveMasterKey(keyText, SmallDerivation(), master), KeyDerivationStatus::Ok);
    archive.check = KeyCheck(master, archive.headerBytes);
    const SealedBytes sealed =
        SealBytes(DeriveSubkey(master, SubkeyPurpose::Catalog), catalog, archive.headerBytes);
    archive.catalog = {sealed.header, sealed.bytes};
    return archive;
}

enum class Verdict { Opened, WrongKey, Damaged };

// The key check runs first, so a wrong key is reported as WrongKey before any opening is tried.
// Only a key that passes the check can lead to Damaged.
Verdict ReadArchive(std::string_view keyText, const SealedArchive& archive) {
    SealKey master;
    EXPECT_EQ(DeriveMasterKey(keyText, SmallDerivation(), master), KeyDerivationStatus::Ok);
    if (!KeyCheckMatches(master, archive.headerBytes, archive.check)) {
        return Verdict::WrongKey;
    }
    Bytes catalog;
    return OpenBytes(DeriveSubkey(master, SubkeyPurpose::Catalog), archive.catalog.header,
                     archive.catalog.bytes, catalog, archive.headerBytes) == CoderStatus::Ok
               ? Verdict::Opened
               : Verdict::Damaged;
}

// Case and a trailing space both count as a wrong key, consistent with the derivation taking the
// text as typed.
TEST(SealingKeyCheck, TellsAWrongKeyFromDamage) {
    const Bytes catalog = RandomBytes(3000, 4);
    const SealedArchive archive = WriteArchive("Key text", catalog);
    EXPECT_EQ(ReadArchive("Key text", archive), Verdict::Opened);
    EXPECT_EQ(ReadArchive("key text", archive), Verdict::WrongKey);
    EXPECT_EQ(ReadArchive("Key text ", archive), Verdict::WrongKey);

    SealedArchive damaged = archive;
    damaged.catalog.bytes[100] ^= 1;
    EXPECT_EQ(ReadArchive("Key text", damaged), Verdict::Damaged);
    damaged = archive;
    // Damage to the catalog's stream header passes the key check, which covers only the archive
    // header bytes, and so reads as Damaged.
    damaged.catalog.header[0] ^= 1;
    EXPECT_EQ(ReadArchive("Key text", damaged), Verdict::Damaged);
    damaged = archive;
    // A damaged check value cannot be told apart from a wrong key, so it reads as WrongKey.
    damaged.check[5] ^= 1;
    EXPECT_EQ(ReadArchive("Key text", damaged), Verdict::WrongKey);
}

// Flipping the top bit of any one header byte must fail the check. So must one appended zero byte
// and a different key.
TEST(SealingKeyCheck, CoversTheWholeHeader) {
    const SealKey master = FilledKey(3);
    const Bytes header = ToBytes("header bytes");
    const KeyCheckValue check = KeyCheck(master, header);
    EXPECT_TRUE(KeyCheckMatches(master, header, check));
    for (size_t i = 0; i < header.size(); ++i) {
        Bytes changed = header;
        changed[i] ^= 0x80;
        EXPECT_FALSE(KeyCheckMatches(master, changed, check)) << "byte " << i;
    }
    Bytes longer = header;
    longer.push_back(0);
    EXPECT_FALSE(KeyCheckMatches(master, longer, check));
    EXPECT_FALSE(KeyCheckMatches(FilledKey(4), header, check));
}

// Each row is checked both ways. For example, kChunk + 1 plain bytes seal to one full chunk plus a
// 1-byte last chunk of 18 bytes. The last row holds only if 5 GiB splits into 5<<14 full chunks of
// 17 extra bytes each.
TEST(SealingSizes, SealedAndPlainSizesAreInverse) {
    const std::pair<int64_t, int64_t> sizes[] = {
        {0, 17},
        {1, 18},
        {kChunk - 1, kChunk + 16},
        {kChunk, kFullChunk},
        {kChunk + 1, kFullChunk + 18},
        {3 * kChunk, 3 * kFullChunk},
        {int64_t{5} << 30, (int64_t{5} << 30) + (int64_t{5} << 14) * 17},
    };
    for (const auto& [plain, sealed] : sizes) {
        EXPECT_EQ(SealedSize(plain), sealed) << plain;
        EXPECT_EQ(PlainSize(sealed), plain) << sealed;
    }
    // No stream has these sizes: too short for a chunk, a last chunk shorter than its
    // authenticator, an empty last chunk after others.
    for (int64_t sealed : {int64_t{-1}, int64_t{0}, int64_t{16}, kFullChunk + 1, kFullChunk + 16,
                           kFullChunk + 17, 2 * kFullChunk + 17}) {
        // -1 and 0 are too short for any chunk, and 16 is shorter than one chunk's overhead.
        // kFullChunk + 1 and + 16 leave a last chunk shorter than its overhead. kFullChunk + 17
        // would be an empty last chunk after a full one, which the writer never makes, because
        // exactly kChunk bytes seal to kFullChunk alone.
        EXPECT_FALSE(PlainSize(sealed)) << sealed;
    }
}

// The sizes sit on and beside each chunk boundary, including empty and a short fourth chunk.
TEST(SealingStreams, RoundTripAroundTheChunkSeams) {
    const SealKey key = FilledKey(5);
    const Bytes additionalData = ToBytes("plain header");
    const size_t sizes[] = {
        0, 1, kChunk - 1, kChunk, kChunk + 1, 2 * kChunk - 1, 3 * kChunk, 3 * kChunk + 5};
    // Whole, in an engine-sized buffer, and in pieces that straddle every seam.
    const size_t pieces[] = {SIZE_MAX, 512 * 1024, 4093, 1};
    for (size_t size : sizes) {
        const Bytes plain = RandomBytes(size, static_cast<uint32_t>(size));
        for (size_t piece : pieces) {
            // Byte-at-a-time runs are kept only for sizes up to one chunk and a byte, which
            // already cross a seam.
            if (piece == 1 && size > kChunk + 1)
                continue;  // a byte at a time is slow and adds nothing
            // Clamping keeps SIZE_MAX from wrapping `at` in SealInPieces and keeps the piece at 1
            // or more. For example, size 0 gives a piece of 1 and no writes.
            const size_t writePiece = std::min(piece, std::max<size_t>(size, 1));
            const Sealed sealed = SealInPieces(key, plain, writePiece, additionalData);
            SCOPED_TRACE(testing::Message() << size << " bytes in pieces of " << writePiece);
            EXPECT_EQ(static_cast<int64_t>(sealed.bytes.size()),
                      SealedSize(static_cast<int64_t>(size)));
            // The read piece is capped at four full chunks because OpenInPieces allocates a buffer
            // of that size, and SIZE_MAX could not be allocated.
            const Opened opened = OpenInPieces(
                key, sealed.header, sealed.bytes, static_cast<int64_t>(sealed.bytes.size()),
                std::min<size_t>(piece, kFullChunk * 4), additionalData);
            EXPECT_EQ(opened.status, CoderStatus::Ok);
            EXPECT_EQ(opened.plain, plain);
        }
    }
}

// Each stream gets its own header, so the same key and plain text seal to different bytes on every
// call.
TEST(SealingStreams, SameInputSealsDifferentlyEachTime) {
    const SealKey key = FilledKey(5);
    const Bytes plain = RandomBytes(100, 1);
    const Sealed one = SealInPieces(key, plain, plain.size());
    const Sealed other = SealInPieces(key, plain, plain.size());
    EXPECT_NE(one.header, other.header);
    EXPECT_NE(one.bytes, other.bytes);
}

// A sink that refuses every write from the `failAt`th on.
class FailingSink final : public ByteSink {
public:
    // `failAt` counts from 1, so FailingSink(1) refuses the very first write.
    explicit FailingSink(int failAt) : failAt(failAt) {}
    // Once the count reaches `failAt`, every later write is refused as well, not just that one.
    bool Write(const uint8_t* bytes, int64_t count) override {
        if (++writes >= failAt) return false;
        return inner.Write(bytes, count);
    }
    // Public so a test can inspect what did get through.
    VectorSink inner;

private:
    int failAt;
    int writes = 0;
};

// The sealer keeps one chunk: a full chunk leaves as soon as a byte after it shows it is not the
// last, so a multi-GiB member streams through.
TEST(SealingStreams, SealerHoldsOneChunkAtMost) {
    const SealKey key = FilledKey(6);
    const Bytes plain = RandomBytes(2 * kChunk + 1, 2);
    VectorSink sink;
    SealingSink sealer(sink, key);
    // The first full chunk is held back, because nothing yet shows it is not the final chunk,
    // which must carry a different tag.
    ASSERT_TRUE(sealer.Write(plain.data(), kChunk));
    EXPECT_EQ(sink.bytes.size(), 0u);
    // The extra byte proves the second chunk is not the last either, so both full chunks leave and
    // only that byte stays held.
    ASSERT_TRUE(sealer.Write(plain.data() + kChunk, kChunk + 1));
    EXPECT_EQ(static_cast<int64_t>(sink.bytes.size()), 2 * kFullChunk);
    // Finish seals the held byte as the final chunk, adding 1 + 17 bytes.
    EXPECT_EQ(sealer.Finish(), CoderStatus::Ok);
    EXPECT_EQ(static_cast<int64_t>(sink.bytes.size()), SealedSize(2 * kChunk + 1));
    // A second Finish, and any Write after Finish, are refused.
    EXPECT_EQ(sealer.Finish(), CoderStatus::SinkFailed);
    EXPECT_FALSE(sealer.Write(plain.data(), 1));
}

TEST(SealingStreams, SinkAndSourceFailuresAreReported) {
    const SealKey key = FilledKey(6);
    const Bytes plain = RandomBytes(2 * kChunk, 3);
    {
        FailingSink sink(1);
        SealingSink sealer(sink, key);
        // The write succeeds because the chunk is only held and nothing has reached the sink yet.
        EXPECT_TRUE(sealer.Write(plain.data(), kChunk));  // still held
        // The next byte forces the held chunk out, and that is the sink's first write, which
        // fails.
        EXPECT_FALSE(sealer.Write(plain.data() + kChunk, 1));
        EXPECT_EQ(sealer.Finish(), CoderStatus::SinkFailed);
    }
    {
        FailingSink sink(1);
        SealingSink sealer(sink, key);
        // Even an empty stream must write a final chunk, so Finish alone reaches the sink and
        // fails.
        EXPECT_EQ(sealer.Finish(), CoderStatus::SinkFailed);
    }
    class BrokenSource final : public ByteSource {
    public:
        int64_t Read(uint8_t*, int64_t) override { return -1; }
    } broken;
    const Sealed sealed = SealInPieces(key, plain, plain.size());
    OpeningSource opener(broken, static_cast<int64_t>(sealed.bytes.size()), key, sealed.header);
    uint8_t byte;
    // The source's -1 comes straight back from Read, and the status records that the source failed
    // rather than that the data was damaged.
    EXPECT_EQ(opener.Read(&byte, 1), -1);
    EXPECT_EQ(opener.Status(), CoderStatus::SourceFailed);
}

// The sealed bytes sit inside a larger file: the opener reads its own and not a byte more.
TEST(SealingStreams, OpenerReadsExactlyTheSealedBytes) {
    const SealKey key = FilledKey(7);
    const Bytes plain = RandomBytes(kChunk + 10, 4);
    const Sealed sealed = SealInPieces(key, plain, plain.size());
    Bytes file = sealed.bytes;
    // The trailing 0xEE bytes stand for the rest of the archive after this member.
    file.insert(file.end(), 100, 0xEE);
    SpanSource source(file);
    OpeningSource opener(source, static_cast<int64_t>(sealed.bytes.size()), key, sealed.header);
    // The buffer is 100 bytes larger than the plain text, yet Read must stop at the declared
    // sealed size.
    Bytes out(plain.size() + 100);
    EXPECT_EQ(opener.Read(out.data(), static_cast<int64_t>(out.size())),
              static_cast<int64_t>(plain.size()));
    EXPECT_EQ(opener.Finish(), CoderStatus::Ok);
    // The source position proves the opener consumed none of the trailing bytes.
    EXPECT_EQ(source.Position(), sealed.bytes.size());
}

// Seals `chunks` with the given tags straight through libsodium, as the sealer never would.
Sealed SealWithTags(const SealKey& key, const std::vector<std::pair<Bytes, uint8_t>>& chunks) {
    // No additional data is passed, so the cases that use these streams clear theirs before
    // opening. The header is filled in by init_push.
    Sealed sealed;
    crypto_secretstream_xchacha20poly1305_state state;
    crypto_secretstream_xchacha20poly1305_init_push(&state, sealed.header.data(), key.Data());
    for (const auto& [plain, tag] : chunks) {
        Bytes chunk(plain.size() + kSealOverheadBytes);
        crypto_secretstream_xchacha20poly1305_push(&state, chunk.data(), nullptr, plain.data(),
                                                   plain.size(), nullptr, 0, tag);
        sealed.bytes.insert(sealed.bytes.end(), chunk.begin(), chunk.end());
    }
    return sealed;
}

TEST(SealingStreams, RefusesDamage) {
    const SealKey key = FilledKey(8);
    const Bytes additionalData = ToBytes("plain header");
    // Four chunks, the last one short.
    const Bytes plain = RandomBytes(3 * kChunk + 100, 5);
    const Sealed original = SealInPieces(key, plain, plain.size(), additionalData);
    ASSERT_EQ(static_cast<int64_t>(original.bytes.size()), 3 * kFullChunk + 117);

    struct Opening {
        Sealed sealed;
        int64_t sealedSize;
        SealKey key;
        Bytes additionalData;
    };
    // `at` gives a byte offset inside a chunk of the original stream. `chunkOf` copies one chunk,
    // and the last copy is shorter.
    const auto at = [](int chunk, int64_t offset) {
        return static_cast<size_t>(chunk * kFullChunk + offset);
    };
    const auto chunkOf = [&](int chunk) {
        const auto begin = original.bytes.begin() + static_cast<long>(at(chunk, 0));
        return Bytes(begin, std::min(begin + kFullChunk, original.bytes.end()));
    };
    // Without `sizeFollows` the declared size stays the original's, so the source runs dry early.
    // With it the reader takes the cut stream as complete, and its last chunk must then
    // authenticate as final.
    const auto cut = [](Opening& o, size_t size, bool sizeFollows) {
        o.sealed.bytes.resize(size);
        if (sizeFollows) o.sealedSize = static_cast<int64_t>(size);
    };
    const uint8_t message = crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
    const uint8_t final = crypto_secretstream_xchacha20poly1305_TAG_FINAL;
    // One chunk of ones serves as the first chunk of the crafted streams.
    const Bytes full(kChunk, 1);
    struct Case {
        const char* name;
        std::function<void(Opening&)> damage;
        // Examples: "cut at chunk 2, size to match" gives 1, because chunk 1 is then declared last
        // but carries a message tag; "the end not tagged" gives 1 for the same reason; "the end
        // tagged early" gives 0, because a final tag with more declared bytes after it fails at
        // once.
        int chunksGiven;  // whole chunks that open before the fault shows
    };
    const Case cases[] = {
        {"a byte of chunk 0 flipped", [&](Opening& o) { o.sealed.bytes[at(0, 500)] ^= 1; }, 0},
        {"a byte of chunk 1 flipped", [&](Opening& o) { o.sealed.bytes[at(1, 500)] ^= 4; }, 1},
        {"a byte of chunk 2 flipped", [&](Opening& o) { o.sealed.bytes[at(2, 9)] ^= 0x80; }, 2},
        {"a byte of the last chunk flipped", [&](Opening& o) { o.sealed.bytes[at(3, 50)] ^= 2; },
         3},
        {"chunk 1's tag flipped", [&](Opening& o) { o.sealed.bytes[at(1, 0)] ^= 1; }, 1},
        {"the last authenticator flipped", [&](Opening& o) { o.sealed.bytes.back() ^= 1; }, 3},
        {"cut after a byte", [&](Opening& o) { cut(o, 1, false); }, 0},
        {"cut at chunk 1", [&](Opening& o) { cut(o, at(1, 0), false); }, 1},
        {"cut inside chunk 2", [&](Opening& o) { cut(o, at(2, 100), false); }, 2},
        {"cut a byte short", [&](Opening& o) { cut(o, original.bytes.size() - 1, false); }, 3},
        {"cut at chunk 2, size to match", [&](Opening& o) { cut(o, at(2, 0), true); }, 1},
        {"cut inside chunk 2, size to match", [&](Opening& o) { cut(o, at(2, 100), true); }, 2},
        {"cut a byte short, size to match",
         [&](Opening& o) { cut(o, original.bytes.size() - 1, true); }, 3},
        {"chunks 0 and 1 swapped",
         [&](Opening& o) {
             // Each chunk authenticates only at its own place in the stream, so even the first
             // chunk fails after a swap.
             std::swap_ranges(o.sealed.bytes.begin(), o.sealed.bytes.begin() + kFullChunk,
                              o.sealed.bytes.begin() + kFullChunk);
         },
         0},
        {"chunk 0 repeated in place of chunk 1",
         [&](Opening& o) {
             // A replayed chunk is refused at its new place, after the real chunk 0 has opened.
             const Bytes first = chunkOf(0);
             std::copy(first.begin(), first.end(), o.sealed.bytes.begin() + kFullChunk);
         },
         1},
        {"chunk 1 dropped",
         [&](Opening& o) {
             // The declared size shrinks with the drop, so only the chunk order betrays it.
             auto& b = o.sealed.bytes;
             b.erase(b.begin() + kFullChunk, b.begin() + 2 * kFullChunk);
             o.sealedSize = static_cast<int64_t>(b.size());
         },
         1},
        {"the last chunk dropped", [&](Opening& o) { cut(o, at(3, 0), true); }, 2},
        {"a byte appended",
         [&](Opening& o) {
             // The declared size grows by one, so the last chunk is read as 118 bytes and fails to
             // authenticate.
             o.sealed.bytes.push_back(0);
             ++o.sealedSize;
         },
         3},
        {"the last chunk repeated",
         [&](Opening& o) {
             const Bytes last = chunkOf(3);
             o.sealed.bytes.insert(o.sealed.bytes.end(), last.begin(), last.end());
             o.sealedSize = static_cast<int64_t>(o.sealed.bytes.size());
         },
         3},
        {"a full chunk appended",
         [&](Opening& o) {
             const Bytes first = chunkOf(0);
             o.sealed.bytes.insert(o.sealed.bytes.end(), first.begin(), first.end());
             o.sealedSize = static_cast<int64_t>(o.sealed.bytes.size());
         },
         3},
        {"a wrong key", [&](Opening& o) { o.key = FilledKey(9); }, 0},
        {"a wrong stream header", [&](Opening& o) { o.sealed.header[23] ^= 1; }, 0},
        {"other additional data", [&](Opening& o) { o.additionalData.back() ^= 1; }, 0},
        {"no additional data", [&](Opening& o) { o.additionalData.clear(); }, 0},
        {"the end tagged early",
         [&](Opening& o) {
             // The first chunk is tagged final, yet more declared bytes follow it.
             o.sealed = SealWithTags(o.key, {{full, final}, {Bytes(100, 2), final}});
             o.additionalData.clear();
             o.sealedSize = static_cast<int64_t>(o.sealed.bytes.size());
         },
         0},
        {"the end not tagged",
         [&](Opening& o) {
             o.sealed = SealWithTags(o.key, {{full, message}, {Bytes(100, 2), message}});
             o.additionalData.clear();
             o.sealedSize = static_cast<int64_t>(o.sealed.bytes.size());
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy of the original with its key, so no damage carries
        // over from earlier cases.
        Opening o{original, static_cast<int64_t>(original.bytes.size()), FilledKey(8),
                  additionalData};
        c.damage(o);
        const Opened opened = OpenInPieces(o.key, o.sealed.header, o.sealed.bytes, o.sealedSize,
                                           4096, o.additionalData);
        EXPECT_EQ(opened.status, CoderStatus::Damaged);
        // What came out is whole chunks up to the fault and no further: the original's, or the
        // crafted streams' own.
        EXPECT_EQ(static_cast<int64_t>(opened.plain.size()), c.chunksGiven * kChunk);
        // The crafted "the end" streams begin with `full`, so whatever they released is compared
        // against that instead.
        const Bytes& expected = std::string_view(c.name).starts_with("the end") ? full : plain;
        EXPECT_TRUE(std::equal(opened.plain.begin(), opened.plain.end(), expected.begin()));
    }
    // The crafted streams are well formed apart from their tags.
    const Sealed good = SealWithTags(key, {{full, message}, {Bytes(100, 2), final}});
    EXPECT_EQ(
        OpenInPieces(key, good.header, good.bytes, static_cast<int64_t>(good.bytes.size()), 4096)
            .status,
        CoderStatus::Ok);
}

// SealBytes and OpenBytes are the whole-buffer forms, used for a catalog held in memory.
TEST(SealingStreams, WholeBuffersRoundTripAndRefuseDamage) {
    const SealKey key = FilledKey(10);
    const Bytes additionalData = ToBytes("plain header");
    for (size_t size : {size_t{0}, size_t{5000}, size_t(2 * kChunk + 3)}) {
        const Bytes plain = RandomBytes(size, 6);
        const SealedBytes sealed = SealBytes(key, plain, additionalData);
        Bytes opened;
        EXPECT_EQ(OpenBytes(key, sealed.header, sealed.bytes, opened, additionalData),
                  CoderStatus::Ok);
        EXPECT_EQ(opened, plain);
        Bytes damaged = sealed.bytes;
        damaged[damaged.size() / 2] ^= 1;
        EXPECT_EQ(OpenBytes(key, sealed.header, damaged, opened, additionalData),
                  CoderStatus::Damaged);
        // `opened` still held the previous success, so an empty result shows that a refused
        // opening clears the output rather than leaving partial plain text.
        EXPECT_TRUE(opened.empty());
        damaged = sealed.bytes;
        // Dropping the last byte shortens the final authenticator, which must be refused too.
        damaged.pop_back();
        EXPECT_EQ(OpenBytes(key, sealed.header, damaged, opened, additionalData),
                  CoderStatus::Damaged);
        EXPECT_TRUE(opened.empty());
    }
}

}  // namespace
}  // namespace quillpak
