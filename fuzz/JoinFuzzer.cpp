// Joining a split set of arbitrary volumes: the input becomes 1 to 3 volume files (see
// DecodeVolumes). The join alone must leave the volumes as they were and keep its temporary
// file exactly when it succeeds; when the first volume's catalog loads, the whole extraction
// (join, then members) runs too, under the same checks as the extraction target.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/MediaArchive.h"
#include "archive/Options.h"
#include "fuzz/FuzzSupport.h"
#include "platform/core/ScriptedHost.h"

using namespace quillpak;

namespace {

const char* const kVolumeNames[] = {"set.qpf", "set.A01", "set.A02"};

// A job with no members: beginning it joins the set and opens the joined file, which only the
// job's end removes.
void JoinAlone(const std::string& first) {
    qpfuzz::ResetEngineState();
    ScopedScriptedHost scripted;
    MediaArchive archive(first);
    archive.SetFlags(FlagSplit);
    const bool joined = archive.BeginExtract();
    qpfuzz::Check(scripted.host.boxes.size() == (joined ? 0u : 1u),
                  "a join must report exactly when it fails");
    const auto temporary = std::filesystem::directory_iterator(qpfuzz::Sandbox::Get().Temp());
    qpfuzz::Check(std::distance(begin(temporary), end(temporary)) == (joined ? 1 : 0),
                  "the joined file must exist exactly when the join succeeded");
    if (joined) {
        archive.EndExtract();
    }
}

void ExtractSet(const std::string& first, const std::vector<std::string>& volumeNames) {
    qpfuzz::ResetEngineState();
    ScopedScriptedHost scripted;
    scripted.host.KeyNext(qpfuzz::kSeedKey);
    MediaArchive archive(first);
    const auto entries = archive.LoadCatalog();
    if (entries.empty()) {
        return;
    }
    scripted.host.boxes.clear();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        archive.AddMember(it->get());
    }
    MediaArchive::ExtractWorker(&archive);
    qpfuzz::Check(scripted.host.boxes.size() <= 1, "more than one report for one extraction");
    const std::vector<std::string> finished = qpfuzz::FinishedPaths(scripted.host);
    qpfuzz::Check(FatalError() || finished.size() == entries.size(),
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
