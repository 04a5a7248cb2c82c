// Extraction with helpers restoring members ahead of the job's thread: whatever the thread
// count, the job must show the same events, ask the same questions in the same order, stop at the
// same damaged member with the same report, and leave only whole members, as extracting member
// after member on one thread does; a cancel while the helpers run leaves nothing partial.
#include <map>

#include "tests/archive/TestSupport.h"
#include "tests/codec/AudioFiles.h"

namespace quillpak {

namespace qptest {
namespace {

using Event = ScriptedObserver::Event;

// Many members of every coding: text, noise (stored), tones (blocks or audio) and a few empty.
std::vector<SourceFile> ManyMembers() {
    std::vector<SourceFile> sources;
    for (int i = 0; i < 24; ++i) {
        std::string name = std::to_string(100 + i);
        name.insert(0, 1, 'm');
        switch (i % 4) {
            case 0:
                sources.push_back({name + ".txt", Text(static_cast<size_t>(300 + 997 * i))});
                break;
            case 1:
                sources.push_back({name + ".bin", RandomBytes(static_cast<size_t>(5000 * i), i)});
                break;
            case 2:
                sources.push_back(
                    {name + ".wav",
                     MakeAudioFile({.frames = 3000 * i, .seed = static_cast<uint32_t>(i)})});
                break;
            default:
                sources.push_back({name + ".raw", i == 7 ? Bytes{} : SineWave16(2000 * i)});
                break;
        }
    }
    return sources;
}

// What a job showed, apart from the progress percentages, which depend on how bytes are cut.
struct JobTrace {
    std::vector<std::pair<Event, std::string>> events;
    std::vector<std::string> boxes;
    bool operator==(const JobTrace&) const = default;
};

class ParallelExtractionTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        sources = ManyMembers();
        destination = root + "/out";
    }

    void MakeArchive(bool extended) {
        StartNextJob();
        options.extendedFormat = extended;
        Compress(root + "/set.qpf", MakeSources(sources));
        ASSERT_TRUE(observer.boxes.empty());
        options.extendedFormat = false;
        StartNextJob();
    }

    JobTrace ExtractWith(int threads, Loaded& loaded) {
        options.codingThreads = threads;
        fs::remove_all(destination);
        Extract(loaded, destination);
        JobTrace trace;
        for (const auto& received : observer.received) {
            if (received.event == Event::Progress) continue;
            trace.events.emplace_back(received.event,
                                      received.entry ? received.entry->displayName : "");
        }
        for (const auto& box : observer.boxes) trace.boxes.push_back(box.text);
        return trace;
    }

    // Every member before `end` whole, none from it on, and no temporary file.
    void ExpectWholeUpTo(size_t end) {
        for (size_t i = 0; i < sources.size(); ++i) {
            const std::string output = destination + "/" + sources[i].relative;
            if (i < end) {
                EXPECT_EQ(ReadFile(output), sources[i].bytes) << output;
            } else {
                EXPECT_FALSE(Exists(output)) << output;
            }
        }
        EXPECT_EQ(TemporaryOutputs(root), std::vector<std::string>{});
    }

    std::vector<SourceFile> sources;
    std::string destination;
};

TEST_F(ParallelExtractionTest, EveryThreadCountRestoresEveryMemberWithTheSameEvents) {
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended" : "plain");
        MakeArchive(extended);
        JobTrace serial;
        for (int threads : {1, 2, 3, 8}) {
            SCOPED_TRACE(threads);
            StartNextJob();
            Loaded loaded = Load(root + "/set.qpf");
            const JobTrace trace = ExtractWith(threads, loaded);
            EXPECT_FALSE(Failed());
            ExpectWholeUpTo(sources.size());
            if (threads == 1) serial = trace;
            EXPECT_EQ(trace, serial);
            EXPECT_FALSE(loaded.archive->HasOpenFiles());
        }
    }
}

