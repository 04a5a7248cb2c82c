// Makes the seed corpora of the fuzz targets with the engine itself, so that the fuzzers start
// from well-formed inputs: small archives (plain, encrypted, coded 8-, 16- and 24-bit, stored,
// an empty member, several members in folders), split sets of one to three volumes, block
// records and raw members. Usage: make_fuzz_seeds OUTPUT_FOLDER
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "archive/MediaArchive.h"
#include "archive/Options.h"
#include "codec/FormatSearch.h"
#include "fuzz/FuzzSupport.h"
#include "platform/core/ScriptedHost.h"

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
        for (const char* target : {"catalog", "extract", "join", "block", "roundtrip"}) {
            fs::create_directories(output + "/" + target);
        }
    }

    // Compresses the named sources, in order, into one archive and returns its bytes (the
    // volumes, when `pieceSize` splits it).
    std::vector<Bytes> Archive(const std::vector<std::string>& names, bool encrypted,
                               int64_t pieceSize = 0) {
        qpfuzz::ResetEngineState();
        theOptions.useEncryption = encrypted;
        theOptions.encryptionKey = qpfuzz::kSeedKey;
        theOptions.splitMode = pieceSize > 0 ? SplitFiles : SplitNone;
        theOptions.splitFileSize = pieceSize;
        tempFolder = work;
        ScopedScriptedHost scripted;
        const std::string path = work + "/out.qpf";
        std::vector<std::unique_ptr<FileEntry>> entries;
        for (const std::string& name : names) {
            auto entry = std::make_unique<FileEntry>();
            std::string error;
            const std::string base = work + "/src/";
            qpfuzz::Check(
                MakeFileEntry(base + name, static_cast<int32_t>(base.size()), *entry, error),
                error);
            entries.push_back(std::move(entry));
        }
        MediaArchive archive(path);
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            archive.AddMember(it->get());
        }
        MediaArchive::CompressWorker(&archive);
        qpfuzz::Check(!FatalError() && scripted.host.boxes.empty(), "a seed archive failed");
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
        const Bytes bytes = Archive(sources, encrypted)[0];
        Seed("catalog", name, bytes);
        Seed("extract", name, bytes);
        Seed("join", name, qpfuzz::EncodeVolumes({bytes}));
    }

    // A split set cut into three pieces, as volumes for the join and its first piece for the
    // catalog, which reads the catalog straight from the first volume.
    void SplitSeed(const std::string& name, const std::vector<std::string>& sources,
                   bool encrypted) {
        const int64_t size = static_cast<int64_t>(Archive(sources, encrypted)[0].size());
        const std::vector<Bytes> volumes = Archive(sources, encrypted, size / 3 + 1);
        qpfuzz::Check(volumes.size() == 3, "a split seed did not give three volumes");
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

private:
    std::string output;
    std::string work;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds OUTPUT_FOLDER\n");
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
    return 0;
}
