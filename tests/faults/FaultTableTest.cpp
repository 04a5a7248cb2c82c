// Every file read and every file write of a job made short in turn: the writer, the split
// writer, catalog loading, the extraction and the join. A run without a fault counts the job's
// calls; then for each N up to that count the job must end in exactly one report of a kind its
// operation gives, leave nothing new where a failure deletes its output (the finished members
// where it keeps them), keep an existing file it would have replaced, and change no source,
// archive or volume. With N one past the count the job must succeed, and every kind of report
// must have turned up on the way.
//
// QUILLPAK_FAULT_TABLE=1 prints the table: operation, failing call, report, files left.
#include <cstdlib>
#include <iostream>
#include <set>

#include "tests/archive/TestSupport.h"

namespace quillpak {

namespace qptest {
namespace {

// A failing call's report and what the job left, for the printed table.
struct Row {
    std::string report;
    std::string left;
};

// Runs of equal rows, one line each, when QUILLPAK_FAULT_TABLE is set.
void Print(const std::string& operation, const std::string& call, const std::vector<Row>& rows) {
    if (!std::getenv("QUILLPAK_FAULT_TABLE")) {
        return;
    }
    for (size_t first = 0; first < rows.size();) {
        size_t last = first;
        while (last + 1 < rows.size() && rows[last + 1].report == rows[first].report &&
               rows[last + 1].left == rows[first].left) {
            ++last;
        }
        std::string text = rows[first].report;
        for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) {
            text.replace(at, 1, "\\n");
        }
        // Appended piece by piece: GCC 12 at -O3 warns wrongly about "-" + std::to_string(...).
        std::string calls = std::to_string(first + 1);
        if (last > first) {
            calls += '-';
            calls += std::to_string(last + 1);
        }
        std::cout << "| " << operation << " | " << call << " " << calls << " | " << text << " | "
                  << rows[first].left << " |\n";
        first = last + 1;
    }
    std::cout << "| " << operation << " | " << call << " " << rows.size() + 1
              << " | (none: the job succeeds) | complete output |\n";
}

using Kinds = std::set<std::string>;

constexpr int64_t kPieceSize = 1500;

class FaultTableTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        fs::create_directories(root + "/src");
    }

    // Below the 512 KiB buffer each. In catalog order: coded over several blocks, stored after
    // one block, empty, and stored in a subfolder.
    const std::vector<SourceFile> sources = {
        {"tone.wav", SineWave16(2500)},
        {"noise.bin", RandomBytes(1000, 9)},
        {"empty.dat", {}},
        {"sub/abc.txt", ToBytes("abc")},
    };
    const Bytes kOldFile = ToBytes("an older file of the same name");
    const std::string create = "Error while creating the archive set.qpf.\n";
    const std::string read = "Error while reading the archive set.qpf.\n";

    static std::string Name(const SourceFile& source) {
        return fs::path(source.relative).filename();
    }

    // The reports a failing call of the writer gives (an empty file is never read or written).
    Kinds WriterKinds(bool writes) const {
        if (writes) {
            return {create + "Error while writing the archive header",
                    create + "Error while writing a file descriptor",
                    create + "Error while writing the archive",
                    create + "Error while writing archive"};
        }
        Kinds kinds;
        for (const SourceFile& source : sources) {
            if (!source.bytes.empty()) {
                kinds.insert("Error while reading the file " + Name(source) +
                             ".\nError while reading file");
            }
        }
        return kinds;
    }

    // The reports a failing call of the extraction gives.
    Kinds ExtractionKinds(bool writes) const {
        if (!writes) {
            return {read + "Error while reading archive"};
        }
        Kinds kinds;
        for (const SourceFile& source : sources) {
            if (!source.bytes.empty()) {
                kinds.insert(WriteReport(source));
            }
        }
        return kinds;
    }

    static std::string WriteReport(const SourceFile& source) {
        return "Error while writing the file " + Name(source) + ".\nError while writing file";
    }