// The helpers restore far past the damaged member; the job must still stop at it, keep the
// members before it and report it as one thread would.
TEST_F(ParallelExtractionTest, ADamagedMemberAmongManyEndsTheJobThereWithTheSerialReport) {
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended" : "plain");
        MakeArchive(extended);
        const Bytes good = ReadFile(root + "/set.qpf");
        for (size_t damaged : {size_t{2}, size_t{9}, size_t{20}}) {
            Loaded probe = Load(root + "/set.qpf");
            // A member of a group after its first has no data: the damage goes to the group's
            // stream, early enough to fall in its first member's bytes, which then fails.
            while (probe.entries[damaged]->HoldsNoData()) --damaged;
            SCOPED_TRACE("damaged member " + std::to_string(damaged));
            const MemberRecord& member = *probe.entries[damaged];
            const int64_t dataBytes = member.packedSize > 0 ? member.packedSize : member.fileSize;
            ASSERT_GT(dataBytes, 40);
            const int64_t at = member.group ? 24 : dataBytes / 2;
            Bytes bad = good;
            bad[static_cast<size_t>(member.dataOffset + at)] ^= 0x24;
            WriteFile(root + "/set.qpf", bad);
            JobTrace serial;
            for (int threads : {1, 2, 4}) {
                SCOPED_TRACE(threads);
                StartNextJob();
                Loaded loaded = Load(root + "/set.qpf");
                const JobTrace trace = ExtractWith(threads, loaded);
                EXPECT_TRUE(Failed());
                ASSERT_EQ(trace.boxes.size(), 1u);
                EXPECT_NE(trace.boxes[0].find(sources[damaged].relative), std::string::npos)
                    << trace.boxes[0];
                ExpectWholeUpTo(damaged);
                EXPECT_TRUE(loaded.entries[damaged]->failed);
                EXPECT_EQ(loaded.entries[damaged]->nameStart, 0);
                if (threads == 1) serial = trace;
                EXPECT_EQ(trace, serial);
            }
            WriteFile(root + "/set.qpf", good);
        }
    }
}

// Questions about files that are there come in member order, each after the members before it
// are done, while the helpers are already restoring the members after it; a kept file's member
// is dropped unread or half restored.
TEST_F(ParallelExtractionTest, QuestionsComeInMemberOrderWhileHelpersRunAhead) {
    MakeArchive(true);
    const std::map<size_t, Answer> there = {
        {3, Answer::No}, {6, Answer::Yes}, {10, Answer::No}, {17, Answer::Yes}};
    JobTrace serial;
    for (int threads : {1, 2, 4}) {
        SCOPED_TRACE(threads);
        StartNextJob();
        options.overwriteFiles = false;
        Loaded loaded = Load(root + "/set.qpf");
        fs::remove_all(destination);
        for (const auto& [index, answer] : there) {
            WriteFile(destination + "/" + sources[index].relative, Text(5));
            observer.AnswerNext(answer);
        }
        options.codingThreads = threads;
        Extract(loaded, destination);
        EXPECT_FALSE(Failed());
        JobTrace trace;
        for (const auto& received : observer.received) {
            if (received.event != Event::Progress) {
                trace.events.emplace_back(received.event, received.entry->displayName);
            }
        }
        for (const auto& box : observer.boxes) trace.boxes.push_back(box.text);
        ASSERT_EQ(trace.boxes.size(), there.size());
        EXPECT_NE(trace.boxes[0].find(sources[3].relative), std::string::npos);
        for (size_t i = 0; i < sources.size(); ++i) {
            const auto asked = there.find(i);
            const bool kept = asked != there.end() && asked->second == Answer::No;
            EXPECT_EQ(ReadFile(destination + "/" + sources[i].relative),
                      kept ? Text(5) : sources[i].bytes);
        }
        if (threads == 1) serial = trace;
        EXPECT_EQ(trace, serial);
    }
}

// A cancel at any event of the job's thread while helpers restore ahead: the members reported
// done stay whole (the last may be done after the cancel, at its final progress), nothing after
// them is there, and the helpers are gone with the job.
TEST_F(ParallelExtractionTest, ACancelWhileHelpersRestoreLeavesOnlyTheMembersDoneBefore) {
    MakeArchive(true);
    for (int threads : {2, 4}) {
        SCOPED_TRACE(threads);
        for (int cancelAt = 1;; ++cancelAt) {
            SCOPED_TRACE("cancel at event " + std::to_string(cancelAt));
            StartNextJob();
            Loaded loaded = Load(root + "/set.qpf");
            int events = 0;
            size_t done = 0;
            observer.onEvent = [&](const ScriptedObserver::Received& received) {
                if (received.event == Event::MemberDone) ++done;
                if (++events == cancelAt) cancel.Cancel();
            };
            options.codingThreads = threads;
            fs::remove_all(destination);
            Extract(loaded, destination);
            EXPECT_FALSE(Failed());
            EXPECT_FALSE(loaded.archive->HasOpenFiles());
            if (events < cancelAt) {
                ExpectWholeUpTo(sources.size());
                break;
            }
            EXPECT_TRUE(Cancelled());
            ExpectWholeUpTo(done);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace qptest

}  // namespace quillpak
