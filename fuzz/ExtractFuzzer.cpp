// Extraction of arbitrary bytes: the catalog is loaded (with the seeds' key) and every member is
// extracted into a folder three levels below the sandbox. Whatever the bytes: no crash, no leak,
// bounded memory, at most one report per job, nothing written outside the destination, no
// temporary file and no partial member left behind.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"

using namespace quillpak;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qpfuzz::Sandbox& sandbox = qpfuzz::Sandbox::Get();
    sandbox.Reset();
    const std::string path = sandbox.Path("input.qpf");
    qpfuzz::WriteBytes(path, data, size);
    qpfuzz::ExtractEverything(path, qpfuzz::Bytes(data, data + size));
    return 0;
}
