// Every file call of a job made short in turn, N = 1, 2, ... until the job gets through: the
// writer, the split writer, catalog loading, the extraction and the join. For each N the test
// knows from the job's shape (members, their block records, volumes and chunks) which call
// fails, so it checks the exact report of that call, that it is the only one, what the job left
// on disk (nothing new where a failure deletes its output; the finished members where it keeps
// them), that an existing file the job would have replaced is unchanged, and that no source,
// archive or volume was changed. A model that runs out before
// the job succeeds, or a job that succeeds early, means an unchecked or miscounted call.
//
// QUILLPAK_FAULT_TABLE=1 prints the table: operation, failing call, report, files left.
#include <cstdlib>
#include <iostream>

#include "archive/InputBuffer.h"
#include "codec/FormatSearch.h"
#include "tests/archive/TestSupport.h"

namespace qptest {
namespace {

// What the job must end in when call N comes up short.
struct Outcome {
    std::string text;  // the one "Fatal Error!" report
    int kept = 0;      // extraction: members extracted before it
    std::string left;  // for the printed table
};

// Outcomes by call number: entry N - 1 belongs to call N. The job must succeed at N = size + 1.
class Model {
public:
    void Add(int calls, const Outcome& outcome) {
        for (int i = 0; i < calls; ++i) {
            outcomes.push_back(outcome);
        }
    }
    size_t Calls() const { return outcomes.size(); }
    const Outcome& At(int n) const { return outcomes[static_cast<size_t>(n - 1)]; }

