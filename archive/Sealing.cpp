// The sealing layer over libsodium: Argon2id for the key text, the key derivation function for
// subkeys, keyed BLAKE2b for the key check and the XChaCha20-Poly1305 secret stream for the data.
// Every buffer that held a key or plaintext is wiped before it is freed.
#include "archive/Sealing.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace quillpak {

// Ties the sizes the header declares to libsodium's, so any mismatch between them stops the build.
static_assert(kSealKeyBytes == crypto_kdf_KEYBYTES);
static_assert(kSealKeyBytes == crypto_secretstream_xchacha20poly1305_KEYBYTES);
static_assert(kSealSaltBytes == crypto_pwhash_SALTBYTES);
static_assert(kKeyCheckBytes == crypto_generichash_BYTES);
static_assert(kStreamHeaderBytes == crypto_secretstream_xchacha20poly1305_HEADERBYTES);
static_assert(kSealOverheadBytes == crypto_secretstream_xchacha20poly1305_ABYTES);
static_assert(kSealChunkBytes <= crypto_secretstream_xchacha20poly1305_MESSAGEBYTES_MAX);

namespace {

// sodium_init picks the fastest code for this processor; it is safe to call from any thread and
// cheap after the first call. Its only failure is a missing system random source, on which
// libsodium's own random functions stop the process anyway.
void StartSodium() {
    [[maybe_unused]] const int started = sodium_init();
}

// Feeds the subkey derivation; eight bytes, fixed for ever.
constexpr char kSubkeyContext[crypto_kdf_CONTEXTBYTES + 1] = "QPAKSEAL";
// Hashed in front of the header's bytes, so that the check is of no use as any other hash.
constexpr char kKeyCheckContext[] = "Quillpak key check v12";

constexpr uint8_t kTagMessage = crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
constexpr uint8_t kTagFinal = crypto_secretstream_xchacha20poly1305_TAG_FINAL;

// Gives libsodium a null pointer with length zero when there is no additional data.
const uint8_t* DataOrNull(const std::vector<uint8_t>& bytes) {
    return bytes.empty() ? nullptr : bytes.data();
}

void Wipe(std::vector<uint8_t>& bytes) {
    sodium_memzero(bytes.data(), bytes.size());
}

}  // namespace

// Defined only here, so the header can hold the libsodium stream state by pointer without
// including sodium.h.
struct StreamState {
    crypto_secretstream_xchacha20poly1305_state value;
};

// The state holds the stream's key, so it is zeroed before its memory is released.
void StreamStateWiper::operator()(StreamState* state) const {
    sodium_memzero(state, sizeof *state);
    delete state;
}

KeyDerivation NewKeyDerivation() {
    StartSodium();
    KeyDerivation derivation;
    randombytes_buf(derivation.salt.data(), derivation.salt.size());
    derivation.opsLimit = kWriterOpsLimit;
    derivation.memoryKiB = kWriterMemoryKiB;
    return derivation;
}

// Both bounds are inclusive. The writer's 3 passes over 65536 KiB pass; 9 passes or 4 KiB are
// refused.
bool KeyDerivationAcceptable(const KeyDerivation& derivation) {
    return derivation.opsLimit >= kMinOpsLimit && derivation.opsLimit <= kMaxOpsLimit &&
           derivation.memoryKiB >= kMinMemoryKiB && derivation.memoryKiB <= kMaxMemoryKiB;
}

SealKey::SealKey(std::span<const uint8_t, kSealKeyBytes> from) {
    std::copy(from.begin(), from.end(), bytes.begin());
}

// The source is zeroed after the copy, so one live copy of the key remains and a moved-from key is
// all zeros.
SealKey::SealKey(SealKey&& other) noexcept : bytes(other.bytes) {
    sodium_memzero(other.bytes.data(), other.bytes.size());
}

SealKey& SealKey::operator=(SealKey&& other) noexcept {
    // Without this test, a self-move would zero the key it had just copied onto itself.
    if (this != &other) {
        bytes = other.bytes;
        sodium_memzero(other.bytes.data(), other.bytes.size());
    }
    return *this;
}

SealKey::~SealKey() {
    sodium_memzero(bytes.data(), bytes.size());
}

