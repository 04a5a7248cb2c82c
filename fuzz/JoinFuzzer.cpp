// Joining a split set of arbitrary volumes: the input becomes 1 to 3 volume files (see
// DecodeVolumes). The join alone must leave the volumes as they were, report exactly when it
// fails and hold its temporary file only while the job runs; when the first volume's catalog
// loads, the whole extraction (join, then members) runs too, under the same checks as the
// extraction target.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/ArchiveReader.h"
#include "archive/ScriptedObserver.h"
#include "fuzz/FuzzSupport.h"

using namespace quillpak;

namespace {

const char* const kVolumeNames[] = {"set.qpf", "set.A01", "set.A02"};

long TemporaryFiles() {
    const auto temporary = std::filesystem::directory_iterator(qpfuzz::Sandbox::Get().Temp());
    return std::distance(begin(temporary), end(temporary));
}

// A job with no members: it joins the set into one temporary file, which exists from the join's
// first piece to the job's end and is gone after it.
void JoinAlone(const std::string& first) {
    const JobOptions options = qpfuzz::FreshJobOptions();
    ScriptedObserver observer;
    CancelToken cancel;
    observer.onEvent = [](const ScriptedObserver::Received&) {
        qpfuzz::Check(TemporaryFiles() == 1, "the joined file must exist while the join runs");
    };
    ArchiveHeader known(first);
    known.flags = FlagSplit;
    ArchiveReader archive(first);
    archive.SetHeader(known);
    const bool joined = archive.Extract({options, observer, cancel}) == JobResult::Done;
    qpfuzz::Check(observer.boxes.size() == (joined ? 0u : 1u),
                  "a join must report exactly when it fails");
    qpfuzz::Check(TemporaryFiles() == 0, "the joined file must be gone after the job");
}

void ExtractSet(const std::string& first, const std::vector<std::string>& volumeNames) {
    const JobOptions options = qpfuzz::FreshJobOptions();
    ScriptedObserver observer;
    CancelToken cancel;
    observer.KeyNext(qpfuzz::kSeedKey);
    ArchiveReader archive(first);
    const auto entries = archive.LoadCatalog({options, observer, cancel});
    if (entries.empty()) {
        return;
    }
    observer.Clear();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        archive.AddMember(it->get());
    }
    const JobResult result = archive.Extract({options, observer, cancel});
    qpfuzz::Check(observer.boxes.size() <= 1, "more than one report for one extraction");
    const std::vector<std::string> finished = qpfuzz::FinishedPaths(observer);
    qpfuzz::Check(result == JobResult::Failed || finished.size() == entries.size(),
                  "an extraction without a report left members out");
    qpfuzz::CheckSandboxAfterJob(volumeNames, finished);
    archive.ClearMembers();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qpfuzz::Sandbox& sandbox = qpfuzz::Sandbox::Get();
    sandbox.Reset();
    const std::vector<qpfuzz::Bytes> volumes = qpfuzz::DecodeVolumes(data, size);
    std::vector<std::string> names;
    for (size_t i = 0; i < volumes.size(); ++i) {
        names.push_back(kVolumeNames[i]);
        qpfuzz::WriteBytes(sandbox.Path(names.back()), volumes[i].data(), volumes[i].size());
    }
    const std::string first = sandbox.Path(names[0]);

    JoinAlone(first);
    qpfuzz::CheckSandboxAfterJob(names, {});
    ExtractSet(first, names);
    for (size_t i = 0; i < volumes.size(); ++i) {
        qpfuzz::Check(qpfuzz::ReadBytes(sandbox.Path(names[i])) == volumes[i],
                      "a volume was changed by reading it");
    }
    return 0;
}
