// Each signature is what the format's own readers check. Formats that may hold plain data
// (TIFF, BMP, PDF, tar, WAV) are left to the trials; so are bare MPEG audio frames and JPEG XL
// codestreams, whose first two bytes also start many a run of samples.
#include "codec/KnownFormats.h"

#include <algorithm>
#include <string_view>

namespace quillpak {

namespace {

struct Signature {
    size_t offset;
    std::string_view bytes;
};

using namespace std::string_view_literals;

constexpr Signature kJpeg = {0, "\xFF\xD8\xFF"sv};

constexpr Signature kSignatures[] = {
    kJpeg,
    {0, "\x89PNG\r\n\x1A\n"sv},               // PNG
    {0, "GIF87a"sv},                          // GIF
    {0, "GIF89a"sv},                          //
    {8, "WEBP"sv},                            // WebP, behind "RIFF" and a size
    {0, "\x00\x00\x00\x0CJXL \r\n\x87\n"sv},  // JPEG XL container
    {0, "fLaC"sv},                            // FLAC
    {0, "OggS"sv},                            // Ogg: Vorbis, Opus, FLAC
    {0, "ID3"sv},                             // MP3 with its tag in front
    {0, "wvpk"sv},                            // WavPack
    {0, "MAC "sv},                            // Monkey's Audio
    {4, "ftyp"sv},                            // MP4, M4A, MOV, HEIF, AVIF
    {0, "\x1A\x45\xDF\xA3"sv},                // Matroska, WebM
    {0, "PK\x03\x04"sv},                      // zip, jar, docx, odt, apk, epub
    {0, "\x1F\x8B"sv},                        // gzip
    {0,
     "\xFD"
     "7zXZ\x00"sv},                   // xz
    {0, "\x28\xB5\x2F\xFD"sv},        // zstd
    {0, "BZh"sv},                     // bzip2
    {0, "7z\xBC\xAF\x27\x1C"sv},      // 7z
    {0, "Rar!\x1A\x07"sv},            // RAR
    {0, "\x04\x22\x4D\x18"sv},        // LZ4 frame
    {0, "LZIP"sv},                    // lzip
    {0, "!<arch>\ndebian-binary"sv},  // Debian package: compressed members
    {0, "\xED\xAB\xEE\xDB"sv},        // RPM
};

bool Matches(std::span<const uint8_t> head, const Signature& signature) {
    if (head.size() < signature.offset + signature.bytes.size()) return false;
    return std::equal(signature.bytes.begin(), signature.bytes.end(),
                      head.begin() + static_cast<std::ptrdiff_t>(signature.offset),
                      [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

}  // namespace

bool IsCompressedFormat(std::span<const uint8_t> head) {
    return std::any_of(std::begin(kSignatures), std::end(kSignatures),
                       [&](const Signature& signature) { return Matches(head, signature); });
}

bool IsJpeg(std::span<const uint8_t> head) {
    return Matches(head, kJpeg);
}

}  // namespace quillpak