KeyDerivationStatus DeriveMasterKey(std::string_view keyText, const KeyDerivation& derivation,
                                    SealKey& master) {
    // The bounds are checked first, so limits read from a header are refused before Argon2id
    // allocates anything.
    if (!KeyDerivationAcceptable(derivation)) {
        return KeyDerivationStatus::LimitsRefused;
    }
    StartSodium();
    // Within the bounds above the only failure left is the memory Argon2id asks for.
    if (crypto_pwhash(master.Data(), kSealKeyBytes, keyText.data(), keyText.size(),
                      derivation.salt.data(), derivation.opsLimit,
                      size_t{derivation.memoryKiB} * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0) {
        // Leaves no partial output in `master` after a failed derivation.
        sodium_memzero(master.Data(), kSealKeyBytes);
        return KeyDerivationStatus::OutOfMemory;
    }
    return KeyDerivationStatus::Ok;
}

// Each purpose's value is the subkey id under one fixed context, so the three purposes give three
// distinct keys from one master.
SealKey DeriveSubkey(const SealKey& master, SubkeyPurpose purpose) {
    StartSodium();
    SealKey subkey;
    crypto_kdf_derive_from_key(subkey.Data(), kSealKeyBytes, static_cast<uint64_t>(purpose),
                               kSubkeyContext, master.Data());
    return subkey;
}

KeyCheckValue KeyCheck(const SealKey& master, std::span<const uint8_t> headerBytes) {
    // The hash is keyed by a subkey of its own, so the key behind the stored check is used for
    // nothing else.
    const SealKey checkKey = DeriveSubkey(master, SubkeyPurpose::KeyCheck);
    crypto_generichash_state hash;
    crypto_generichash_init(&hash, checkKey.Data(), kSealKeyBytes, kKeyCheckBytes);
    crypto_generichash_update(&hash, reinterpret_cast<const uint8_t*>(kKeyCheckContext),
                              sizeof kKeyCheckContext - 1);
    crypto_generichash_update(&hash, headerBytes.data(), headerBytes.size());
    KeyCheckValue check;
    crypto_generichash_final(&hash, check.data(), check.size());
    // The state was keyed, so it is wiped; the context was hashed without its terminating NUL, and
    // checkKey wipes itself on return.
    sodium_memzero(&hash, sizeof hash);
    return check;
}

bool KeyCheckMatches(const SealKey& master, std::span<const uint8_t> headerBytes,
                     const KeyCheckValue& stored) {
    const KeyCheckValue check = KeyCheck(master, headerBytes);
    return sodium_memcmp(check.data(), stored.data(), kKeyCheckBytes) == 0;
}

int64_t SealedSize(int64_t plainBytes) {
    // An empty stream still has one chunk, which carries the final tag. So 0 bytes seal to 17,
    // 65536 to 65553 (one chunk) and 131073 to 131124 (three chunks).
    const int64_t chunks =
        plainBytes == 0 ? 1 : (plainBytes + kSealChunkBytes - 1) / kSealChunkBytes;
    return plainBytes + chunks * kSealOverheadBytes;
}

std::optional<int64_t> PlainSize(int64_t sealedBytes) {
    constexpr int64_t kFullChunk = kSealChunkBytes + kSealOverheadBytes;
    if (sealedBytes < kSealOverheadBytes) {
        return std::nullopt;
    }
    // With full chunks of 65553 bytes: 65553 gives one chunk and 65536 plain bytes, and 17 gives
    // one empty chunk and 0. 65570 would end in an empty chunk after a full one and 65560 in a
    // 7-byte chunk, so both are refused.
    const int64_t chunks = (sealedBytes + kFullChunk - 1) / kFullChunk;
    const int64_t lastChunk = sealedBytes - (chunks - 1) * kFullChunk;
    // Only an empty stream ends with an empty chunk.
    if (lastChunk < kSealOverheadBytes || (lastChunk == kSealOverheadBytes && chunks > 1)) {
        return std::nullopt;
    }
    return sealedBytes - chunks * kSealOverheadBytes;
}

// The additional data is copied, so the caller's span need not outlive the sink.
SealingSink::SealingSink(ByteSink& sealed, const SealKey& key,
                         std::span<const uint8_t> additionalData)
    : sealed(sealed),
      additionalData(additionalData.begin(), additionalData.end()),
      state(new StreamState) {
    StartSodium();
    // init_push fills the stream header here, which is why Header() is valid before any write.
    crypto_secretstream_xchacha20poly1305_init_push(&state->value, header.data(), key.Data());
    plain.resize(kSealChunkBytes);
    chunk.resize(kSealChunkBytes + kSealOverheadBytes);
}

// The buffers may hold plaintext, so they are zeroed before the vectors free them; the stream
// state is wiped by its deleter.
SealingSink::~SealingSink() {
    Wipe(plain);
    Wipe(chunk);
}

bool SealingSink::Write(const uint8_t* bytes, int64_t count) {
    if (finished || failed) {
        return false;
    }
    // A full buffer is sealed only when a further byte arrives. A stream that ends exactly on a
    // chunk's end therefore has that chunk sealed by Finish with the final tag: 65536 bytes make
    // one 65553-byte chunk, as SealedSize counts.
    while (count > 0) {
        // The full chunk is not the last one: more bytes follow.
        if (plainHeld == kSealChunkBytes && !SealChunk(false)) {
            return false;
        }
        const int64_t take = std::min(count, kSealChunkBytes - plainHeld);
        std::memcpy(plain.data() + plainHeld, bytes, static_cast<size_t>(take));
        plainHeld += take;
        bytes += take;
        count -= take;
    }
    return true;
}

CoderStatus SealingSink::Finish() {
    if (finished || failed) {
        return CoderStatus::SinkFailed;
    }
    // Set before sealing, so after any Finish, whether it succeeded or not, later writes and a
    // second Finish are refused.
    finished = true;
    return SealChunk(true) ? CoderStatus::Ok : CoderStatus::SinkFailed;
}

bool SealingSink::SealChunk(bool last) {
    unsigned long long sealedLength = 0;
    // The sealed chunk is plainHeld plus 17 bytes. Only an empty stream reaches the final call
    // with nothing held, and it gives one 17-byte chunk.
    crypto_secretstream_xchacha20poly1305_push(
        &state->value, chunk.data(), &sealedLength, plain.data(), static_cast<size_t>(plainHeld),
        DataOrNull(additionalData), additionalData.size(), last ? kTagFinal : kTagMessage);
    // The plaintext is zeroed as soon as it is sealed. A refused write latches `failed`, so every
    // later Write and Finish fails.
    sodium_memzero(plain.data(), static_cast<size_t>(plainHeld));
    plainHeld = 0;
    if (!sealed.Write(chunk.data(), static_cast<int64_t>(sealedLength))) {
        failed = true;
    }
    return !failed;
}

OpeningSource::OpeningSource(ByteSource& sealed, int64_t sealedBytes, const SealKey& key,
                             const StreamHeader& header, std::span<const uint8_t> additionalData)
    : sealed(sealed),
      sealedLeft(sealedBytes),
      additionalData(additionalData.begin(), additionalData.end()),
      state(new StreamState) {
    StartSodium();
    chunk.resize(kSealChunkBytes + kSealOverheadBytes);
    plain.resize(kSealChunkBytes);
    // A sealed size no stream can have, or a failed init_pull, marks the source Damaged at once,
    // so the first Read returns -1 without reading.
    if (!PlainSize(sealedBytes) || crypto_secretstream_xchacha20poly1305_init_pull(
                                       &state->value, header.data(), key.Data()) != 0) {
        Fail(CoderStatus::Damaged);
    }
}

OpeningSource::~OpeningSource() {
    Wipe(plain);
    Wipe(chunk);
}

int64_t OpeningSource::Read(uint8_t* out, int64_t count) {
    int64_t given = 0;
    // Refills from the next chunk whenever the buffer is drained, and stops early at the stream's
    // end. A fault during a call returns -1 even if some bytes were already copied into `out`.
    while (status == CoderStatus::Ok && given < count) {
        if (plainUsed == plainEnd) {
            if (ended || !OpenNextChunk()) {
                break;
            }
            continue;
        }
        const auto take =
            std::min<size_t>(static_cast<size_t>(count - given), plainEnd - plainUsed);
        std::memcpy(out + given, plain.data() + plainUsed, take);
        plainUsed += take;
        given += static_cast<int64_t>(take);
    }
    return status == CoderStatus::Ok ? given : -1;
}

CoderStatus OpeningSource::Finish() {
    // Opens and checks every remaining chunk, so Ok means the final tag was seen. Moving plainUsed
    // to plainEnd keeps the buffer's remaining plaintext from being given afterwards.
    while (status == CoderStatus::Ok && !ended) {
        OpenNextChunk();
    }
    plainUsed = plainEnd;
    return status;
}

bool OpeningSource::OpenNextChunk() {
    // A chunk is a full sealed chunk or whatever is left; the constructor's size check makes the
    // leftover a valid last chunk. Short reads are repeated until the chunk is complete.
    const int64_t length = std::min(kSealChunkBytes + kSealOverheadBytes, sealedLeft);
    for (int64_t got = 0; got < length;) {
        const int64_t n = sealed.Read(chunk.data() + got, length - got);
        if (n < 0) {
            return Fail(CoderStatus::SourceFailed);
        }
        if (n == 0) {
            return Fail(CoderStatus::Damaged);  // the sealed bytes end early
        }
        got += n;
    }
    sealedLeft -= length;
    unsigned long long plainLength = 0;
    uint8_t tag = 0;
    if (crypto_secretstream_xchacha20poly1305_pull(
            &state->value, plain.data(), &plainLength, &tag, chunk.data(),
            static_cast<unsigned long long>(length), DataOrNull(additionalData),
            additionalData.size()) != 0) {
        return Fail(CoderStatus::Damaged);
    }
    const bool last = sealedLeft == 0;
    // A stream cut at a chunk's end, or one that goes on after its end, shows in the tags.
    if (tag != (last ? kTagFinal : kTagMessage)) {
        return Fail(CoderStatus::Damaged);
    }
    plainUsed = 0;
    plainEnd = static_cast<size_t>(plainLength);
    ended = last;
    return true;
}

bool OpeningSource::Fail(CoderStatus why) {
    // The fault latches, and the buffer is zeroed so no plaintext stays in it. The function
    // returns false so callers can return its result directly.
    status = why;
    sodium_memzero(plain.data(), plain.size());
    plainUsed = plainEnd = 0;
    return false;
}

SealedBytes SealBytes(const SealKey& key, std::span<const uint8_t> plain,
                      std::span<const uint8_t> additionalData) {
    VectorSink sink;
    // Reserving the exact sealed size lets the sink take every chunk without growing.
    sink.bytes.reserve(static_cast<size_t>(SealedSize(static_cast<int64_t>(plain.size()))));
    SealingSink sealer(sink, key, additionalData);
    // A sink in memory takes everything.
    (void)sealer.Write(plain.data(), static_cast<int64_t>(plain.size()));
    (void)sealer.Finish();
    return {sealer.Header(), std::move(sink.bytes)};
}

CoderStatus OpenBytes(const SealKey& key, const StreamHeader& header,
                      std::span<const uint8_t> sealed, std::vector<uint8_t>& plain,
                      std::span<const uint8_t> additionalData) {
    plain.clear();
    // The plain size is known before anything is opened, so `plain` is sized once. For example, a
    // 17-byte stream gives size 0: Read takes nothing, and Finish opens the one chunk and checks
    // its final tag.
    const std::optional<int64_t> size = PlainSize(static_cast<int64_t>(sealed.size()));
    if (!size) {
        return CoderStatus::Damaged;
    }
    SpanSource source(sealed);
    OpeningSource opener(source, static_cast<int64_t>(sealed.size()), key, header, additionalData);
    plain.resize(static_cast<size_t>(*size));
    if (opener.Read(plain.data(), *size) != *size || opener.Finish() != CoderStatus::Ok) {
        // Plaintext from chunks that opened before the fault is wiped before the vector is
        // cleared.
        Wipe(plain);
        plain.clear();
        return CoderStatus::Damaged;
    }
    return CoderStatus::Ok;
}

}  // namespace quillpak
