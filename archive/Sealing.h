// Encryption of extended archives, on libsodium only: the archive key is stretched with Argon2id
// into a master key, the master key gives one subkey per purpose, and the catalog and each
// member's data are sealed as streams of XChaCha20-Poly1305 chunks that refuse any change,
// reordering, cut or extension. This file knows nothing of the archive's layout: the format
// stores what it hands out (the derivation's limits, the key check, each stream's header) and
// gives them back when it reads.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "codec/MemberStream.h"

namespace quillpak {

inline constexpr size_t kSealKeyBytes = 32;
inline constexpr size_t kSealSaltBytes = 16;
inline constexpr size_t kKeyCheckBytes = 32;
// Each stream's nonce and key material, stored by the caller apart from the sealed bytes.
inline constexpr size_t kStreamHeaderBytes = 24;
// Plaintext per sealed chunk: large enough that the 17 bytes each chunk adds cost 0.03 %, small
// enough that the one buffer an opener or sealer keeps stays small.
inline constexpr int64_t kSealChunkBytes = 64 * 1024;
// A chunk's tag byte and its 16-byte authenticator.
inline constexpr int64_t kSealOverheadBytes = 17;

// How the master key is derived from the key text; stored in the archive header.
struct KeyDerivation {
    std::array<uint8_t, kSealSaltBytes> salt{};
    uint32_t opsLimit = 0;   // Argon2id passes over the memory
    uint32_t memoryKiB = 0;  // Argon2id memory
};

// The limits a new archive is written with: 3 passes over 64 MiB take 0.11 s of CPU on a 2.6 GHz
// AMD EPYC core (0.15 to 0.34 s of wall time with its two cores shared by other work), see
// bench/SealingBench.cpp; 128 MiB would double that for every reader of the archive.
inline constexpr uint32_t kWriterOpsLimit = 3;
inline constexpr uint32_t kWriterMemoryKiB = 64 * 1024;

// The reader's bounds on a header's limits, so that a crafted header cannot make it allocate or
// spin without bound. 8 passes over 1 GiB take about 6 s of CPU on the machine above; libsodium
// refuses less than 8 KiB of memory and fewer than 1 pass.
inline constexpr uint32_t kMaxOpsLimit = 8;
inline constexpr uint32_t kMaxMemoryKiB = 1024 * 1024;
inline constexpr uint32_t kMinOpsLimit = 1;
inline constexpr uint32_t kMinMemoryKiB = 8;

// A fresh random salt with the writer's limits.
KeyDerivation NewKeyDerivation();
// True when a reader may derive with these limits.
[[nodiscard]] bool KeyDerivationAcceptable(const KeyDerivation& derivation);

// Key material that wipes itself when it goes away. It can be moved but not copied, and it
// offers no way to print it.
class SealKey {
public:
    SealKey() = default;
    explicit SealKey(std::span<const uint8_t, kSealKeyBytes> bytes);
    SealKey(SealKey&& other) noexcept;
    SealKey& operator=(SealKey&& other) noexcept;
    SealKey(const SealKey&) = delete;
    SealKey& operator=(const SealKey&) = delete;
    ~SealKey();

