// Catalog loading of arbitrary bytes, once with the seeds' key at hand and once with the key
// question cancelled. Whatever the bytes: no crash, no leak, no read out of bounds, at most one
// report, and a catalog either whole or empty.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "archive/ArchiveReader.h"
#include "archive/ScriptedObserver.h"
#include "fuzz/FuzzSupport.h"

using namespace quillpak;

namespace {

void LoadOnce(const std::string& path, bool withKey) {
    const JobOptions options = qpfuzz::FreshJobOptions();
    ScriptedObserver observer;
    CancelToken cancel;
    if (withKey) {
        observer.KeyNext(qpfuzz::kSeedKey);
    }
    ArchiveReader archive(path);
    const auto entries = archive.LoadCatalog({options, observer, cancel});
    const size_t reports = observer.boxes.size();
    qpfuzz::Check(reports <= 1, "more than one report for one catalog");
    qpfuzz::Check((reports == 1) == (archive.LastResult() == JobResult::Failed),
                  "a catalog failed without its report, or a report did not fail it");
    if (reports == 1 || cancel.Cancelled()) {
        qpfuzz::Check(entries.empty(), "entries kept after a failed catalog");
        return;
    }
    qpfuzz::Check(entries.size() == static_cast<size_t>(std::max(archive.MemberCount(), 0)),
                  "catalog size differs from the member count");
    for (const auto& entry : entries) {
        qpfuzz::Check(entry->fileSize >= 0, "negative member size accepted");
        qpfuzz::Check(!entry->failed, "a listed member is marked failed");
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
