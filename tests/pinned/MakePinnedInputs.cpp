// Writes the pinned archives' inputs and the stand-in stub, for tools/make-pinned-archives.sh.
#include <cstdio>
#include <fstream>

#include "tests/pinned/PinnedInputs.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pinned_inputs INPUT-FOLDER STUB-FILE\n");
        return 2;
    }
    quillpak::pinned::WritePinnedInputs(argv[1]);
    std::ofstream(argv[2], std::ios::binary) << quillpak::pinned::PinnedStub();
    return 0;
}
