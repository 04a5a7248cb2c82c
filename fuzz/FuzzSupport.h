// Shared by the libFuzzer targets and the seed maker: a per-process sandbox folder, job options
// pointed into it, the way one fuzzer input becomes a set of split volumes, and the checks that
// turn a broken promise into a crash the fuzzer records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/Job.h"
#include "archive/ScriptedObserver.h"
#include "platform/core/Drives.h"

namespace quillpak {

namespace qpfuzz {

using Bytes = std::vector<uint8_t>;

// The key every encrypted seed is made with; the targets answer the key question with it.
inline constexpr char kSeedKey[] = "secret";

// The sealed-stream target's key and additional data, fixed so that its seeds stay valid.
inline constexpr std::array<uint8_t, 32> kSealTestKey = {
    0x51, 0x50, 0x41, 0x4b, 0x20, 0x73, 0x65, 0x61, 0x6c, 0x20, 0x74, 0x65, 0x73, 0x74, 0x20, 0x6b,
    0x65, 0x79, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d};
inline constexpr char kSealTestAdditionalData[] = "plain header bytes";

// Inputs are cut to this many bytes by the fuzzer (-max_len); the seeds stay below it.
inline constexpr size_t kMaxInput = 16384;

// Prints `what` and aborts, so libFuzzer keeps the input as a crash.
[[noreturn]] void Fail(const std::string& what);
inline void Check(bool holds, const std::string& what) {
    if (!holds) {
        Fail(what);
    }
}

// A folder of its own for this process, on tmpfs when there is one, removed at exit. Reset()
// empties it and gives a fresh set of subfolders for the next input.
class Sandbox {
public:
    static Sandbox& Get();

    void Reset();
    const std::string& Root() const { return root; }
    std::string Path(const std::string& name) const { return root + "/" + name; }
    // Where members are extracted to: three levels down, so that a member escaping by one or
    // more levels lands in a folder the checks look at.
    std::string Destination() const { return root + "/d1/d2/out"; }
    std::string Temp() const { return root + "/tmp"; }

private:
    Sandbox();
    std::string root;
};

void WriteBytes(const std::string& path, const uint8_t* data, size_t size);
Bytes ReadBytes(const std::string& path);

// Fresh job options: overwrite on (no questions), members into the destination, temporary files
// in the temp folder, drives that are never removable. Turns file faults off too.
JobOptions FreshJobOptions();

// Nothing is removable and space is plentiful: the fuzzers never meet a disk question.
class FixedDrives final : public Drives {
public:
    std::string DriveOf(const std::string&) override { return "/"; }
    bool IsRemovable(const std::string&) override { return false; }
    std::vector<std::string> RemovableMedia() override { return {}; }
    bool FreeSpace(const std::string&, int64_t& bytes) override {
        bytes = int64_t{1} << 40;
        return true;
    }
};

// A fuzzer input as 1 to 3 volume files: byte 0 gives the count (1 + byte % 3), then each
// volume but the last takes a 16-bit little-endian length (cut to what is left), and the last
// takes the rest. EncodeVolumes is the inverse, for the seeds.
std::vector<Bytes> DecodeVolumes(const uint8_t* data, size_t size);
Bytes EncodeVolumes(const std::vector<Bytes>& volumes);

// The output paths of the members whose extraction finished with a matching CRC.
std::vector<std::string> FinishedPaths(const ScriptedObserver& observer);

// Checks that after a job the sandbox holds only what the job may leave: the given top-level
// files, an empty temp folder, the three destination levels with nothing beside them, and below
// the destination only regular files and folders, each file one of `finished`.
void CheckSandboxAfterJob(const std::vector<std::string>& topLevelFiles,
                          const std::vector<std::string>& finished);

// Loads the catalog of the archive at `path` (with the seeds' key) and extracts every member
// into the sandbox; checks that at most one report ends each job, that a job without a report
// finished every member, that nothing lands outside the destination or stays half written, and
// that the archive still holds `original`.
void ExtractEverything(const std::string& path, const Bytes& original);

}  // namespace qpfuzz

}  // namespace quillpak
