// The sandbox, the job options and the after-job checks of the fuzz targets.
#include "fuzz/FuzzSupport.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "archive/ArchiveReader.h"
#include "archive/MemberRecord.h"
#include "platform/core/Files.h"

namespace quillpak {

namespace fs = std::filesystem;

namespace qpfuzz {

void Fail(const std::string& what) {
    std::fprintf(stderr, "\n*** fuzz check failed: %s\n", what.c_str());
    std::abort();
}

// Never destroyed: the exit handler that removes the folder still needs its name.
Sandbox& Sandbox::Get() {
    static Sandbox* sandbox = new Sandbox;
    return *sandbox;
}

Sandbox::Sandbox() {
    std::error_code error;
    // The error_code form of is_directory returns false instead of throwing when /dev/shm is
    // missing, so the fallback is the system temp folder.
    std::string base = fs::is_directory("/dev/shm", error) ? "/dev/shm" : fs::temp_directory_path();
    std::string pattern = base + "/qpfuzzXXXXXX";
    // mkdtemp rewrites the XXXXXX in place inside pattern's buffer, so after success pattern holds
    // the name of the folder it made; a failure aborts through Check.
    Check(::mkdtemp(pattern.data()) != nullptr, "cannot make the sandbox folder");
    root = pattern;
    // atexit needs a lambda without captures, so it finds the folder again through Get(); errors
    // are ignored so removal at exit can never throw.
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(Sandbox::Get().Root(), ignored);
    });
}

void Sandbox::Reset() {
    std::error_code error;
    // Everything under the root goes, the previous input file and the whole d1 tree included; then
    // the three destination levels and tmp are made anew.
    for (const auto& item : fs::directory_iterator(root, error)) {
        fs::remove_all(item.path(), error);
    }
    // The same error_code is reused: create_directories clears it on success, so each Check tests
    // only the call before it, not the removals.
    fs::create_directories(Destination(), error);
    Check(!error, "cannot make the destination folder");
    fs::create_directories(Temp(), error);
    Check(!error, "cannot make the temp folder");
}

void WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    Check(out.good(), "cannot write " + path);
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

JobOptions FreshJobOptions() {
    static FixedDrives drives;
    const Sandbox& sandbox = Sandbox::Get();
    JobOptions options;
    options.overwriteFiles = true;
    options.destinationFolder = sandbox.Destination();
    options.tempFolder = sandbox.Temp();
    options.drives = &drives;
    files::FailNthRead(0);
    files::FailNthWrite(0);
    return options;
}

std::vector<Bytes> DecodeVolumes(const uint8_t* data, size_t size) {
    std::vector<Bytes> volumes;
    // An empty input still gives one volume, an empty one, without reading data[0].
    if (size == 0) {
        return {Bytes{}};
    }
    // Example: {4, 3, 0, a, b, c, d, e} gives count 1 + 4 % 3 = 2, a first volume of length 3 {a,
    // b, c} and a last volume {d, e}.
    const size_t count = 1 + data[0] % 3;
    size_t at = 1;
    for (size_t i = 0; i + 1 < count; ++i) {
        size_t length = 0;
        // With fewer than two length bytes left, the length stays 0 and at is clamped to size, so
        // every later volume is empty.
        if (at + 2 <= size) {
            length = data[at] | size_t{data[at + 1]} << 8;
        }
        at = std::min(at + 2, size);
        length = std::min(length, size - at);
        volumes.emplace_back(data + at, data + at + length);
        at += length;
    }
    volumes.emplace_back(data + at, data + size);
    return volumes;
}

Bytes EncodeVolumes(const std::vector<Bytes>& volumes) {
    // The inverse holds only for one to three volumes, each but the last under 65536 bytes, since
    // the count byte is read modulo 3 and each length takes two bytes.
    Bytes bytes = {static_cast<uint8_t>(volumes.size() - 1)};
    for (size_t i = 0; i < volumes.size(); ++i) {
        if (i + 1 < volumes.size()) {
            bytes.push_back(static_cast<uint8_t>(volumes[i].size()));
            bytes.push_back(static_cast<uint8_t>(volumes[i].size() >> 8));
        }
        bytes.insert(bytes.end(), volumes[i].begin(), volumes[i].end());
    }
    return bytes;
}

