// Catalog loading of arbitrary bytes, once with the seeds' key at hand and once with the key
// question cancelled. Whatever the bytes: no crash, no leak, no read out of bounds, at most one
// report, and a catalog either whole or empty.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "archive/MediaArchive.h"
#include "archive/Options.h"
#include "fuzz/FuzzSupport.h"
#include "platform/core/ScriptedHost.h"

using namespace quillpak;

namespace {

void LoadOnce(const std::string& path, bool withKey) {
    qpfuzz::ResetEngineState();
    ScopedScriptedHost scripted;
    if (withKey) {
        scripted.host.KeyNext(qpfuzz::kSeedKey);
    }
    MediaArchive archive(path);
    const auto entries = archive.LoadCatalog();
    const size_t reports = scripted.host.boxes.size();
    qpfuzz::Check(reports <= 1, "more than one report for one catalog");
    if (reports == 1 || CancelRequested()) {
        qpfuzz::Check(entries.empty(), "entries kept after a failed catalog");
        return;
    }
    qpfuzz::Check(entries.size() == static_cast<size_t>(std::max(archive.MemberCount(), 0)),
                  "catalog size differs from the member count");
    for (const auto& entry : entries) {
        qpfuzz::Check(entry->fileSize >= 0, "negative member size accepted");
        qpfuzz::Check(entry->archive == &archive, "entry does not point to its archive");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qpfuzz::Sandbox& sandbox = qpfuzz::Sandbox::Get();
    sandbox.Reset();
    const std::string path = sandbox.Path("input.qpf");
    qpfuzz::WriteBytes(path, data, size);
    LoadOnce(path, true);
    LoadOnce(path, false);
    return 0;
}