    const uint8_t* Data() const { return bytes.data(); }
    uint8_t* Data() { return bytes.data(); }

private:
    std::array<uint8_t, kSealKeyBytes> bytes{};
};

enum class KeyDerivationStatus { Ok, LimitsRefused, OutOfMemory };

// Derives the master key from the key text as typed: its bytes, with no folding of case or
// Unicode forms and nothing dropped. Refuses limits KeyDerivationAcceptable refuses; reports a
// failed allocation rather than failing the process.
[[nodiscard]] KeyDerivationStatus DeriveMasterKey(std::string_view keyText,
                                                  const KeyDerivation& derivation, SealKey& master);

// What a subkey is for; the values are stored nowhere but feed the derivation, so they never
// change.
enum class SubkeyPurpose : uint64_t { Catalog = 1, MemberData = 2, KeyCheck = 3 };

SealKey DeriveSubkey(const SealKey& master, SubkeyPurpose purpose);

// A keyed hash of the archive header's plain bytes (without the check itself), stored in the
// header. A check that differs means a wrong key; a check that matches while a seal fails means
// damage.
using KeyCheckValue = std::array<uint8_t, kKeyCheckBytes>;
KeyCheckValue KeyCheck(const SealKey& master, std::span<const uint8_t> headerBytes);
// Compares in constant time.
[[nodiscard]] bool KeyCheckMatches(const SealKey& master, std::span<const uint8_t> headerBytes,
                                   const KeyCheckValue& stored);

using StreamHeader = std::array<uint8_t, kStreamHeaderBytes>;

// The sealed size of `plainBytes` bytes: every chunk but the last holds kSealChunkBytes, the last
// holds the rest (at least one byte unless the stream is empty), each adds kSealOverheadBytes.
int64_t SealedSize(int64_t plainBytes);
// The inverse: the plain size a sealed size stands for, or nothing when no stream has that size.
std::optional<int64_t> PlainSize(int64_t sealedBytes);

struct StreamState;
struct StreamStateWiper {
    void operator()(StreamState* state) const;
};

// Seals what is written to it and writes the sealed chunks to `sealed`. A full chunk is sealed as
// soon as a byte after it arrives, so the memory is one chunk whatever the stream's length;
// Finish() seals the last chunk as the stream's end. `additionalData` is bound to every chunk
// without being stored. The stream header is ready from the start.
class SealingSink final : public ByteSink {
public:
    SealingSink(ByteSink& sealed, const SealKey& key, std::span<const uint8_t> additionalData = {});
    ~SealingSink() override;

    const StreamHeader& Header() const { return header; }
    // False once the sealed sink has refused a write, or after Finish().
    [[nodiscard]] bool Write(const uint8_t* bytes, int64_t count) override;
    // Ok, or SinkFailed (also on a second call).
    [[nodiscard]] CoderStatus Finish();

private:
    bool SealChunk(bool last);

    ByteSink& sealed;
    std::vector<uint8_t> additionalData;
    std::unique_ptr<StreamState, StreamStateWiper> state;
    StreamHeader header{};
    std::vector<uint8_t> plain;
    int64_t plainHeld = 0;
    std::vector<uint8_t> chunk;
    bool finished = false;
    bool failed = false;
};

// Reads exactly `sealedBytes` bytes of sealed chunks from `sealed` and gives their plaintext.
// Each chunk is checked before any of its bytes are given; at the first fault Read returns -1
// from then on and Status() says why: SourceFailed when the source could not be read, Damaged
// when the bytes end early or any chunk was changed, moved, repeated, cut, added, or sealed
// under another key, header or additional data. The plaintext ends (Read returns 0) only after
// the chunk that ends the stream has been checked.
class OpeningSource final : public ByteSource {
public:
    OpeningSource(ByteSource& sealed, int64_t sealedBytes, const SealKey& key,
                  const StreamHeader& header, std::span<const uint8_t> additionalData = {});
    ~OpeningSource() override;

    int64_t Read(uint8_t* out, int64_t count) override;
    // Checks the chunks not read yet, dropping their plaintext. Ok only when the whole stream
    // opened.
    [[nodiscard]] CoderStatus Finish();
    CoderStatus Status() const { return status; }

private:
    bool OpenNextChunk();
    bool Fail(CoderStatus why);

    ByteSource& sealed;
    int64_t sealedLeft;
    std::vector<uint8_t> additionalData;
    std::unique_ptr<StreamState, StreamStateWiper> state;
    std::vector<uint8_t> chunk;
    std::vector<uint8_t> plain;
    size_t plainUsed = 0;
    size_t plainEnd = 0;
    bool ended = false;
    CoderStatus status = CoderStatus::Ok;
};

// Whole streams in memory, for the catalog: through the classes above.
struct SealedBytes {
    StreamHeader header{};
    std::vector<uint8_t> bytes;
};
SealedBytes SealBytes(const SealKey& key, std::span<const uint8_t> plain,
                      std::span<const uint8_t> additionalData = {});
// Ok with `plain` filled, or Damaged with `plain` empty.
[[nodiscard]] CoderStatus OpenBytes(const SealKey& key, const StreamHeader& header,
                                    std::span<const uint8_t> sealed, std::vector<uint8_t>& plain,
                                    std::span<const uint8_t> additionalData = {});

}  // namespace quillpak
