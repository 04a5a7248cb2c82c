// Makes the seed corpora of the fuzz targets with the engine itself, so that the fuzzers start
// from well-formed inputs: small archives (plain, encrypted, coded 8-, 16- and 24-bit, stored,
// an empty member, several members in folders, the extended format), split sets of one to three
// volumes, block records, raw members, progress events and sealed streams. Usage: make_fuzz_seeds
// OUTPUT_FOLDER
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "archive/ArchiveWriter.h"
#include "archive/ScriptedObserver.h"
#include "archive/Sealing.h"
#include "archive/WideCatalog.h"
#include "codec/AdaptiveAudio.h"
#include "codec/AudioCoder.h"
#include "codec/FormatSearch.h"
#include "codec/GeneralCoder.h"
#include "codec/JpegMember.h"
#include "fuzz/FuzzSupport.h"

using namespace quillpak;

namespace fs = std::filesystem;
using qpfuzz::Bytes;

namespace {

// Samples of a sine as `bytesPerSample`-byte little-endian integers.
Bytes Sine(size_t samples, int bytesPerSample, double period, double amplitude) {
    Bytes bytes;
    for (size_t i = 0; i < samples; ++i) {
        auto value =
            static_cast<int32_t>(std::lround(amplitude * std::sin(6.283185307 * i / period)));
        for (int b = 0; b < bytesPerSample; ++b) {
            bytes.push_back(static_cast<uint8_t>(value >> 8 * b));
        }
    }
    return bytes;
}

Bytes Noise(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(random());
    }
    return bytes;
}

struct Source {
    std::string relative;
    Bytes bytes;
};

const std::vector<Source>& Sources() {
    static const std::vector<Source> sources = {
        {"tone8.raw", Sine(2000, 1, 40.0, 100.0)},
        {"tone16.wav", Sine(1200, 2, 90.0, 12000.0)},
        {"tone24.raw", Sine(700, 3, 70.0, 3000000.0)},
        {"noise.bin", Noise(600, 7)},
        {"empty.bin", {}},
        {"sub/dir/short.raw", Sine(100, 1, 20.0, 50.0)},
    };
    return sources;
}

class SeedMaker {
public:
    explicit SeedMaker(const std::string& output) : output(output) {
        work = qpfuzz::Sandbox::Get().Root() + "/seeds";
        for (const Source& source : Sources()) {
            fs::create_directories(fs::path(work + "/src/" + source.relative).parent_path());
            qpfuzz::WriteBytes(work + "/src/" + source.relative, source.bytes.data(),
                               source.bytes.size());
        }
        for (const char* target :
             {"catalog", "extract", "join", "block", "roundtrip", "audio", "general", "progress",
              "sealed", "widecatalog", "adaptive", "jpeg"}) {
            fs::create_directories(output + "/" + target);
        }
    }