    // The job's reads or writes, counted over a run without a fault.
    int CountCalls(bool writes, const std::function<void()>& prepare,
                   const std::function<void()>& job) {
        StartNextJob();
        prepare();
        files::CountTransfers(true);
        job();
        const files::TransferCounts counted = files::CountedTransfers();
        files::CountTransfers(false);
        EXPECT_TRUE(observer.boxes.empty()) << "the counting run failed";
        return static_cast<int>(writes ? counted.writes : counted.reads);
    }

    // Runs `prepare` and then `job` with its call N failing, for N = 1 ... one past the
    // counted calls. `check` sees each outcome (null for the success) and says what was left.
    void Sweep(const std::string& operation, bool writes, const Kinds& kinds,
               const std::function<void()>& prepare, const std::function<void()>& job,
               const std::function<std::string(const std::string* report)>& check) {
        SCOPED_TRACE(operation + (writes ? ", writes" : ", reads"));
        const auto before = Snapshot(root + "/src");
        const int calls = CountCalls(writes, prepare, job);
        ASSERT_GT(calls, 0);
        std::vector<Row> rows;
        Kinds seen;
        for (int n = 1; n <= calls + 1; ++n) {
            SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(calls));
            StartNextJob();
            prepare();
            (writes ? files::FailNthWrite : files::FailNthRead)(n);
            job();
            files::FailNthWrite(0);
            files::FailNthRead(0);
            EXPECT_EQ(Snapshot(root + "/src"), before);
            EXPECT_TRUE(TempFiles().empty());
            EXPECT_EQ(TemporaryOutputs(root), std::vector<std::string>{});
            if (n > calls) {
                ASSERT_TRUE(observer.boxes.empty())
                    << "the job failed past the counted calls: " << observer.boxes[0].text;
                EXPECT_FALSE(Failed());
                check(nullptr);
                break;
            }
            ASSERT_EQ(FatalBoxes().size(), 1u)
                << "the job got through although the call came up short";
            ASSERT_EQ(observer.boxes.size(), 1u);
            const std::string report = observer.boxes[0].text;
            EXPECT_TRUE(kinds.contains(report)) << report;
            seen.insert(report);
            rows.push_back({report, check(&report)});
        }
        EXPECT_EQ(seen, kinds) << "a kind of failure never turned up";
        Print(operation, writes ? "write" : "read", rows);
    }

    // An older file where the last member goes, which the extraction replaces (no question).
    void PrepareDestination(const std::string& destination) {
        fs::remove_all(destination);
        WriteFile(destination + "/" + sources.back().relative, kOldFile);
        options.overwriteFiles = true;
    }

    // The members below `destination` must be the first few whole and none of the others, the
    // older file as it was until its member replaced it; returns how many are whole.
    int WholeMembers(const std::string& destination) {
        int whole = 0;
        auto output = [&](size_t i) { return destination + "/" + sources[i].relative; };
        while (whole < static_cast<int>(sources.size()) && Exists(output(whole)) &&
               ReadFile(output(whole)) == sources[whole].bytes) {
            ++whole;
        }
        for (size_t i = static_cast<size_t>(whole); i < sources.size(); ++i) {
            if (i + 1 == sources.size()) {
                EXPECT_EQ(ReadFile(output(i)), kOldFile) << output(i);
            } else {
                EXPECT_FALSE(Exists(output(i))) << output(i);
            }
        }
        EXPECT_EQ(FilesIn(destination + "/sub"), std::vector<std::string>{"abc.txt"});
        return whole;
    }

    // Checks an extraction's outcome: whole members only, never fewer than after an earlier
    // failing call, the one a write failure names not among them, and all after a success.
    std::string CheckMembers(const std::string& destination, const std::string* report,
                             int& wholeBefore) {
        const int whole = WholeMembers(destination);
        EXPECT_GE(whole, wholeBefore);
        wholeBefore = whole;
        if (!report) {
            EXPECT_EQ(whole, static_cast<int>(sources.size()));
            return {};
        }
        for (size_t i = 0; i < sources.size(); ++i) {
            if (*report == WriteReport(sources[i])) {
                EXPECT_EQ(whole, static_cast<int>(i)) << *report;
            }
        }
        std::string left = "nothing";
        for (int i = 0; i < whole; ++i) {
            left = (i == 0 ? "whole: " : left + ", ") + Name(sources[static_cast<size_t>(i)]);
        }
        return left;
    }

    void MakeArchive(const std::string& path, int64_t pieceSize) {
        options.splitMode = pieceSize > 0 ? SplitFiles : SplitNone;
        options.splitFileSize = pieceSize;
        fs::create_directories(fs::path(path).parent_path());
        auto entries = MakeSources(sources, "made");
        Compress(path, entries);
        ASSERT_TRUE(observer.boxes.empty()) << observer.boxes[0].text;
        options.splitMode = SplitNone;
        StartNextJob();
    }

    // The number of volumes of a split set.
    int VolumeCount(const std::string& first) {
        int count = 0;
        while (Exists(count == 0 ? first : VolumeName(first, count))) {
            ++count;
        }
        return count;
    }
};

