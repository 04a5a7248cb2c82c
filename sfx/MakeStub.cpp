// Build step: writes Quillpak.bin, the self-extractor's stripped image followed by the 12-byte
// archive marker. The image must not contain the marker already, or the archive would be looked
// for in the wrong place; with --limit, the stub must fit where the self-extractor searches.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "archive/SelfExtracting.h"

using namespace quillpak;

namespace {

int Fail(const std::string& message) {
    std::fprintf(stderr, "make_stub: %s\n", message.c_str());
    return 1;
}

}  // namespace

// make_stub [--limit] IMAGE STUB
int main(int argc, char** argv) {
    const bool limited = argc == 4 && std::strcmp(argv[1], "--limit") == 0;
    if (argc != 3 + (limited ? 1 : 0)) return Fail("usage: make_stub [--limit] IMAGE STUB");
    const std::string imagePath = argv[argc - 2];
    const std::string stubPath = argv[argc - 1];
    std::ifstream in(imagePath, std::ios::binary);
    if (!in) return Fail("cannot read " + imagePath);
    std::string stub{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto marker = MakeArchiveMarker();
    if (std::search(stub.begin(), stub.end(), marker.begin(), marker.end()) != stub.end()) {
        return Fail(imagePath + " already contains the archive marker");
    }
    stub.append(marker.begin(), marker.end());
    if (limited && stub.size() > static_cast<size_t>(kStubSearchLimit)) {
        return Fail("the stub is " + std::to_string(stub.size()) + " bytes, more than " +
                    std::to_string(kStubSearchLimit));
    }
    std::ofstream out(stubPath, std::ios::binary | std::ios::trunc);
    out.write(stub.data(), static_cast<std::streamsize>(stub.size()));
    if (!out.flush()) return Fail("cannot write " + stubPath);
    // The stub is the self-extractor program itself, so it can be run as it is.
    std::error_code error;
    std::filesystem::permissions(stubPath,
                                 std::filesystem::perms::owner_exec |
                                     std::filesystem::perms::group_exec |
                                     std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add, error);
    return error ? Fail("cannot make " + stubPath + " executable") : 0;
}
