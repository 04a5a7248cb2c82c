// Two jobs in one process at once, each with its own options, observer and cancel token: a
// compression and an extraction of different archives side by side. Run under the thread
// sanitizer in CI, this is the proof that the jobs share no state.
#include <thread>

#include "tests/archive/TestSupport.h"
#include "tests/codec/AudioFiles.h"

namespace quillpak {

namespace qptest {

namespace {

// One job's own context, with its folders below `root`.
struct OwnJob {
    explicit OwnJob(const std::string& root) {
        options.tempFolder = root + "/tmp";
        options.destinationFolder = root + "/dest";
        options.extendedFormat = true;
        options.codingThreads = 2;
        fs::create_directories(options.tempFolder);
        fs::create_directories(options.destinationFolder);
    }
    JobContext Context() { return {options, observer, cancel}; }

    JobOptions options;
    ScriptedObserver observer;
    CancelToken cancel;
    JobResult result = JobResult::Failed;
};

// The members a job said it started; the pieces it joined or cut are left out.
std::vector<std::string> StartedMembers(const ScriptedObserver& observer) {
    std::vector<std::string> names;
    for (const auto& event : observer.Of(ScriptedObserver::Event::Started)) {
        if (event.entry) names.push_back(event.name);
    }
    return names;
}

class ConcurrentJobsTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        options.extendedFormat = true;
        options.splitMode = SplitFiles;
        options.splitFileSize = 40000;
        toRead = MakeSources({{"song.wav", MakeAudioFile({.channels = 2, .frames = 60000})},
                              {"notes.txt", Text(30000)}},
                             "read");
        Compress(root + "/read/set.qpf", toRead);
        ASSERT_TRUE(observer.boxes.empty()) << observer.boxes[0].text;
        toWrite = MakeSources({{"tone.wav", MakeAudioFile({.channels = 1, .frames = 80000})},
                               {"noise.bin", RandomBytes(50000, 3)}},
                              "write");
    }

    // Compresses the "write" sources into root/a/out.qpf with `writing` while the "read"
    // archive is extracted into root/b/dest with `reading`, each job on a thread of its own.
    void RunSideBySide(OwnJob& writing, OwnJob& reading) {
        ArchiveWriter output(root + "/a/out.qpf");
        for (auto it = toWrite.rbegin(); it != toWrite.rend(); ++it) output.AddMember(it->get());
        ArchiveReader input(root + "/read/set.qpf");
        auto members = input.LoadCatalog(reading.Context());
        ASSERT_EQ(members.size(), 2u);
        for (auto it = members.rbegin(); it != members.rend(); ++it) input.AddMember(it->get());
        std::thread compress([&] { writing.result = output.Compress(writing.Context()); });
        std::thread extract([&] { reading.result = input.Extract(reading.Context()); });
        compress.join();
        extract.join();
    }

    std::vector<std::unique_ptr<MemberRecord>> toRead;
    std::vector<std::unique_ptr<MemberRecord>> toWrite;
};

TEST_F(ConcurrentJobsTest, ACompressionAndAnExtractionRunSideBySide) {
    OwnJob writing(root + "/a");
    OwnJob reading(root + "/b");
    RunSideBySide(writing, reading);

    EXPECT_EQ(writing.result, JobResult::Done);
    EXPECT_EQ(reading.result, JobResult::Done);
    EXPECT_TRUE(writing.observer.boxes.empty());
    EXPECT_TRUE(reading.observer.boxes.empty());
    // Each observer heard of its own job's members only.
    EXPECT_EQ(StartedMembers(writing.observer),
              (std::vector<std::string>{"tone.wav", "noise.bin"}));
    EXPECT_EQ(StartedMembers(reading.observer),
              (std::vector<std::string>{"song.wav", "notes.txt"}));
    EXPECT_EQ(ReadFile(root + "/b/dest/song.wav"), ReadFile(root + "/read/song.wav"));
    EXPECT_EQ(ReadFile(root + "/b/dest/notes.txt"), ReadFile(root + "/read/notes.txt"));

    Loaded written = Load(root + "/a/out.qpf");
    Extract(written, root + "/a/check");
    EXPECT_EQ(ReadFile(root + "/a/check/tone.wav"), ReadFile(root + "/write/tone.wav"));
    EXPECT_EQ(ReadFile(root + "/a/check/noise.bin"), ReadFile(root + "/write/noise.bin"));
}

// Cancelling one job leaves the other to finish: the token is the job's own.
TEST_F(ConcurrentJobsTest, CancellingOneJobLeavesTheOtherToFinish) {
    OwnJob writing(root + "/a");
    OwnJob reading(root + "/b");
    writing.observer.onEvent = [&](const ScriptedObserver::Received& event) {
        if (event.event == ScriptedObserver::Event::Progress) writing.cancel.Cancel();
    };
    RunSideBySide(writing, reading);

    EXPECT_EQ(writing.result, JobResult::Cancelled);
    EXPECT_FALSE(Exists(root + "/a/out.qpf"));
    EXPECT_EQ(reading.result, JobResult::Done);
    EXPECT_FALSE(reading.cancel.Cancelled());
    EXPECT_EQ(ReadFile(root + "/b/dest/song.wav"), ReadFile(root + "/read/song.wav"));
}

}  // namespace

}  // namespace qptest

}  // namespace quillpak