// The extended format reads every member once more, for its sample, and writes coding bytes; its
// failures are of the same kinds.
TEST_F(FaultTableTest, WriterLeavesTheOlderArchiveAsItWas) {
    auto entries = MakeSources(sources);
    const std::string out = root + "/out";
    for (bool extended : {false, true})
        for (bool writes : {true, false}) {
            options.extendedFormat = extended;
            Sweep(
                extended ? "extended writer" : "writer", writes, WriterKinds(writes),
                [&] {
                    fs::remove_all(out);
                    WriteFile(out + "/set.qpf", kOldFile);
                    options.overwriteFiles = true;
                },
                [&] { Compress(out + "/set.qpf", entries); },
                [&](const std::string* report) {
                    EXPECT_EQ(FilesIn(out), std::vector<std::string>{"set.qpf"});
                    EXPECT_EQ(ReadFile(out + "/set.qpf") == kOldFile, report != nullptr);
                    return std::string("nothing");
                });
        }
}

// An update copies the kept members out of the archive it replaces, keyed, and codes the new
// one: any short call leaves that archive as it was.
TEST_F(FaultTableTest, UpdateLeavesTheArchiveAsItWas) {
    const std::string path = root + "/out/set.qpf";
    options.useEncryption = true;
    options.encryptionKey = "fault key";
    MakeArchive(path, 0);
    const Bytes old = ReadFile(path);
    auto added =
        MakeSources({{"noise.bin", RandomBytes(900, 4)}, {"new.wav", SineWave16(900)}}, "new");
    Loaded kept;
    const Kinds writeKinds = {create + "Error while writing the archive header",
                              create + "Error while writing a file descriptor",
                              create + "Error while writing the archive",
                              create + "Error while writing archive"};
    const Kinds readKinds = {read + "Error while reading the archive",
                             "Error while reading the file noise.bin.\nError while reading file",
                             "Error while reading the file new.wav.\nError while reading file"};
    for (bool writes : {true, false}) {
        Sweep(
            "update", writes, writes ? writeKinds : readKinds,
            [&] {
                WriteFile(path, old);
                observer.KeyNext("fault key");
                kept = LoadKeptWith(path, added);
            },
            [&] {
                ArchiveWriter writer(path);
                CompressUpdate(writer, kept);
            },
            [&](const std::string* report) {
                EXPECT_EQ(FilesIn(root + "/out"), std::vector<std::string>{"set.qpf"});
                EXPECT_EQ(ReadFile(path) == old, report != nullptr);
                return std::string("nothing");
            });
    }
}

TEST_F(FaultTableTest, SplitWriterLeavesTheOlderPiecesAsTheyWere) {
    MakeArchive(root + "/plain/set.qpf", 0);
    const int64_t total = static_cast<int64_t>(fs::file_size(root + "/plain/set.qpf"));
    const int volumes = static_cast<int>((total + kPieceSize - 1) / kPieceSize);
    ASSERT_GE(volumes, 3);
    auto entries = MakeSources(sources);
    const std::string out = root + "/out";
    const std::string first = out + "/set.qpf";
    for (bool writes : {true, false}) {
        Kinds kinds = WriterKinds(writes);
        kinds.insert(create + (writes ? "Error while writing split file/volume"
                                      : "Error while reading temporary file"));
        Sweep(
            "split writer", writes, kinds,
            [&] {
                fs::remove_all(out);
                WriteFile(first, kOldFile);
                WriteFile(VolumeName(first, 1), kOldFile);
                options.overwriteFiles = true;
                options.splitMode = SplitFiles;
                options.splitFileSize = kPieceSize;
            },
            [&] { Compress(first, entries); },
            [&](const std::string* report) {
                const int pieces = report ? 2 : volumes;
                EXPECT_EQ(FilesIn(out).size(), static_cast<size_t>(pieces));
                for (int v = 0; v < pieces; ++v) {
                    const std::string piece = v == 0 ? first : VolumeName(first, v);
                    EXPECT_EQ(ReadFile(piece) == kOldFile, report != nullptr) << piece;
                }
                return std::string("the older pieces");
            });
    }
}