    // Runs of equal outcomes, one line each, when QUILLPAK_FAULT_TABLE is set.
    void Print(const std::string& operation, const std::string& call) const {
        if (!std::getenv("QUILLPAK_FAULT_TABLE")) {
            return;
        }
        for (size_t first = 0; first < outcomes.size();) {
            size_t last = first;
            while (last + 1 < outcomes.size() && outcomes[last + 1].text == outcomes[first].text &&
                   outcomes[last + 1].left == outcomes[first].left) {
                ++last;
            }
            std::string text = outcomes[first].text;
            for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) {
                text.replace(at, 1, "\\n");
            }
            std::cout << "| " << operation << " | " << call << " " << first + 1
                      << (last > first ? "-" + std::to_string(last + 1) : "") << " | " << text
                      << " | " << outcomes[first].left << " |\n";
            first = last + 1;
        }
        std::cout << "| " << operation << " | " << call << " " << outcomes.size() + 1
                  << " | (none: the job succeeds) | complete output |\n";
    }

private:
    std::vector<Outcome> outcomes;
};

int Chunks(int64_t bytes, int64_t chunk) {
    return static_cast<int>((bytes + chunk - 1) / chunk);
}

// How the writer codes a member: its block records, and whether it then ends stored.
struct Coding {
    int blocks = 0;
    bool stored = false;
};

Coding CodingOf(const Bytes& member) {
    const Bytes records = EncodeMember(member, false);
    BlockCodec codec;
    codec.Reset();
    Bytes area(kDecodeAreaBytes);
    Coding coding;
    size_t at = 0;
    int64_t restored = 0;
    do {
        DecodedBlock block;
        EXPECT_TRUE(
            DecodeBlockRecord(codec, records.data() + at, static_cast<int32_t>(records.size() - at),
                              static_cast<int64_t>(member.size()) - restored, area.data(), block));
        at += static_cast<size_t>(block.recordLength);
        restored += block.outputLength;
        ++coding.blocks;
    } while (restored < static_cast<int64_t>(member.size()));
    coding.stored = records.size() >= member.size();
    return coding;
}

constexpr int64_t kVolumeChunk = 16384;  // the split writer's and the join's copy chunk
constexpr int64_t kVolumeOverhead = 7;   // volume flags, index and CRC trailer
constexpr int64_t kPieceSize = 1500;

class FaultTableTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        fs::create_directories(root + "/src");
    }

    // Below the 512 KiB buffer each, so a member takes one read to code and one chunk to store.
    // In catalog order: coded over several blocks, stored after one block, empty (one block,
    // then stored with no data), and stored in a subfolder.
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

    // The writer's calls up to a finished temporary or plain archive.
    void WriterModel(Model& writes, Model& reads) const {
        const std::string left = "nothing";
        const int m = static_cast<int>(sources.size());
        writes.Add(1, {create + "Error while writing the archive header", 0, left});
        writes.Add(m, {create + "Error while writing a file descriptor", 0, left});
        for (const SourceFile& source : sources) {
            const Coding coding = CodingOf(source.bytes);
            const int64_t size = static_cast<int64_t>(source.bytes.size());
            // One write per step of up to kBlocksPerStep blocks.
            writes.Add(Chunks(coding.blocks, kBlocksPerStep),
                       {create + "Error while writing the archive", 0, left});
            const std::string readText =
                "Error while reading the file " + Name(source) + ".\nError while reading file";
            reads.Add(size > 0 ? 1 : 0, {readText, 0, left});
            if (coding.stored) {
                writes.Add(Chunks(size, kBufferSize),
                           {create + "Error while writing archive", 0, left});
                reads.Add(Chunks(size, kBufferSize), {readText, 0, left});
            }
        }
        // Header and catalog again, with the final sizes and CRCs.
        writes.Add(1, {create + "Error while writing the archive header", 0, left});
        writes.Add(m, {create + "Error while writing a file descriptor", 0, left});
    }

    // The extraction's calls for every member, from the archive or the joined file.
    void ExtractionModel(Model& writes, Model& reads) const {
        int done = 0;
        std::string left = "nothing";
        for (const SourceFile& source : sources) {
            const Coding coding = CodingOf(source.bytes);
            const int64_t size = static_cast<int64_t>(source.bytes.size());
            const Outcome write = {
                "Error while writing the file " + Name(source) + ".\nError while writing file",
                done, left};
            const Outcome readFailure = {read + "Error while reading archive", done, left};
            if (coding.stored) {
                reads.Add(Chunks(size, kBufferSize), readFailure);
                writes.Add(Chunks(size, kBufferSize), write);
            } else {
                reads.Add(1, readFailure);
                // One write per extraction step of up to kBlocksPerStep blocks.
                writes.Add(Chunks(coding.blocks, kBlocksPerStep), write);
            }
            ++done;
            left = (done == 1 ? "whole: " : left + ", ") + Name(source);
        }
    }

    // Runs `prepare` and then `job` with its call N failing, for N = 1 ... until the job
    // succeeds, and checks each outcome (null for the success).
    void Sweep(const Model& model, bool writes, const std::function<void()>& prepare,
               const std::function<void()>& job, const std::function<void(const Outcome*)>& check) {
        const auto before = Snapshot(root + "/src");
        for (int n = 1; n <= static_cast<int>(model.Calls()) + 1; ++n) {
            SCOPED_TRACE(std::string(writes ? "write " : "read ") + std::to_string(n));
            StartNextJob();
            prepare();
            (writes ? files::FailNthWrite : files::FailNthRead)(n);
            job();
            files::FailNthWrite(0);
            files::FailNthRead(0);
            EXPECT_EQ(Snapshot(root + "/src"), before);
            EXPECT_TRUE(TempFiles().empty());
            EXPECT_EQ(TemporaryOutputs(root), std::vector<std::string>{});
            if (n > static_cast<int>(model.Calls())) {
                ASSERT_TRUE(Host().boxes.empty())
                    << "the job failed past the modelled calls: " << Host().boxes[0].text;
                EXPECT_FALSE(FatalError());
                check(nullptr);
                return;
            }
            ASSERT_EQ(FatalBoxes().size(), 1u)
                << "the job got through although call " << n << " came up short";
            ASSERT_EQ(Host().boxes.size(), 1u);
            EXPECT_EQ(Host().boxes[0].text, model.At(n).text);
            check(&model.At(n));
        }
    }

    // An older file where the last member goes, which the extraction replaces (no question).
    void PrepareDestination(const std::string& destination) {
        fs::remove_all(destination);
        WriteFile(destination + "/" + sources.back().relative, kOldFile);
        theOptions.overwriteFiles = true;
    }

    // The members extracted below `destination`: the first `kept` whole, none of the others;
    // the older file is there as it was until its member replaced it.
    void ExpectMembers(const std::string& destination, int kept) {
        for (size_t i = 0; i < sources.size(); ++i) {
            const std::string output = destination + "/" + sources[i].relative;
            if (static_cast<int>(i) < kept) {
                EXPECT_EQ(ReadFile(output), sources[i].bytes) << output;
            } else if (i + 1 == sources.size()) {
                EXPECT_EQ(ReadFile(output), kOldFile) << output;
            } else {
                EXPECT_FALSE(Exists(output)) << output;
            }
        }
        EXPECT_EQ(FilesIn(destination + "/sub"), std::vector<std::string>{"abc.txt"});
    }

    void MakeArchive(const std::string& path, int64_t pieceSize) {
        theOptions.splitMode = pieceSize > 0 ? SplitFiles : SplitNone;
        theOptions.splitFileSize = pieceSize;
        fs::create_directories(fs::path(path).parent_path());
        auto entries = MakeSources(sources, "made");
        Compress(path, entries);
        ASSERT_TRUE(Host().boxes.empty()) << Host().boxes[0].text;
        theOptions.splitMode = SplitNone;
        StartNextJob();
    }

    // The sizes of the volumes of a split set, in order.
    std::vector<int64_t> VolumeSizes(const std::string& first) {
        std::vector<int64_t> sizes;
        for (int i = 0;; ++i) {
            const std::string path = i == 0 ? first : VolumeName(first, i);
            if (!Exists(path)) {
                return sizes;
            }
            sizes.push_back(static_cast<int64_t>(fs::file_size(path)));
        }
    }
};

