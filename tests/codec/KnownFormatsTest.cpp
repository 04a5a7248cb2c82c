// Compressed formats recognised by their first bytes, and when too large for a group stored
// without a trial but in the strongest setting; files that only look alike, or are cut short
// inside a signature, go to the trials.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/KnownFormats.h"
#include "codec/MemberCoding.h"

namespace quillpak {

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::string_literals;

Bytes BytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

struct HeadCase {
    const char* name;
    std::string head;
    bool compressed;
};

const HeadCase kHeads[] = {
    {"JPEG", "\xFF\xD8\xFF\xE0\x00\x10JFIF"s, true},
    {"PNG", "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s, true},
    {"GIF 87a", "GIF87a\x10\x00"s, true},
    {"GIF 89a", "GIF89a\x10\x00"s, true},
    {"WebP", "RIFF\x24\x00\x00\x00WEBPVP8 "s, true},
    {"JPEG XL container", "\x00\x00\x00\x0CJXL \r\n\x87\n"s, true},
    {"FLAC", "fLaC\x00\x00\x00\x22"s, true},
    {"Ogg", "OggS\x00\x02"s, true},
    {"MP3 with a tag", "ID3\x04\x00\x00"s, true},
    {"WavPack", "wvpk\x20\x00"s, true},
    {"Monkey's Audio", "MAC \x96\x0F"s, true},
    {"MP4",
     "\x00\x00\x00\x20"
     "ftypisom"s,
     true},
    {"Matroska", "\x1A\x45\xDF\xA3\x9F"s, true},
    {"zip, jar, docx", "PK\x03\x04\x14\x00"s, true},
    {"gzip", "\x1F\x8B\x08\x00"s, true},
    {"xz",
     "\xFD"
     "7zXZ\x00\x00"s,
     true},
    {"zstd", "\x28\xB5\x2F\xFD\x04"s, true},
    {"bzip2", "BZh91AY&SY"s, true},
    {"7z", "7z\xBC\xAF\x27\x1C\x00\x04"s, true},
    {"RAR", "Rar!\x1A\x07\x01\x00"s, true},
    {"LZ4", "\x04\x22\x4D\x18\x64"s, true},
    {"lzip", "LZIP\x01"s, true},
    {"Debian package", "!<arch>\ndebian-binary   1700000000"s, true},
    {"RPM", "\xED\xAB\xEE\xDB\x03\x00"s, true},
    // What may hold plain data, or only looks alike.
    {"empty", ""s, false},
    {"PNG cut short", "\x89PN"s, false},
    {"WebP cut short", "RIFF\x24\x00\x00\x00WEB"s, false},
    {"WAV", "RIFF\x24\x00\x00\x00WAVEfmt "s, false},
    {"AVI",
     "RIFF\x24\x00\x00\x00"
     "AVI LIST"s,
     false},
    {"other ar archive", "!<arch>\nlibfoo.o/       "s, false},
    {"TIFF", "II*\x00\x08\x00"s, false},
    {"BMP", "BM\x36\x00\x0C\x00"s, false},
    {"PDF", "%PDF-1.7\n"s, false},
    {"text", "Quillpak notes\n"s, false},
    {"samples", "\xFF\xFB\x90\x64\xFF\x0A\x00\x01"s, false},
};

TEST(KnownFormats, RecognisedByTheirFirstBytes) {
    for (const HeadCase& c : kHeads) {
        EXPECT_EQ(IsCompressedFormat(BytesOf(c.head)), c.compressed) << c.name;
    }
}

// Behind each signature, text that every coder would shrink: stored all the same by the fast
// and normal settings when the file is too large to join a group, while the same text without
// the signature is coded. The strongest setting tries them as any other file, but gives JPEGs to
// their own coder. A small one goes to the general compressor, so as not to cut a group of the
// members around it.
TEST(KnownFormats, StoredWithoutATrialButByTheStrongestSetting) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i % 50) + " of the notes\n";
    std::string large;
    while (static_cast<int64_t>(large.size()) <= kGroupedMemberBytes) large += text;
    for (const CodingEffort effort :
         {CodingEffort::Fast, CodingEffort::Normal, CodingEffort::Strongest}) {
        const bool tried = effort == CodingEffort::Strongest;
        for (const std::string* body : {&text, &large}) {
            const Bytes plain = BytesOf(*body);
            EXPECT_FALSE(
                ChooseMemberCoding(plain, static_cast<int64_t>(plain.size()), effort).stored);
        }
        for (const HeadCase& c : kHeads) {
            if (!c.compressed) continue;
            const Bytes small = BytesOf(c.head + text);
            const CodingPlan smallPlan =
                ChooseMemberCoding(small, static_cast<int64_t>(small.size()), effort);
            EXPECT_FALSE(smallPlan.stored) << c.name;
            // The strongest setting's JPEG coder falls back to the general compressor by itself.
            const bool jpeg = tried && IsJpeg(small);
            EXPECT_EQ(smallPlan.coding, jpeg ? MemberCoding::Jpeg : MemberCoding::General)
                << c.name;
            // The head is all the writer samples of a large member.
            Bytes head = BytesOf(c.head + large);
            const auto size = static_cast<int64_t>(head.size());
            head.resize(static_cast<size_t>(kChoiceSampleBytes));
            EXPECT_EQ(ChooseMemberCoding(head, size, effort).stored, !tried) << c.name;
        }
    }
}

}  // namespace

}  // namespace quillpak