std::vector<std::string> FinishedPaths(const ScriptedObserver& observer) {
    std::vector<std::string> paths;
    for (const auto& done : observer.Of(ScriptedObserver::Event::MemberDone)) {
        paths.push_back(done.entry->path);
    }
    return paths;
}

namespace {

std::set<std::string> NamesIn(const std::string& folder) {
    std::set<std::string> names;
    std::error_code error;
    // Errors are ignored: a missing folder gives an empty set, which the comparisons below then
    // reject.
    for (const auto& item : fs::directory_iterator(folder, error)) {
        names.insert(item.path().filename().string());
    }
    return names;
}

}  // namespace

void CheckSandboxAfterJob(const std::vector<std::string>& topLevelFiles,
                          const std::vector<std::string>& finished) {
    const Sandbox& sandbox = Sandbox::Get();
    std::set<std::string> expected(topLevelFiles.begin(), topLevelFiles.end());
    // tmp and d1 are the subfolders Reset makes; any other name at the root is something the job
    // created.
    expected.insert({"tmp", "d1"});
    Check(NamesIn(sandbox.Root()) == expected, "something was created beside the archive");
    Check(NamesIn(sandbox.Root() + "/d1") == std::set<std::string>{"d2"},
          "something was created two levels above the destination");
    Check(NamesIn(sandbox.Root() + "/d1/d2") == std::set<std::string>{"out"},
          "something was created one level above the destination");
    Check(NamesIn(sandbox.Temp()).empty(), "a temporary file was left behind");

    const std::set<std::string> allowed(finished.begin(), finished.end());
    std::error_code error;
    // symlink_status does not follow links, so a link a member made fails the regular-file check.
    // Folders are skipped because members may bring subfolders.
    for (const auto& item : fs::recursive_directory_iterator(sandbox.Destination(), error)) {
        const fs::file_status status = item.symlink_status(error);
        if (fs::is_directory(status)) {
            continue;
        }
        Check(fs::is_regular_file(status), "extraction made something other than a file");
        // Whole path strings are compared, so the finished paths must be spelled as the iterator
        // spells them, root/d1/d2/out/...
        Check(allowed.count(item.path().string()) == 1,
              "a partial or failed member was left: " + item.path().string());
    }
}

void ExtractEverything(const std::string& path, const Bytes& original) {
    const JobOptions options = FreshJobOptions();
    ScriptedObserver observer;
    CancelToken cancel;
    // The key is queued before the catalog is loaded, so an encrypted catalog's key question gets
    // it.
    observer.KeyNext(kSeedKey);
    ArchiveReader archive(path);
    const auto entries = archive.LoadCatalog({options, observer, cancel});
    if (entries.empty()) return;
    // The catalog's events and reports are dropped, so the counts below belong to the extraction
    // alone.
    observer.Clear();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) archive.AddMember(it->get());
    const JobResult result = archive.Extract({options, observer, cancel});
    const bool failed = result == JobResult::Failed;
    Check(observer.boxes.size() <= 1, "more than one report for one extraction");
    Check(!failed || observer.boxes.size() == 1, "a failed extraction without its report");
    const std::vector<std::string> finished = FinishedPaths(observer);
    Check(failed || finished.size() == entries.size(),
          "an extraction without a report left members out");
    CheckSandboxAfterJob({fs::path(path).filename().string()}, finished);
    Check(ReadBytes(path) == original, "the archive was changed by its extraction");
    // entries is destroyed before archive, so the raw record pointers handed over by AddMember are
    // dropped while their records still live.
    archive.ClearMembers();
}

}  // namespace qpfuzz

}  // namespace quillpak