TEST_F(FaultTableTest, CatalogLoadingReportsToTheList) {
    const std::string archive = root + "/arc/set.qpf";
    MakeArchive(archive, 0);
    const auto archiveBefore = Snapshot(root + "/arc");
    const Kinds kinds = {read + "Could not read the archive header",
                         read + "Error while reading catalog.\nCould not read a file descriptor"};
    Loaded loaded;
    Sweep(
        "catalog loading", false, kinds, [] {}, [&] { loaded = Load(archive); },
        [&](const std::string* report) {
            EXPECT_EQ(loaded.entries.size(), report ? 0u : sources.size());
            if (report) {
            }
            EXPECT_EQ(Snapshot(root + "/arc"), archiveBefore);
            return std::string("nothing");
        });
}

TEST_F(FaultTableTest, ExtractionLeavesOnlyWholeMembers) {
    for (bool extended : {false, true}) {
        const std::string archive = root + (extended ? "/arc-extended/set.qpf" : "/arc/set.qpf");
        options.extendedFormat = extended;
        MakeArchive(archive, 0);
        options.extendedFormat = false;
        const std::string folder = fs::path(archive).parent_path();
        // The tone and the noise form a group, so the extended sweep meets a group's stream.
        EXPECT_EQ(ReadFile(archive)[8], extended ? kCompactCatalogVersion : kFormatVersion);
        const auto archiveBefore = Snapshot(folder);
        const std::string destination = root + "/dest";
        for (bool writes : {true, false}) {
            Loaded loaded;
            int wholeBefore = 0;
            Sweep(
                extended ? "extended extraction" : "extraction", writes, ExtractionKinds(writes),
                [&] {
                    PrepareDestination(destination);
                    loaded = Load(archive);
                    ASSERT_EQ(loaded.entries.size(), sources.size());
                },
                [&] { Extract(loaded, destination); },
                [&](const std::string* report) {
                    EXPECT_EQ(Snapshot(folder), archiveBefore);
                    return CheckMembers(destination, report, wholeBefore);
                });
        }
    }
}

TEST_F(FaultTableTest, JoinLeavesTheVolumesAndNoTemporaryFile) {
    const std::string first = root + "/vol/set.qpf";
    MakeArchive(first, kPieceSize);
    const int volumes = VolumeCount(first);
    ASSERT_GE(volumes, 3);
    const auto volumesBefore = Snapshot(root + "/vol");
    const std::string destination = root + "/dest";
    for (bool writes : {true, false}) {
        Kinds kinds = ExtractionKinds(writes);
        if (writes) {
            kinds.insert(read + "Error while writing the temporary file");
        } else {
            for (int v = 0; v < volumes; ++v) {
                kinds.insert(read + "Volume #" + std::to_string(v) +
                             " - Error while reading split file/volume");
            }
        }
        Loaded loaded;
        int wholeBefore = 0;
        Sweep(
            "join and extraction", writes, kinds,
            [&] {
                PrepareDestination(destination);
                loaded = Load(first);
                ASSERT_EQ(loaded.entries.size(), sources.size());
            },
            [&] { Extract(loaded, destination); },
            [&](const std::string* report) {
                EXPECT_EQ(Snapshot(root + "/vol"), volumesBefore);
                return CheckMembers(destination, report, wholeBefore);
            });
    }
}

}  // namespace
}  // namespace qptest

}  // namespace quillpak