    // Compresses the named sources, in order, into one archive and returns its bytes (the
    // volumes, when `pieceSize` splits it).
    std::vector<Bytes> Archive(const std::vector<std::string>& names, bool encrypted,
                               int64_t pieceSize = 0) {
        JobOptions options = qpfuzz::FreshJobOptions();
        options.extendedFormat = extended;
        options.maximumCompression = strongest;
        options.useEncryption = encrypted;
        options.encryptionKey = qpfuzz::kSeedKey;
        options.splitMode = pieceSize > 0 ? SplitFiles : SplitNone;
        options.splitFileSize = pieceSize;
        options.tempFolder = work;
        ScriptedObserver observer;
        CancelToken cancel;
        const std::string path = work + "/out.qpf";
        std::vector<std::unique_ptr<MemberRecord>> entries;
        for (const std::string& name : names) {
            auto entry = std::make_unique<MemberRecord>();
            std::string error;
            const std::string base = work + "/src/";
            qpfuzz::Check(
                MakeMemberRecord(base + name, static_cast<int32_t>(base.size()), *entry, error),
                error);
            entries.push_back(std::move(entry));
        }
        ArchiveWriter archive(path);
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            archive.AddMember(it->get());
        }
        const JobResult result = archive.Compress({options, observer, cancel});
        qpfuzz::Check(result == JobResult::Done && observer.boxes.empty(), "a seed archive failed");
        archive.ClearMembers();
        std::vector<Bytes> volumes = {qpfuzz::ReadBytes(path)};
        fs::remove(path);
        for (int i = 1; pieceSize > 0; ++i) {
            const std::string next = VolumeName(path, i);
            if (!fs::exists(next)) {
                break;
            }
            volumes.push_back(qpfuzz::ReadBytes(next));
            fs::remove(next);
        }
        return volumes;
    }

    void Seed(const std::string& target, const std::string& name, const Bytes& bytes) {
        qpfuzz::Check(bytes.size() <= qpfuzz::kMaxInput, "seed " + name + " is too long");
        qpfuzz::WriteBytes(output + "/" + target + "/" + name, bytes.data(), bytes.size());
    }

    void ArchiveSeed(const std::string& name, const std::vector<std::string>& sources,
                     bool encrypted) {
        ArchiveBytesSeed(name, Archive(sources, encrypted)[0]);
    }

    // Catalogs with fixed fields, which the writer no longer makes, from a pinned archive small
    // enough to be an input.
    // JpegFuzzer.cpp's three ways into each photo of the codec tests: parsed, coded and decoded,
    // and coded with one byte of the coefficients' coding flipped.
    void JpegSeeds() {
        for (const auto& item : fs::directory_iterator(QUILLPAK_CODEC_FIXTURES)) {
            if (item.path().extension() != ".jpg" || item.file_size() + 8 > qpfuzz::kMaxInput) {
                continue;
            }
            const std::string name = item.path().filename().string();
            const Bytes file = qpfuzz::ReadBytes(item.path().string());
            Bytes parse = {1};
            parse.insert(parse.end(), file.begin(), file.end());
            Seed("jpeg", "parse-" + name, parse);
            SpanSource source(file);
            VectorSink coded;
            qpfuzz::Check(EncodeJpegMember(source, static_cast<int64_t>(file.size()), coded,
                                           kGeneralLevelFast) == CoderStatus::Ok,
                          "a photo was not coded");
            Bytes decode = {0};
            Put(decode, static_cast<uint32_t>(file.size()), 4, false);
            decode.insert(decode.end(), coded.bytes.begin(), coded.bytes.end());
            Seed("jpeg", "decode-" + name, decode);
            const auto last = static_cast<uint16_t>(coded.bytes.size() - 1);
            Bytes damage = {2, 1, static_cast<uint8_t>(last), static_cast<uint8_t>(last >> 8),
                            0x10};
            damage.insert(damage.end(), file.begin(), file.end());
            Seed("jpeg", "damage-" + name, damage);
        }
    }

    void PinnedSeeds(const std::string& pinned) {
        ArchiveBytesSeed("pinned-v15-small.qpf", qpfuzz::ReadBytes(pinned + "/v15-small.qpf"));
    }

    void ArchiveBytesSeed(const std::string& name, const Bytes& bytes) {
        Seed("catalog", name, bytes);
        Seed("extract", name, bytes);
        Seed("join", name, qpfuzz::EncodeVolumes({bytes}));
        if (CatalogEnd(bytes) > 0 && bytes[9] == 0)
            Seed("widecatalog", name, WideCatalogInput(bytes));
    }

    // A plain extended archive as WideCatalogFuzzer.cpp reads it: the catalog and the data
    // after a mode byte (its CRC fitted) and the catalog's length, without the header.
    static Bytes WideCatalogInput(const Bytes& archive) {
        const uint64_t catalogLength = GetLE(&archive[10], 8);
        const uint8_t compact = archive[8] >= kCompactCatalogVersion ? 2 : 0;
        Bytes input = {static_cast<uint8_t>(1 | compact), static_cast<uint8_t>(catalogLength),
                       static_cast<uint8_t>(catalogLength >> 8)};
        input.insert(input.end(), archive.begin() + kWideHeaderSize, archive.end());
        return input;
    }

    // A split set cut into three pieces, as volumes for the join and its first piece for the
    // catalog, which reads the catalog straight from the first volume.
    // Where an archive's catalog ends; the seeds of version 10 end theirs at the first
    // member's data, which this never needs to know.
    static int64_t CatalogEnd(const Bytes& archive) {
        if (archive.size() < kWideHeaderSize || archive[8] < kWideFormatVersion) return 0;
        return WideHeaderBytes(archive[9] != 0) + static_cast<int64_t>(GetLE(&archive[10], 8));
    }

    void SplitSeed(const std::string& name, const std::vector<std::string>& sources,
                   bool encrypted) {
        const Bytes whole = Archive(sources, encrypted)[0];
        const auto size = static_cast<int64_t>(whole.size());
        // The first volume holds the catalog whole, its volume header and trailer besides.
        const int64_t pieceSize = std::max(size / 3 + 1, CatalogEnd(whole) + 8);
        const std::vector<Bytes> volumes = Archive(sources, encrypted, pieceSize);
        qpfuzz::Check(volumes.size() >= 2, "a split seed did not give several volumes");
        Seed("join", name, qpfuzz::EncodeVolumes(volumes));
        Seed("catalog", name, volumes[0]);
        Seed("extract", name, volumes[0]);
    }

    void CodecSeeds() {
        for (const Source& source : Sources()) {
            std::string name = fs::path(source.relative).filename().string();
            for (bool maximum : {false, true}) {
                Bytes roundTrip = {static_cast<uint8_t>(maximum ? 1 : 0)};
                roundTrip.insert(roundTrip.end(), source.bytes.begin(), source.bytes.end());
                Seed("roundtrip", name + (maximum ? ".max" : ".fast"), roundTrip);
            }
            const Bytes records = EncodeMember(source.bytes, true);
            Bytes block = {static_cast<uint8_t>(source.bytes.size()),
                           static_cast<uint8_t>(source.bytes.size() >> 8)};
            block.insert(block.end(), records.begin(), records.end());
            Seed("block", name, block);
        }
    }

    // Small WAV (in RIFF, RF64, BW64 and Wave64) and AIFF files in every sample width, coded by
    // the audio coder, and the sources coded by the general coder; each seed starts with the
    // member size.
    void ExtendedSeeds() {
        // Three frames of mono 16-bit audio reach the batches of several pieces; the strongest
        // effort reaches the higher orders and the other precisions.
        struct Shape {
            const char* name;
            Container container;
            int channels;
            int bytes;
            size_t samples;
            AudioEffort effort;
        };
        const AudioEffort normal = AudioEffort::Normal;
        const AudioEffort strongest = AudioEffort::Strongest;
        const Container wave = Container::Wave;
        const Container aiff = Container::Aiff;
        const Shape shapes[] = {{"mono8.wav", wave, 1, 1, 1500, normal},
                                {"stereo16.wav", wave, 2, 2, 1500, normal},
                                {"stereo24.wav", wave, 2, 3, 1500, normal},
                                {"quad16.wav", wave, 4, 2, 1500, normal},
                                {"stereo16.aiff", aiff, 2, 2, 1500, normal},
                                {"mono24.aiff", aiff, 1, 3, 1500, normal},
                                {"stereo16-strongest.wav", wave, 2, 2, 1500, strongest},
                                {"mono24-strongest.aiff", aiff, 1, 3, 1500, strongest},
                                {"frames16.wav", wave, 1, 2, 3 * 4096 + 100, normal},
                                {"stereo16.rf64", Container::Rf64, 2, 2, 1500, normal},
                                {"mono24.bw64", Container::Bw64, 1, 3, 1500, normal},
                                {"stereo8.w64", Container::Wave64, 2, 1, 1500, normal}};
        for (const Shape& shape : shapes) {
            const Bytes samples =
                Sine(shape.samples * static_cast<size_t>(shape.channels), shape.bytes, 37.0,
                     shape.bytes == 1 ? 90.0 : 9000.0 * shape.bytes);
            const Bytes file = AudioFile(shape.container, shape.channels, shape.bytes, samples);
            for (const HeaderForm form : {HeaderForm::Fixed, HeaderForm::Compact}) {
                const std::string name =
                    std::string(shape.name) + (form == HeaderForm::Compact ? ".compact" : "");
                Seed("audio", name,
                     WithSize(file.size(), AudioCoded(file, shape.effort, form), form));
                Seed("adaptive", name, AdaptiveSeed(file, form));
            }
            fs::create_directories(work + "/src/audio");
            qpfuzz::WriteBytes(work + "/src/audio/" + shape.name, file.data(), file.size());
        }
        GeneralSeeds();
    }

    // Each source in the general target's three ways (see GeneralFuzzer.cpp): its frame to
    // decode, a round trip repeated past the library's buffers, and its frame with one damaged
    // byte.
    void GeneralSeeds() {
        for (const Source& source : Sources()) {
            SpanSource in(source.bytes);
            VectorSink sink;
            if (EncodeGeneralMember(in, static_cast<int64_t>(source.bytes.size()), sink,
                                    kGeneralLevelNormal) != CoderStatus::Ok) {
                continue;
            }
            const std::string name = fs::path(source.relative).filename().string();
            Bytes decode = {0};
            const Bytes member = WithSize(source.bytes.size(), sink.bytes);
            decode.insert(decode.end(), member.begin(), member.end());
            Seed("general", name, decode);
            Bytes roundTrip = {1, 31, 1, 200};
            roundTrip.insert(roundTrip.end(), source.bytes.begin(), source.bytes.end());
            Seed("general", name + ".roundtrip", roundTrip);
            Bytes damage = {2, 1, 40, 0, 0x10};
            damage.insert(damage.end(), source.bytes.begin(), source.bytes.end());
            Seed("general", name + ".damage", damage);
        }
    }

    // Version-11 archives of audio, general, block-coded and stored members, after
    // ExtendedSeeds has written the audio files.
    void ExtendedArchiveSeeds() {
        extended = true;
        const std::vector<std::string> members = {"audio/stereo16.wav", "audio/mono8.wav",
                                                  "tone16.wav", "noise.bin", "empty.bin"};
        ArchiveSeed("extended.qpf", members, false);
        ArchiveSeed("extended-encrypted.qpf", members, true);
        SplitSeed("extended-split.qpf", members, false);
        const std::vector<std::string> audio = {"audio/stereo24.wav", "audio/quad16.wav",
                                                "audio/stereo16.aiff", "audio/mono24.aiff"};
        ArchiveSeed("extended-audio.qpf", audio, false);
        SplitSeed("extended-split-encrypted.qpf", audio, true);
        // Two tones with a sample in five one step off: a second of it the strongest setting codes
        // in the adaptive coding (its residuals cost less than a bit), in a version-14 archive.
        Bytes noisy;
        const Bytes noise = Noise(2 * 20000, 77);
        for (size_t i = 0; i < noise.size(); ++i) {
            const double tone = 3000 * std::sin(static_cast<double>(i / 2) / 97.3 * 6.2831853) +
                                1000 * std::sin(static_cast<double>(i / 2) / 31.7 * 6.2831853);
            const int step = noise[i] < 26 ? 1 : noise[i] < 52 ? -1 : 0;
            const auto value = static_cast<int16_t>(std::lround(tone) / (i % 2 + 1) + step);
            noisy.push_back(static_cast<uint8_t>(value));
            noisy.push_back(static_cast<uint8_t>(value >> 8));
        }
        const Bytes file = AudioFile(Container::Wave, 2, 2, noisy);
        qpfuzz::WriteBytes(work + "/src/audio/noisy16.wav", file.data(), file.size());
        Seed("adaptive", "noisy16.wav", AdaptiveSeed(file, HeaderForm::Fixed));
        strongest = true;
        ArchiveSeed("extended-adaptive.qpf", {"audio/noisy16.wav", "audio/stereo16.wav"}, false);
        strongest = false;
        extended = false;
    }

    // Jobs as ProgressFuzzer.cpp reads them: no pieces, a split and a join, three members laid
    // out as a real archive holds them, each started, advanced and done, with the pieces'
    // events where the stage has them.
    void ProgressSeeds() {
        for (uint8_t stage = 0; stage < 3; ++stage) {
            Bytes job = {stage, 47};
            Put(job, 0, 4, false);  // no stub before the archive
            job.push_back(2);       // 1 + 2 members
            uint32_t offset = 100;
            for (uint8_t member = 0; member < 3; ++member) {
                const uint32_t size = 300000u * (member + 1);
                job.push_back(member);
                Put(job, size, 4, false);
                Put(job, size / 2, 4, false);
                Put(job, offset, 4, false);
                Put(job, 0, 4, false);
                offset += size / 2;
            }
            if (stage == 2) AddEvents(job, {{1, 0}, {2, 50}, {2, 100}});
            for (uint8_t member = 0; member < 3; ++member) {
                AddEvents(job, {{0, member}, {2, 25}, {2, 50}, {3, member}});
            }
            if (stage == 1) AddEvents(job, {{4, 0}, {1, 0}, {2, 40}, {4, 50}, {1, 1}, {4, 100}});
            Seed("progress", "job" + std::to_string(stage), job);
        }
    }

    // Each source in the sealed target's three ways (see SealedStreamFuzzer.cpp): sealed under
    // the test key with and without the additional data, to open; repeated past two chunk seams
    // to round-trip; and with a flipped byte, a cut and a dropped chunk.
    void SealedSeeds() {
        const SealKey key(qpfuzz::kSealTestKey);
        const std::span<const uint8_t> additionalData(
            reinterpret_cast<const uint8_t*>(qpfuzz::kSealTestAdditionalData),
            sizeof qpfuzz::kSealTestAdditionalData - 1);
        for (const Source& source : Sources()) {
            const std::string name = fs::path(source.relative).filename().string();
            for (bool bound : {false, true}) {
                const SealedBytes sealed = SealBytes(
                    key, source.bytes, bound ? additionalData : std::span<const uint8_t>());
                Bytes open = {0, static_cast<uint8_t>(bound ? 0x81 : 0x20)};
                open.insert(open.end(), sealed.header.begin(), sealed.header.end());
                open.insert(open.end(), sealed.bytes.begin(), sealed.bytes.end());
                Seed("sealed", name + (bound ? ".bound" : ".open"), open);
            }
            const uint8_t repeats = static_cast<uint8_t>(std::min<size_t>(
                63, 2 * kSealChunkBytes / std::max<size_t>(source.bytes.size(), 1)));
            Bytes roundTrip = {1, repeats, 100, 7};
            roundTrip.insert(roundTrip.end(), source.bytes.begin(), source.bytes.end());
            Seed("sealed", name + ".roundtrip", roundTrip);
            // Edits: a byte of the middle flipped, a cut with the size kept, the first chunk
            // dropped.
            Bytes damage = {2, repeats, 3, 0, 0x00, 0x80, 0x04, 2, 0x00, 0xF0, 0, 5, 0, 0, 0};
            damage.insert(damage.end(), source.bytes.begin(), source.bytes.end());
            Seed("sealed", name + ".damage", damage);
        }
    }

