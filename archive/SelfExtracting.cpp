// Finding the archive behind a self-extractor stub.
#include "archive/SelfExtracting.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/core/Files.h"

namespace quillpak {

std::array<char, kMarkerLength> MakeArchiveMarker() {
    // Each character is one less than the marker's, so this text never matches it. Volatile,
    // so the compiler cannot fold the sum into constants that spell the marker in the image.
    static const volatile char source[] = "wjpgyzhkupfj";
    std::array<char, kMarkerLength> marker{};
    for (int i = 0; i < kMarkerLength; ++i) marker[i] = static_cast<char>(source[i] + 1);
    return marker;
}

int32_t FindArchive(const std::string& path) {
    int handle = files::OpenForReading(path);
    if (handle < 0) return -1;
    std::vector<char> head(kStubSearchLimit);
    int64_t length = files::Read(handle, head.data(), kStubSearchLimit);
    files::Close(handle);
    auto marker = MakeArchiveMarker();
    auto end = head.begin() + length;
    auto found = std::search(head.begin(), end, marker.begin(), marker.end());
    if (found == end) return -1;
    return static_cast<int32_t>(found - head.begin()) + kMarkerLength;
}

bool LooksLikeProgram(const std::string& path) {
    int handle = files::OpenForReading(path);
    char magic[4] = {};
    bool read = handle >= 0 && files::Read(handle, magic, 4) == 4;
    files::Close(handle);
    return read && std::memcmp(magic,
                               "\x7f"
                               "ELF",
                               4) == 0;
}

}  // namespace quillpak
