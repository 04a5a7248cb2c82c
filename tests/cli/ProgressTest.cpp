// The console progress line over real engine jobs: the total counts bytes over the whole job,
// the pieces' stage included, never goes back and ends at 100 %; the counter and the name
// change together; the line fits the terminal.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/ArchiveFormat.h"
#include "archive/ArchiveReader.h"
#include "archive/ArchiveWriter.h"
#include "archive/MemberRecord.h"
#include "console/ConsoleJob.h"
#include "console/ConsoleProgress.h"
#include "console/Terminal.h"

namespace quillpak {

namespace fs = std::filesystem;

namespace {

// Event records which callback fired, so a test can find in the recorded lines where a stage
// begins.
enum class Event { MemberStarted, PieceStarted, Progress, MemberDone, PiecesProgress };

// Passes every event of the job on and writes down what the line said after it.
class Recorder final : public JobObserver {
public:
    explicit Recorder(ConsoleProgress& progress) : progress(progress) {}
    void MemberStarted(const MemberRecord& member) override {
        progress.MemberStarted(member);
        Record(Event::MemberStarted);
    }
    void PieceStarted(const std::string& path) override {
        progress.PieceStarted(path);
        Record(Event::PieceStarted);
    }
    void Progress(int percent) override {
        progress.Progress(percent);
        Record(Event::Progress);
    }
    void MemberDone(MemberRecord& member) override {
        progress.MemberDone(member);
        Record(Event::MemberDone);
    }
    void PiecesProgress(int percent) override {
        progress.PiecesProgress(percent);
        Record(Event::PiecesProgress);
    }
    // Failures are not passed to the progress line. They are collected here, and Run turns each
    // one into a test failure.
    void Failed(const JobReport& report) override { reports.push_back(report.text); }

    ConsoleProgress& progress;
    std::vector<int> totals;
    std::vector<std::string> lines;
    std::vector<Event> events;
    std::vector<std::string> reports;

private:
    // The same index in totals, lines and events refers to the same moment, right after one event
    // was handled.
    void Record(Event event) {
        totals.push_back(progress.TotalPercent());
        lines.push_back(progress.Line());
        events.push_back(event);
    }
};

class ProgressTest : public ::testing::Test {
protected:
    // The folder name includes the process id, and any leftover folder is removed first. Seed 7
    // gives the same file contents on every run, and "% 7" keeps each byte between 0 and 6.
    // COLUMNS is set to 48, while ExpectWholeJobCounted allows lines of at most 47 characters.
    void SetUp() override {
        folder = fs::temp_directory_path() / ("qpak-progress-" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        options.tempFolder = folder.string();
        options.overwriteFiles = true;
        std::mt19937 random(7);
        for (const auto& [name, size] : kFiles) {
            std::string bytes(size, '\0');
            for (char& c : bytes) c = static_cast<char>(random() % 7);
            std::ofstream(folder / name, std::ios::binary) << bytes;
        }
        setenv("COLUMNS", "48", 1);
    }
    void TearDown() override {
        unsetenv("COLUMNS");
        fs::remove_all(folder);
    }

    Entries FileEntries() {
        Entries entries;
        for (const auto& [name, size] : kFiles) {
            auto entry = std::make_unique<MemberRecord>();
            std::string error;
            std::string path = (folder / name).string();
            // The prefix length passed is the folder path's length plus one for the separator.
            EXPECT_TRUE(MakeMemberRecord(path, static_cast<int32_t>(folder.string().size() + 1),
                                         *entry, error));
            entries.push_back(std::move(entry));
        }
        return entries;
    }

    // Runs the writer's or the reader's job `run` over `entries` with `options` and the
    // progress recorded; false after a failure, which is printed.
    template <typename Archive>
    bool Run(Archive& archive, JobResult (Archive::*run)(const JobContext&), const Entries& entries,
             PieceStage stage, Recorder*& recorder) {
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) archive.AddMember(it->get());
        progress =
            std::make_unique<ConsoleProgress>(false, JobOrder(entries), archive.Pieces(), stage);
        record = std::make_unique<Recorder>(*progress);
        recorder = record.get();
        CancelToken cancel;
        const JobContext job{options, *recorder, cancel};
        const JobResult result = (archive.*run)(job);
        archive.ClearMembers();
        // A job can still end Done after it has reported a failure through Failed. This line makes
        // sure such reports do not go unnoticed.
        for (const std::string& report : recorder->reports) ADD_FAILURE() << report;
        return result == JobResult::Done;
    }