private:
    static void AddEvents(Bytes& job, const std::vector<std::pair<uint8_t, uint8_t>>& events) {
        for (const auto& [kind, argument] : events) {
            job.push_back(kind);
            job.push_back(argument);
        }
    }

    static Bytes AudioCoded(const Bytes& file, AudioEffort effort,
                            HeaderForm form = HeaderForm::Fixed) {
        const auto layout = RecogniseAudio(file, static_cast<int64_t>(file.size()));
        SpanSource source(file);
        VectorSink sink;
        qpfuzz::Check(
            layout && EncodeAudioMember(*layout, source, static_cast<int64_t>(file.size()), sink,
                                        effort, nullptr, form) == CoderStatus::Ok,
            "an audio seed was not coded");
        return sink.bytes;
    }

    static Bytes AdaptiveCoded(const Bytes& file, HeaderForm form = HeaderForm::Fixed) {
        const auto layout = RecogniseAudio(file, static_cast<int64_t>(file.size()));
        SpanSource source(file);
        VectorSink sink;
        qpfuzz::Check(
            layout && EncodeAdaptiveAudioMember(*layout, source, static_cast<int64_t>(file.size()),
                                                sink, nullptr, form) == CoderStatus::Ok,
            "an adaptive audio seed was not coded");
        return sink.bytes;
    }

    // The adaptive target's input: bit 29 of the size field asks for the stepped form, which
    // the coder writes.
    static Bytes AdaptiveSeed(const Bytes& file, HeaderForm form) {
        Bytes seed = WithSize(file.size(), AdaptiveCoded(file, form), form);
        seed[3] |= 0x20;
        return seed;
    }

    // The member size, and bit 30 of its field for a compact member header (MemberDecoderFuzz.h).
    static Bytes WithSize(size_t size, const Bytes& coded, HeaderForm form = HeaderForm::Fixed) {
        Bytes seed(4 + coded.size());
        for (size_t i = 0; i < 4; ++i) {
            seed[i] = static_cast<uint8_t>(size >> (8 * i));
        }
        if (form == HeaderForm::Compact) seed[3] |= 0x40;
        std::copy(coded.begin(), coded.end(), seed.begin() + 4);
        return seed;
    }

    static void Put(Bytes& out, uint32_t value, int bytes, bool big) {
        for (int i = 0; i < bytes; ++i) {
            out.push_back(static_cast<uint8_t>(value >> (8 * (big ? bytes - 1 - i : i))));
        }
    }
    static void PutId(Bytes& out, const char* id) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<uint8_t>(id[i]));
        }
    }

    // `samples` little-endian, as Sine makes them; 8-bit WAV samples are unsigned.
    static Bytes Wave(int channels, int bytes, Bytes samples) {
        if (bytes == 1) {
            for (uint8_t& b : samples) {
                b = static_cast<uint8_t>(b + 128);
            }
        }
        Bytes out;
        PutId(out, "RIFF");
        Put(out, static_cast<uint32_t>(36 + samples.size()), 4, false);
        PutId(out, "WAVE");
        PutId(out, "fmt ");
        Put(out, 16, 4, false);
        Put(out, 1, 2, false);
        Put(out, static_cast<uint32_t>(channels), 2, false);
        Put(out, 44100, 4, false);
        Put(out, static_cast<uint32_t>(44100 * channels * bytes), 4, false);
        Put(out, static_cast<uint32_t>(channels * bytes), 2, false);
        Put(out, static_cast<uint32_t>(8 * bytes), 2, false);
        PutId(out, "data");
        Put(out, static_cast<uint32_t>(samples.size()), 4, false);
        out.insert(out.end(), samples.begin(), samples.end());
        return out;
    }

    enum class Container { Wave, Aiff, Rf64, Bw64, Wave64 };

    static Bytes AudioFile(Container container, int channels, int bytes, const Bytes& samples) {
        switch (container) {
            case Container::Aiff:
                return Aiff(channels, bytes, samples);
            case Container::Rf64:
                return Rf64(Wave(channels, bytes, samples), "RF64");
            case Container::Bw64:
                return Rf64(Wave(channels, bytes, samples), "BW64");
            case Container::Wave64:
                return Wave64(Wave(channels, bytes, samples));
            case Container::Wave:
                break;
        }
        return Wave(channels, bytes, samples);
    }

    // A 44-byte WAV header's file as RF64 or BW64: 0xFFFFFFFF in the 32-bit sizes, the 64-bit
    // ones in a ds64 chunk first after WAVE.
    static Bytes Rf64(const Bytes& wave, const char* id) {
        const uint64_t dataSize = wave.size() - 44;
        const uint64_t blockAlign = wave[32] | wave[33] << 8;
        const uint64_t frames = dataSize / blockAlign;
        Bytes out;
        PutId(out, id);
        Put(out, 0xFFFFFFFF, 4, false);
        PutId(out, "WAVE");
        PutId(out, "ds64");
        Put(out, 28, 4, false);
        for (const uint64_t size : {uint64_t{wave.size() + 28}, dataSize, frames}) {
            Put(out, static_cast<uint32_t>(size), 4, false);
            Put(out, static_cast<uint32_t>(size >> 32), 4, false);
        }
        Put(out, 0, 4, false);  // no table
        out.insert(out.end(), wave.begin() + 12, wave.begin() + 40);
        Put(out, 0xFFFFFFFF, 4, false);
        out.insert(out.end(), wave.begin() + 44, wave.end());
        return out;
    }

    // A 44-byte WAV header's file as Wave64: GUID ids, 64-bit sizes that count the 24-byte chunk
    // header, chunks aligned to 8 bytes.
    static Bytes Wave64(const Bytes& wave) {
        const uint8_t riffTail[12] = {0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6,
                                      0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
        const uint8_t waveTail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                      0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
        const auto chunk = [&](Bytes& out, const char* id, const uint8_t* tail, uint64_t body) {
            PutId(out, id);
            out.insert(out.end(), tail, tail + 12);
            Put(out, static_cast<uint32_t>(body + 24), 4, false);
            Put(out, static_cast<uint32_t>((body + 24) >> 32), 4, false);
        };
        const uint64_t dataSize = wave.size() - 44;
        Bytes out;
        chunk(out, "riff", riffTail, 0);  // patched below
        PutId(out, "wave");
        out.insert(out.end(), waveTail, waveTail + 12);
        chunk(out, "fmt ", waveTail, 16);
        out.insert(out.end(), wave.begin() + 20, wave.begin() + 36);
        chunk(out, "data", waveTail, dataSize);
        out.insert(out.end(), wave.begin() + 44, wave.end());
        while (out.size() % 8 != 0) {
            out.push_back(0);
        }
        for (size_t i = 0; i < 8; ++i) {
            out[16 + i] = static_cast<uint8_t>(static_cast<uint64_t>(out.size()) >> (8 * i));
        }
        return out;
    }

    // The same samples big-endian in an AIFF file.
    static Bytes Aiff(int channels, int bytes, Bytes samples) {
        for (size_t i = 0; i + static_cast<size_t>(bytes) <= samples.size();
             i += static_cast<size_t>(bytes)) {
            std::reverse(samples.begin() + static_cast<long>(i),
                         samples.begin() + static_cast<long>(i) + bytes);
        }
        Bytes out;
        PutId(out, "FORM");
        Put(out, static_cast<uint32_t>(46 + samples.size()), 4, true);
        PutId(out, "AIFF");
        PutId(out, "COMM");
        Put(out, 18, 4, true);
        Put(out, static_cast<uint32_t>(channels), 2, true);
        Put(out, static_cast<uint32_t>(samples.size()) / static_cast<uint32_t>(channels * bytes), 4,
            true);
        Put(out, static_cast<uint32_t>(8 * bytes), 2, true);
        const uint8_t rate[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
        out.insert(out.end(), rate, rate + 10);
        PutId(out, "SSND");
        Put(out, static_cast<uint32_t>(8 + samples.size()), 4, true);
        Put(out, 0, 4, true);
        Put(out, 0, 4, true);
        out.insert(out.end(), samples.begin(), samples.end());
        return out;
    }

    std::string output;
    std::string work;
    bool extended = false;
    bool strongest = false;  // with `extended`: adaptive audio members, version 14
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_fuzz_seeds OUTPUT_FOLDER PINNED_ARCHIVES_FOLDER\n");
        return 2;
    }
    qpfuzz::Sandbox::Get().Reset();
    SeedMaker seeds(argv[1]);
    const std::vector<std::string> all = {"tone8.raw", "noise.bin",  "tone16.wav",
                                          "empty.bin", "tone24.raw", "sub/dir/short.raw"};
    seeds.ArchiveSeed("plain.qpf", {"tone8.raw", "tone16.wav"}, false);
    seeds.ArchiveSeed("coded8.qpf", {"tone8.raw"}, false);
    seeds.ArchiveSeed("coded16.qpf", {"tone16.wav"}, false);
    seeds.ArchiveSeed("coded24.qpf", {"tone24.raw"}, false);
    seeds.ArchiveSeed("stored.qpf", {"noise.bin"}, false);
    seeds.ArchiveSeed("empty-member.qpf", {"empty.bin"}, false);
    seeds.ArchiveSeed("several.qpf", all, false);
    seeds.ArchiveSeed("encrypted.qpf", all, true);
    seeds.SplitSeed("split.qpf", all, false);
    seeds.SplitSeed("split-encrypted.qpf", all, true);
    seeds.CodecSeeds();
    seeds.ExtendedSeeds();
    seeds.ExtendedArchiveSeeds();
    seeds.ProgressSeeds();
    seeds.SealedSeeds();
    seeds.PinnedSeeds(argv[2]);
    seeds.JpegSeeds();
    return 0;
}