TEST_F(FaultTableTest, WriterLeavesTheOlderArchiveAsItWas) {
    auto entries = MakeSources(sources);
    const std::string out = root + "/out";
    for (bool writes : {true, false}) {
        Model writeModel, readModel;
        WriterModel(writeModel, readModel);
        const Model& model = writes ? writeModel : readModel;
        model.Print("writer", writes ? "write" : "read");
        Sweep(
            model, writes,
            [&] {
                fs::remove_all(out);
                WriteFile(out + "/set.qpf", kOldFile);
                theOptions.overwriteFiles = true;
            },
            [&] { Compress(out + "/set.qpf", entries); },
            [&](const Outcome* failure) {
                EXPECT_EQ(FilesIn(out), std::vector<std::string>{"set.qpf"});
                EXPECT_EQ(ReadFile(out + "/set.qpf") == kOldFile, failure != nullptr);
            });
    }
}

TEST_F(FaultTableTest, SplitWriterLeavesTheOlderPiecesAsTheyWere) {
    MakeArchive(root + "/plain/set.qpf", 0);
    const int64_t total = static_cast<int64_t>(fs::file_size(root + "/plain/set.qpf"));
    const int volumes = Chunks(total, kPieceSize);
    ASSERT_GE(volumes, 3);
    auto entries = MakeSources(sources);
    const std::string out = root + "/out";
    const std::string first = out + "/set.qpf";
    for (bool writes : {true, false}) {
        Model writeModel, readModel;
        WriterModel(writeModel, readModel);
        for (int v = 0; v < volumes; ++v) {
            const int64_t capacity = std::min(kPieceSize, total - v * kPieceSize);
            const std::string left = "the older pieces";
            // Volume header, data chunks, CRC trailer.
            writeModel.Add(1 + Chunks(capacity, kVolumeChunk) + 1,
                           {create + "Error while writing split file/volume", 0, left});
            readModel.Add(Chunks(capacity, kVolumeChunk),
                          {create + "Error while reading temporary file", 0, left});
        }
        const Model& model = writes ? writeModel : readModel;
        model.Print("split writer", writes ? "write" : "read");
        Sweep(
            model, writes,
            [&] {
                fs::remove_all(out);
                WriteFile(first, kOldFile);
                WriteFile(VolumeName(first, 1), kOldFile);
                theOptions.overwriteFiles = true;
                theOptions.splitMode = SplitFiles;
                theOptions.splitFileSize = kPieceSize;
            },
            [&] { Compress(first, entries); },
            [&](const Outcome* failure) {
                const int pieces = failure ? 2 : volumes;
                EXPECT_EQ(FilesIn(out).size(), static_cast<size_t>(pieces));
                for (int v = 0; v < pieces; ++v) {
                    const std::string piece = v == 0 ? first : VolumeName(first, v);
                    EXPECT_EQ(ReadFile(piece) == kOldFile, failure != nullptr) << piece;
                }
            });
    }
}

