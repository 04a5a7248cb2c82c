// The extended format's member coders on one file, for whole-process comparisons with other
// tools (tools/audio-material.sh): `member_coder c [-m | --fast] IN OUT` chooses the coding on a
// sample and codes the whole file as the archive writer would; `member_coder d IN OUT` restores it.
// OUT holds the member size (8 bytes), the coding byte and the coded data.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/AdaptiveAudio.h"
#include "codec/AudioCoder.h"
#include "codec/FormatSearch.h"
#include "codec/GeneralCoder.h"
#include "codec/JpegMember.h"
#include "codec/MemberCoding.h"

using namespace quillpak;

namespace {

// Deleter for File, so each stream is closed on every early return from Compress and Decompress.
// unique_ptr never calls it for a null pointer, so a failed fopen needs no special case.
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

class FileSource final : public ByteSource {
public:
    explicit FileSource(std::FILE* file) : file(file) {}
    // Returns the count actually read, which is short at end of file, or -1 once the stream
    // reports an error.
    int64_t Read(uint8_t* out, int64_t count) override {
        const size_t n = std::fread(out, 1, static_cast<size_t>(count), file);
        return std::ferror(file) ? -1 : static_cast<int64_t>(n);
    }

private:
    std::FILE* file;
};

class FileSink final : public ByteSink {
public:
    explicit FileSink(std::FILE* file) : file(file) {}
    // Succeeds only when every byte was written.
    bool Write(const uint8_t* bytes, int64_t count) override {
        return std::fwrite(bytes, 1, static_cast<size_t>(count), file) ==
               static_cast<size_t>(count);
    }

private:
    std::FILE* file;
};

// Seeks to the end and reads the position there as the length, then rewinds, so the next read
// starts at the first byte.
int64_t FileLength(std::FILE* file) {
    std::fseek(file, 0, SEEK_END);
    const long length = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    return length;
}

int Compress(const char* inPath, const char* outPath, CodingEffort effort) {
    const File in(std::fopen(inPath, "rb"));
    const File out(std::fopen(outPath, "wb"));
    if (!in || !out) {
        return 2;
    }
    const int64_t size = FileLength(in.get());
    // The sample is the first kChoiceSampleBytes bytes, or the whole file when the file is
    // shorter. The coding is chosen from this sample, the file size and the audio excerpt read
    // below.
    std::vector<uint8_t> sample(static_cast<size_t>(std::min<int64_t>(size, kChoiceSampleBytes)));
    if (std::fread(sample.data(), 1, sample.size(), in.get()) != sample.size()) {
        return 2;
    }
    std::vector<uint8_t> audioTrial;
    // For a recognised audio layout, a second excerpt is read for trial coding, at the offset and
    // length the layout gives; otherwise the trial stays empty.
    if (const auto layout = RecogniseAudio(sample, size)) {
        const AudioTrial trial = AudioTrialOf(*layout);
        audioTrial.resize(static_cast<size_t>(trial.length));
        if (std::fseek(in.get(), static_cast<long>(trial.offset), SEEK_SET) != 0 ||
            std::fread(audioTrial.data(), 1, audioTrial.size(), in.get()) != audioTrial.size()) {
            return 2;
        }
    }
    // Both reads moved the file position, and the coders read the member through source from its
    // first byte, so the file must be rewound first.
    std::fseek(in.get(), 0, SEEK_SET);
    const CodingPlan plan = ChooseMemberCoding(sample, size, effort, audioTrial);
    FileSource source(in.get());
    FileSink sink(out.get());
    // The header holds the member size in 8 bytes, least significant first, then the coding byte;
    // a size of 1000 gives E8 03 followed by six zero bytes.
    uint8_t header[9];
    for (int i = 0; i < 8; ++i) {
        header[i] = static_cast<uint8_t>(static_cast<uint64_t>(size) >> (8 * i));
    }
    // The byte written and the switch below both use WrittenCoding of the plan's choice, so
    // Decompress dispatches on the same value the encoder used.
    const MemberCoding coding = WrittenCoding(plan.coding);
    header[8] = static_cast<uint8_t>(coding);
    if (!sink.Write(header, 9)) {
        return 2;
    }
    CoderStatus status = CoderStatus::Ok;
    switch (coding) {
        case MemberCoding::Audio:
        case MemberCoding::CompactAudio:
            status = EncodeAudioMember(plan.layout, source, size, sink, AudioEffortFor(effort),
                                       nullptr, HeaderFormOf(coding));
            break;
        case MemberCoding::AdaptiveAudio:
        case MemberCoding::ShapedAdaptiveAudio:
        case MemberCoding::CompactShapedAdaptiveAudio:
        case MemberCoding::CompactSteppedAdaptiveAudio:
            status = EncodeAdaptiveAudioMember(plan.layout, source, size, sink, nullptr,
                                               HeaderFormOf(coding), AdaptiveFormOf(coding));
            break;
        case MemberCoding::General:
        case MemberCoding::Group:  // a group of one member is a general member
            status = EncodeGeneralMember(source, size, sink, GeneralLevelFor(effort));
            break;
        case MemberCoding::Jpeg:
            status = EncodeJpegMember(source, size, sink, GeneralLevelFor(effort));
            break;
        case MemberCoding::Blocks: {
            // Block coding works on the whole member in memory: all of it is read before coding,
            // and strongest effort is passed as a flag.
            std::vector<uint8_t> bytes(static_cast<size_t>(size));
            if (!ReadExactly(source, bytes.data(), size)) {
                return 2;
            }
            const std::vector<uint8_t> records =
                EncodeMember(bytes, effort == CodingEffort::Strongest);
            if (!sink.Write(records.data(), static_cast<int64_t>(records.size()))) {
                return 2;
            }
            break;
        }
    }
    // Exit code 0 means success and 1 means a coder failed; 2 means a file could not be opened, or
    // a read or write done in this function failed.
    return status == CoderStatus::Ok ? 0 : 1;
}

int Decompress(const char* inPath, const char* outPath) {
    const File in(std::fopen(inPath, "rb"));
    const File out(std::fopen(outPath, "wb"));
    if (!in || !out) {
        return 2;
    }
    // The coded bytes are everything after the 9-byte header; a file shorter than the header gives
    // a negative count and exit code 1.
    const int64_t coded = FileLength(in.get()) - 9;
    uint8_t header[9];
    if (coded < 0 || std::fread(header, 1, 9, in.get()) != 9) {
        return 1;
    }
    int64_t size = 0;
    // Rebuilds the size from the 8 little-endian bytes that Compress wrote.
    for (int i = 0; i < 8; ++i) {
        size |= int64_t{header[i]} << (8 * i);
    }
    FileSource source(in.get());
    FileSink sink(out.get());
    // Starts as Damaged, so a coding byte that matches no case below ends in exit code 1.
    CoderStatus status = CoderStatus::Damaged;
    const auto coding = static_cast<MemberCoding>(header[8]);
    switch (coding) {
        case MemberCoding::Audio:
        case MemberCoding::CompactAudio:
            status = DecodeAudioMember(source, coded, size, sink, nullptr, HeaderFormOf(coding));
            break;
        case MemberCoding::AdaptiveAudio:
        case MemberCoding::ShapedAdaptiveAudio:
        case MemberCoding::CompactShapedAdaptiveAudio:
        case MemberCoding::CompactSteppedAdaptiveAudio:
            status = DecodeAdaptiveAudioMember(source, coded, size, sink, nullptr,
                                               AdaptiveFormOf(coding), HeaderFormOf(coding));
            break;
        case MemberCoding::General:
        case MemberCoding::Group:
            status = DecodeGeneralMember(source, coded, size, sink);
            break;
        case MemberCoding::Jpeg:
            status = DecodeJpegMember(source, coded, size, sink);
            break;
        case MemberCoding::Blocks: {
            // Reads all coded records into memory and decodes them at once; Ok requires the read,
            // the decode and the write all to succeed.
            std::vector<uint8_t> records(static_cast<size_t>(coded));
            std::vector<uint8_t> bytes;
            if (ReadExactly(source, records.data(), coded) &&
                DecodeMember(records, static_cast<int32_t>(size), bytes) &&
                sink.Write(bytes.data(), static_cast<int64_t>(bytes.size()))) {
                status = CoderStatus::Ok;
            }
            break;
        }
    }
    return status == CoderStatus::Ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // args drops the program name, so args[i] is argv[i + 1]; the paths are taken from argv with
    // that offset.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "c") {
        return Compress(argv[2], argv[3], CodingEffort::Normal);
    }
    // Only -m (strongest) and --fast (fast) are accepted as the extra option; anything else falls
    // through to the usage message.
    if (args.size() == 4 && args[0] == "c" && (args[1] == "-m" || args[1] == "--fast")) {
        return Compress(argv[3], argv[4],
                        args[1] == "-m" ? CodingEffort::Strongest : CodingEffort::Fast);
    }
    if (args.size() == 3 && args[0] == "d") {
        return Decompress(argv[2], argv[3]);
    }
    // Any other argument list gets the usage message and exit code 2.
    std::fprintf(stderr, "usage: member_coder c [-m | --fast] IN OUT | member_coder d IN OUT\n");
    return 2;
}