    // The totals must never decrease and must end at exactly 100. Lines are measured with size(),
    // which counts bytes, so multi-byte names are held to the limit in bytes.
    static void ExpectWholeJobCounted(const Recorder& recorder) {
        ASSERT_FALSE(recorder.totals.empty());
        for (size_t i = 1; i < recorder.totals.size(); ++i) {
            EXPECT_LE(recorder.totals[i - 1], recorder.totals[i]) << "went back at " << i;
        }
        EXPECT_EQ(recorder.totals.back(), 100);
        for (const std::string& line : recorder.lines) EXPECT_LE(line.size(), 47u) << line;
    }

    // The sizes add up to 1,200,000 bytes. The first name is longer than the 48-column line, so it
    // has to be shortened, and CounterAndNameChangeTogether looks for "..." on the "[1/3]" lines.
    const std::vector<std::pair<std::string, size_t>> kFiles = {
        {"first-take-with-a-name-far-too-long-for-the-line.raw", 700000},
        {"second.raw", 300000},
        {"third.raw", 200000}};
    fs::path folder;
    JobOptions options;
    std::unique_ptr<ConsoleProgress> progress;
    std::unique_ptr<Recorder> record;
};

// Checking in both directions means the "[2/3]" counter and the name second.raw can never appear
// without each other on any recorded line.
TEST_F(ProgressTest, CounterAndNameChangeTogether) {
    Entries entries = FileEntries();
    ArchiveWriter archive((folder / "set.qpf").string());
    Recorder* recorder = nullptr;
    ASSERT_TRUE(Run(archive, &ArchiveWriter::Compress, entries, PieceStage::None, recorder));
    ExpectWholeJobCounted(*recorder);
    for (size_t i = 0; i < recorder->events.size(); ++i) {
        const std::string& line = recorder->lines[i];
        const bool second = line.find("second.raw") != std::string::npos;
        EXPECT_EQ(second, line.starts_with("[2/3]")) << line;
        if (line.starts_with("[1/3]")) {
            EXPECT_NE(line.find("..."), std::string::npos) << line;
        }
    }
}

// Splitting writes the whole archive a second time: it must not all happen at 100 %.
TEST_F(ProgressTest, SplitAndJoinCountInTheTotal) {
    // The archive is written in pieces of 100 * 1024 = 102400 bytes each.
    options.splitMode = SplitFiles;
    options.splitFileSize = 100 * 1024;
    Entries entries = FileEntries();
    ArchiveWriter archive((folder / "set.qpf").string());
    Recorder* recorder = nullptr;
    ASSERT_TRUE(
        Run(archive, &ArchiveWriter::Compress, entries, PieceStage::SplitAfterMembers, recorder));
    ExpectWholeJobCounted(*recorder);
    size_t splitStart = 0;
    while (recorder->events[splitStart] != Event::PiecesProgress) ++splitStart;
    // splitStart is the first PiecesProgress event. A total below 90 at that point shows the split
    // stage was given a real share of the job.
    EXPECT_LT(recorder->totals[splitStart], 90) << "the split stage is part of the job";
    EXPECT_TRUE(recorder->lines.back().starts_with("[piece ")) << recorder->lines.back();

    // Options are reset before reading, but the temp folder is kept, and the job only verifies the
    // archive.
    options = JobOptions{};
    options.tempFolder = folder.string();
    options.verifyOnly = true;
    ArchiveReader reading((folder / "set.qpf").string());
    // Loading the catalog goes to a plain JobObserver, so none of it shows up in the recorder.
    JobObserver silent;
    CancelToken cancel;
    Entries members = reading.LoadCatalog({options, silent, cancel});
    ASSERT_EQ(members.size(), 3u);
    ASSERT_TRUE(Run(reading, &ArchiveReader::Extract, members, ReadingStage(reading), recorder));
    ExpectWholeJobCounted(*recorder);
    size_t firstMember = 0;
    while (!recorder->lines[firstMember].starts_with("[1/3]")) ++firstMember;
    // The last total before the first "[1/3]" line shows how far joining alone moved the count:
    // above 30 but below 70.
    EXPECT_GT(recorder->totals[firstMember - 1], 30) << "joining is counted";
    EXPECT_LT(recorder->totals[firstMember - 1], 70) << "joining is not all of it";
}

// Guards against the signed overflow UBSan reported for a split archive whose catalog held
// INT64_MAX: the byte sums saturate instead of wrapping, and the line stays sane.
TEST(ProgressArithmetic, ExtremeLayoutNeitherOverflowsNorGoesBack) {
    // With an offset of INT64_MAX and a size of INT32_MAX, offset plus size does not fit in
    // int64_t. ArchiveBytes must therefore give kMaxCountedBytes. The stored copy, with packedSize
    // -1, is counted by fileSize.
    MemberRecord far;
    far.fileSize = INT32_MAX;
    far.packedSize = INT32_MAX;
    far.dataOffset = INT64_MAX;
    MemberRecord stored = far;
    stored.packedSize = -1;
    stored.dataOffset = INT64_MAX - 1;
    const std::vector<const MemberRecord*> members = {&far, &stored, &far};
    EXPECT_EQ(ArchiveBytes(members), kMaxCountedBytes);

    // The reader is never opened here. Only its piece layout is used, pushed far out by an archive
    // start of INT32_MAX.
    ArchiveReader archive("/nonexistent/quillpak-progress.qpf");
    archive.SetArchiveStart(INT32_MAX);
    // Both piece stages replay the same sequence of events. Every total must stay between 0 and
    // 100 and be no lower than the total before it.
    for (PieceStage stage : {PieceStage::JoinBeforeMembers, PieceStage::SplitAfterMembers}) {
        ConsoleProgress progress(false, members, archive.Pieces(), stage);
        std::vector<int> totals;
        progress.PieceStarted("set.A01");
        progress.Progress(100);
        for (const MemberRecord* member : members) {
            progress.MemberStarted(*member);
            progress.Progress(99);
            totals.push_back(progress.TotalPercent());
            progress.MemberDone(*member);
            totals.push_back(progress.TotalPercent());
        }
        progress.PiecesProgress(100);
        totals.push_back(progress.TotalPercent());
        for (size_t i = 0; i < totals.size(); ++i) {
            EXPECT_GE(totals[i], i == 0 ? 0 : totals[i - 1]);
            EXPECT_LE(totals[i], 100);
        }
    }
}

// What the line counts for an ordinary layout: the end of the furthest member's data.
TEST(ProgressArithmetic, ArchiveBytesEndsAtTheLastMembersData) {
    MemberRecord coded;
    coded.fileSize = 900;
    coded.packedSize = 400;
    coded.dataOffset = 100;
    MemberRecord stored;
    stored.fileSize = 300;
    stored.packedSize = -1;
    stored.dataOffset = 500;
    // The coded member ends at 100 + 400 = 500. The stored member, with packedSize -1, is counted
    // by its fileSize and ends at 500 + 300 = 800, which is the furthest end.
    EXPECT_EQ(ArchiveBytes({&coded, &stored}), 800);
    // With no members, only the header is counted.
    EXPECT_EQ(ArchiveBytes({}), kHeaderSize);
}

// "a-long-name-of-a-take.wav" at 12 columns keeps "a-lo", then "...", then "e.wav", which is 4 + 3
// + 5 = 12. At 3 columns "..." no longer fits, so "abcdef" is simply cut to "abc".
TEST(TerminalText, FitsByDroppingTheMiddle) {
    struct Case {
        std::string text;
        size_t columns;
        std::string fitted;
    };
    const std::vector<Case> cases = {
        {"short.wav", 20, "short.wav"},
        {"a-long-name-of-a-take.wav", 12, "a-lo...e.wav"},
        {"abcdef", 3, "abc"},
        // Never half a character: shorter instead.
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 9, "\xc3\xa9...\xc3\xa9"},
        // Found by the progress fuzzer: too narrow for "..." cut the start mid-character.
        {"\xe6\x97\xa5\xe6\x9c\xac", 4, "\xe6\x97\xa5"},
        {"\xc3\xa9\xc3\xa9\xc3\xa9", 3, "\xc3\xa9"},
    };
    for (const Case& fit : cases) {
        EXPECT_EQ(terminal::FitText(fit.text, fit.columns), fit.fitted) << fit.text;
        // size() counts bytes, so this holds every result to at most `columns` bytes, whatever the
        // text.
        EXPECT_LE(terminal::FitText(fit.text, fit.columns).size(), fit.columns);
    }
}

}  // namespace

}  // namespace quillpak