TEST_F(FaultTableTest, CatalogLoadingReportsToTheList) {
    const std::string archive = root + "/arc/set.qpf";
    MakeArchive(archive, 0);
    Model reads;
    // Flags, magic, then member count and versions.
    reads.Add(3, {read + "Could not read the archive header", 0, "nothing"});
    // Each descriptor's fixed fields, then its name.
    reads.Add(
        2 * static_cast<int>(sources.size()),
        {read + "Error while reading catalog.\nCould not read a file descriptor", 0, "nothing"});
    reads.Print("catalog loading", "read");
    const auto archiveBefore = Snapshot(root + "/arc");
    Loaded loaded;
    Sweep(
        reads, false, [] {}, [&] { loaded = Load(archive); },
        [&](const Outcome* failure) {
            EXPECT_EQ(loaded.entries.size(), failure ? 0u : sources.size());
            if (failure) {
                EXPECT_EQ(Host().boxes[0].owner, &list);
            }
            EXPECT_EQ(Snapshot(root + "/arc"), archiveBefore);
        });
}

TEST_F(FaultTableTest, ExtractionLeavesOnlyWholeMembers) {
    const std::string archive = root + "/arc/set.qpf";
    MakeArchive(archive, 0);
    const auto archiveBefore = Snapshot(root + "/arc");
    const std::string destination = root + "/dest";
    for (bool writes : {true, false}) {
        Model writeModel, readModel;
        ExtractionModel(writeModel, readModel);
        const Model& model = writes ? writeModel : readModel;
        model.Print("extraction", writes ? "write" : "read");
        Loaded loaded;
        Sweep(
            model, writes,
            [&] {
                PrepareDestination(destination);
                loaded = Load(archive);
                ASSERT_EQ(loaded.entries.size(), sources.size());
            },
            [&] { Extract(loaded, destination); },
            [&](const Outcome* failure) {
                ExpectMembers(destination,
                              failure ? failure->kept : static_cast<int>(sources.size()));
                EXPECT_EQ(Snapshot(root + "/arc"), archiveBefore);
            });
    }
}

TEST_F(FaultTableTest, JoinLeavesTheVolumesAndNoTemporaryFile) {
    const std::string first = root + "/vol/set.qpf";
    MakeArchive(first, kPieceSize);
    const std::vector<int64_t> sizes = VolumeSizes(first);
    ASSERT_GE(sizes.size(), 3u);
    const auto volumesBefore = Snapshot(root + "/vol");
    const std::string destination = root + "/dest";
    for (bool writes : {true, false}) {
        Model writeModel, readModel;
        for (size_t v = 0; v < sizes.size(); ++v) {
            const int chunks = Chunks(sizes[v] - kVolumeOverhead, kVolumeChunk);
            // Volume header, data chunks, CRC trailer.
            readModel.Add(1 + chunks + 1, {read + "Volume #" + std::to_string(v) +
                                               " - Error while reading split file/volume",
                                           0, "nothing"});
            writeModel.Add(chunks, {read + "Error while writing the temporary file", 0, "nothing"});
        }
        ExtractionModel(writeModel, readModel);
        const Model& model = writes ? writeModel : readModel;
        model.Print("join and extraction", writes ? "write" : "read");
        Loaded loaded;
        Sweep(
            model, writes,
            [&] {
                PrepareDestination(destination);
                loaded = Load(first);
                ASSERT_EQ(loaded.entries.size(), sources.size());
            },
            [&] { Extract(loaded, destination); },
            [&](const Outcome* failure) {
                ExpectMembers(destination,
                              failure ? failure->kept : static_cast<int>(sources.size()));
                EXPECT_EQ(Snapshot(root + "/vol"), volumesBefore);
            });
    }
}

}  // namespace
}  // namespace qptest
