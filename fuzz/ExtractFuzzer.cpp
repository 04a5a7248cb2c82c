// Extraction of arbitrary bytes: the catalog is loaded (with the seeds' key) and every member is
// extracted into a folder three levels below the sandbox. Whatever the bytes: no crash, no leak,
// bounded memory, at most one report per job, nothing written outside the destination, no
// temporary file and no partial member left behind.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/ArchiveReader.h"
#include "archive/ScriptedObserver.h"
#include "fuzz/FuzzSupport.h"

using namespace quillpak;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qpfuzz::Sandbox& sandbox = qpfuzz::Sandbox::Get();
    sandbox.Reset();
    const std::string path = sandbox.Path("input.qpf");
    qpfuzz::WriteBytes(path, data, size);
    const JobOptions options = qpfuzz::FreshJobOptions();

    ScriptedObserver observer;
    CancelToken cancel;
    observer.KeyNext(qpfuzz::kSeedKey);
    ArchiveReader archive(path);
    const auto entries = archive.LoadCatalog({options, observer, cancel});
    if (entries.empty()) {
        return 0;
    }

    observer.Clear();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        archive.AddMember(it->get());
    }
    const JobResult result = archive.Extract({options, observer, cancel});
    const bool failed = result == JobResult::Failed;
    qpfuzz::Check(observer.boxes.size() <= 1, "more than one report for one extraction");
    qpfuzz::Check(!failed || observer.boxes.size() == 1, "a failed extraction without its report");
    const std::vector<std::string> finished = qpfuzz::FinishedPaths(observer);
    qpfuzz::Check(failed || finished.size() == entries.size(),
                  "an extraction without a report left members out");
    qpfuzz::CheckSandboxAfterJob({"input.qpf"}, finished);
    qpfuzz::Check(qpfuzz::ReadBytes(path) == qpfuzz::Bytes(data, data + size),
                  "the archive was changed by its extraction");
    archive.ClearMembers();
    return 0;
}
