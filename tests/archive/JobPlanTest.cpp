// The job planner's policy over one small tree: what qpak's rules and the window's rules make of
// hidden names, names without a dot, links (inside, leading out, dangling, to a folder), a FIFO,
// an unreadable file, a "\" in a name, duplicates, archives to list, nested folders and the
// format's limits. Permissions mean nothing to root, so there the plans run as nobody.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/ArchiveReader.h"
#include "archive/JobPlan.h"
#include "tests/archive/TestSupport.h"

namespace quillpak {

namespace {

using qptest::AsNobody;

namespace fs = std::filesystem;

// The parent folders are made first, so a file deep in the tree takes one call; the stream is a
// temporary, so it is flushed and closed at the end of the statement.
void WriteText(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Gives each FindingKind the short word that Described puts before a path, so an expected line
// reads like "unreadable t/locked.wav".
const char* KindName(FindingKind kind) {
    switch (kind) {
        case FindingKind::Skipped:
            return "skipped";
        case FindingKind::FollowedLink:
            return "followed";
        case FindingKind::LeftOut:
            return "left out";
        case FindingKind::Unreadable:
            return "unreadable";
        case FindingKind::UnreadableFolder:
            return "unreadable folder";
        case FindingKind::NotAFile:
            return "not a file";
        case FindingKind::TooLarge:
            return "too large";
        case FindingKind::Backslash:
            return "backslash";
        case FindingKind::Duplicate:
            return "duplicate";
        case FindingKind::IsTheOutput:
            return "the output";
        case FindingKind::TooManyMembers:
            return "too many";
        case FindingKind::NothingToArchive:
            return "nothing";
    }
    // Reached only for a value outside the enumerators listed above.
    return "?";
}

// WindowScan is the list's folder scan as it is now: links held to the folder as qpak holds
// them, and what it leaves out said.
enum class Policy { Qpak, WindowFolder, WindowFiles, WindowScan };

// Each test gets a fresh folder under the system's temp folder, and TearDown removes it with
// everything in it.
class JobPlanTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qpplanXXXXXX").string();
        // mkdtemp replaces the XXXXXX inside the buffer itself, which is why pattern.data() is
        // passed; a null result means no folder was made and the test stops.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // The canonical form has no link or dot part, so the paths built on root match Below's
        // prefix test.
        root = fs::canonical(pattern).string();
        // mkdtemp makes the folder for its owner alone; read and execute for group and others let
        // the plans, which run as nobody, walk into it.
        fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code form keeps a failed removal from throwing out of TearDown.
        fs::remove_all(root, ignored);
    }

    // Every kind of item a folder can hold, in the tree "t".
    void MakeTree() {
        // secret.txt lies beside "t", not in it, so link-out.wav is a link that leads out of the
        // tree.
        WriteText(root + "/secret.txt", "outside the tree");
        WriteText(root + "/t/a.wav", "a");
        WriteText(root + "/t/.hidden.wav", "hidden");
        WriteText(root + "/t/NODOT", "no dot");
        WriteText(root + "/t/in/real.txt", "inside");
        WriteText(root + "/t/locked.wav", "locked");
        WriteText(root + "/t/set.qpf", "an archive by its name");
        WriteText(root + "/t/sub/deeper/b.wav", "bb");
        // The C++ "\\" is one backslash, so the file's name really holds a "\".
        WriteText(root + "/t/we\\ird.txt", "backslash");
        // Its last part matches t/a.wav, which gives the duplicate when both are operands.
        WriteText(root + "/dup/a.wav", "another a");
        // A link's target is resolved from the link's own folder: link-in.txt leads to
        // t/in/real.txt, link-out.wav to root/secret.txt, dangling.wav to a t/nowhere that does
        // not exist, and dir.link to the folder t/in.
        fs::create_symlink("real.txt", root + "/t/in/link-in.txt");
        fs::create_symlink("../secret.txt", root + "/t/link-out.wav");
        fs::create_symlink("nowhere", root + "/t/dangling.wav");
        fs::create_symlink("in", root + "/t/dir.link");
        ASSERT_EQ(::mkfifo((root + "/t/fifo.wav").c_str(), 0644), 0);
        // No permission bits at all: only root could still open it, which is why planning runs as
        // nobody.
        fs::permissions(root + "/t/locked.wav", fs::perms::none);
    }

    // Qpak keeps the default options and only names t/set.qpf as the output, so giving that file
    // as an operand reports it as "the output".
    PlanOptions OptionsOf(Policy policy) const {
        PlanOptions options;
        options.output = root + "/t/set.qpf";
        if (policy == Policy::Qpak) return options;
        // The window policies start again from the defaults, which also clears the output set
        // above; listArchives turns set.qpf into an "archive" item rather than a member.
        options = {};
        options.oneArchive = false;
        options.folderOperands = false;
        options.skipNamesWithoutDot =
            policy == Policy::WindowFolder || policy == Policy::WindowScan;
        options.listArchives = true;
        options.links = policy == Policy::WindowScan ? LinkRule::InsideOnly : LinkRule::Anywhere;
        options.noteLeftOut = policy == Policy::WindowScan;
        return options;
    }

    // Plans on a thread of its own: a FIFO opened by mistake would block it, and opening the
    // FIFO's other end (as root again) then lets it finish so the failure is seen.
    JobPlan Planned(const std::function<JobPlan()>& planning) {
        // The future is declared outside the block so that plan.get() can still reach it after
        // AsNobody's scope has ended.
        std::future<JobPlan> plan;
        bool finished = false;
        {
            AsNobody unprivileged;
            // The planner starts on its own thread, so this thread can stop waiting if the planner
            // blocks in open on the FIFO.
            plan = std::async(std::launch::async, planning);
            finished = plan.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        }
        // Past this point AsNobody's scope has ended. Opening the FIFO to write lets a reader that
        // is blocked in open go on. With O_NONBLOCK the open fails at once if nothing is reading,
        // so nothing is left hanging here.
        if (!finished) {
            ADD_FAILURE() << "planning waits on the FIFO";
            int writer = ::open((root + "/t/fifo.wav").c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
        // Waits for the planner to return, even after a timeout, and passes on its plan.
        return plan.get();
    }

    // "member REL" for each member (its stored part), "archive PATH" for each archive to list,
    // then "KIND PATH" for each finding; paths below the test's root.
    std::vector<std::string> Described(const JobPlan& plan) const {
        // Items come first in plan order, then findings in plan order; the expected lists in the
        // cases keep that split.
        std::vector<std::string> lines;
        for (const PlanItem& item : plan.items) {
            // The member's path from nameStart is the stored part: the absolute
            // root/t/in/real.txt, planned from the operand "t", is shown as "t/in/real.txt".
            lines.push_back(item.member ? "member " + item.member->path.substr(static_cast<size_t>(
                                                          item.member->nameStart))
                                        : "archive " + Below(item.archivePath));
        }
        for (const Finding& finding : plan.findings) {
            lines.push_back(std::string(KindName(finding.kind)) + " " + Below(finding.path));
        }
        return lines;
    }

    // Only paths below root lose the prefix; anything else is returned as it is, so a finding with
    // an empty path prints as "nothing " with a trailing space.
    std::string Below(const std::string& path) const {
        // The "/" is compared as well, so a sibling whose name only begins with the root's text
        // keeps its whole path.
        return path.starts_with(root + "/") ? path.substr(root.size() + 1) : path;
    }

    std::string root;
};

struct Case {
    const char* what;
    Policy policy;
    bool recurse;
    bool stopAtFirstProblem;
    // An empty list means PlanFolderContents on root/t instead of PlanOperands.
    std::vector<std::string> operands;  // below the root; none: the contents of "t"
    std::vector<std::string> expected;
};

TEST_F(JobPlanTest, PolicyOverOneTree) {
    MakeTree();
    const std::vector<Case> cases = {
        {"qpak: a folder operand is stored under its name; only links to files inside are "
         "followed",
         Policy::Qpak,
         true,
         false,
         {"t"},
         {"member t/NODOT", "member t/a.wav", "member t/in/link-in.txt", "member t/in/real.txt",
          "member t/sub/deeper/b.wav", "skipped t/dangling.wav", "skipped t/dir.link",
          "skipped t/fifo.wav", "followed t/in/link-in.txt", "skipped t/link-out.wav",
          "unreadable t/locked.wav", "backslash t/we\\ird.txt"}},
        {"window, Add Folder: dotless names skipped, archives listed, links taken as what they "
         "lead to",
         Policy::WindowFolder,
         true,
         false,
         {},
         {"member a.wav", "member in/link-in.txt", "member in/real.txt", "member link-out.wav",
          "archive t/set.qpf", "member sub/deeper/b.wav", "unreadable t/dangling.wav",
          "skipped t/dir.link", "skipped t/fifo.wav", "followed t/in/link-in.txt",
          "followed t/link-out.wav", "unreadable t/locked.wav", "backslash t/we\\ird.txt"}},
        {"window, Add Folder without subfolders",
         Policy::WindowFolder,
         false,
         false,
         {},
         {"member a.wav", "member link-out.wav", "archive t/set.qpf", "unreadable t/dangling.wav",
          "skipped t/dir.link", "skipped t/fifo.wav", "followed t/link-out.wav",
          "unreadable t/locked.wav", "backslash t/we\\ird.txt"}},
        {"window, Add Folder stops at its first problem",
         Policy::WindowFolder,
         true,
         true,
         {},
         {"member a.wav", "unreadable t/dangling.wav"}},
        {"window scan: an unreadable file is left out and the scan goes on to its first problem; "
         "hidden and dotless names are said",
         Policy::WindowScan,
         true,
         true,
         {},
         {"member a.wav", "member in/link-in.txt", "member in/real.txt", "archive t/set.qpf",
          "member sub/deeper/b.wav", "left out t/.hidden.wav", "left out t/NODOT",
          "skipped t/dangling.wav", "skipped t/dir.link", "skipped t/fifo.wav",
          "followed t/in/link-in.txt", "skipped t/link-out.wav", "left out t/locked.wav",
          "backslash t/we\\ird.txt"}},
        {"qpak: two members under one stored name",
         Policy::Qpak,
         true,
         false,
         {"t/a.wav", "dup/a.wav"},
         {"member a.wav", "duplicate dup/a.wav"}},
        {"qpak: operands that cannot be members",
         Policy::Qpak,
         true,
         false,
         {"t/fifo.wav", "t/missing.wav", "t/set.qpf", "t/locked.wav", "t/in/link-in.txt"},
         {"member link-in.txt", "not a file t/fifo.wav", "unreadable t/missing.wav",
          "the output t/set.qpf", "unreadable t/locked.wav"}},
        {"window, Add File: archives listed, a folder or FIFO refused, a path taken once",
         Policy::WindowFiles,
         true,
         false,
         {"t/NODOT", "t/set.qpf", "t/in", "t/fifo.wav", "t/NODOT", "t/link-out.wav"},
         {"member NODOT", "archive t/set.qpf", "member link-out.wav", "not a file t/in",
          "not a file t/fifo.wav", "duplicate t/NODOT"}},
    };
    // SCOPED_TRACE adds the row's description to every failure raised inside this iteration.
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        PlanOptions options = OptionsOf(row.policy);
        // Recursion and stopping are set per row on top of the policy's options.
        options.recurseSubfolders = row.recurse;
        options.stopAtFirstProblem = row.stopAtFirstProblem;
        std::vector<std::string> operands;
        // Operands are made absolute here; the next test covers relative operands.
        for (const std::string& operand : row.operands) operands.push_back(root + "/" + operand);
        // The lambda captures by reference; this is safe because Planned waits for the planner to
        // finish before it returns.
        JobPlan plan = Planned([&] {
            return operands.empty() ? PlanFolderContents(root + "/t", options)
                                    : PlanOperands(operands, options);
        });
        EXPECT_EQ(Described(plan), row.expected);
    }
}

// A member carries what the job and the list need; the texts name the path as it was given.
TEST_F(JobPlanTest, MembersAndTextsFollowTheOperandsSpelling) {
    MakeTree();
    const fs::path started = fs::current_path();
    // The operand "t/" is relative, so the process's working folder is moved to root while
    // planning runs.
    fs::current_path(root);
    JobPlan plan = Planned([&] { return PlanOperands({"t/"}, OptionsOf(Policy::Qpak)); });
    // The folder is restored before any ASSERT, so a failure below cannot leave the process in
    // root.
    fs::current_path(started);
    ASSERT_FALSE(plan.items.empty());
    const MemberRecord& first = *plan.items.front().member;
    // The member holds the absolute path even though the operand was relative; fileSize 6 is the
    // length of "no dot".
    EXPECT_EQ(first.path, root + "/t/NODOT");
    EXPECT_EQ(first.displayName, "NODOT");
    EXPECT_EQ(first.fileSize, 6);
    EXPECT_EQ(plan.findings.front().text, "skipped t/dangling.wav: a link to nothing");
    // Findings come in tree order, as in the first case: dangling.wav, dir.link, fifo.wav, the
    // followed link-in.txt, then link-out.wav at index 4.
    EXPECT_EQ(plan.findings.at(4).text, "skipped t/link-out.wav: a link that leads out of t");
    EXPECT_EQ(plan.findings.back().text,
              "cannot store t/we\\ird.txt: a \"\\\" in a name would come back as a folder "
              "separator");

    PlanOptions window = OptionsOf(Policy::WindowFiles);
    // isListed reports a.wav as already in the window's list, so adding it yields only a duplicate
    // finding and no member.
    window.isListed = [&](const std::string& path) { return path == root + "/t/a.wav"; };
    plan = Planned([&] { return PlanOperands({root + "/t/a.wav"}, window); });
    EXPECT_EQ(Described(plan), std::vector<std::string>{"duplicate t/a.wav"});
}

// The format's limits: a member's size is 32 bits and the catalog counts at most kMaxMembers.
TEST_F(JobPlanTest, FormatLimitsAreRefusedWhilePlanning) {
    const std::string big = root + "/big.bin";
    { std::ofstream(big, std::ios::binary) << ""; }
    // 1 << 31 is 2,147,483,648 bytes, which is 2 GiB; resize_file extends the file without writing
    // its data.
    fs::resize_file(big, int64_t{1} << 31);  // sparse
    const std::string limit = root + "/limit.bin";
    WriteText(limit, "");
    // A file of exactly kMaxMemberSize bytes is still taken as a member.
    fs::resize_file(limit, kMaxMemberSize);
    JobPlan sizes = PlanOperands({big, limit}, {});
    EXPECT_EQ(Described(sizes),
              (std::vector<std::string>{"member limit.bin", "too large big.bin"}));
    EXPECT_EQ(sizes.findings.front().text,
              "The file " + big + " is 2 GiB or larger.\nOnly the extended format can archive it.");
    PlanOptions extended;
    extended.extendedFormat = true;
    EXPECT_EQ(Described(PlanOperands({big, limit}, extended)),
              (std::vector<std::string>{"member big.bin", "member limit.bin"}));

    const std::string many = root + "/many";
    fs::create_directories(many);
    // The bound is <=, so kMaxMembers + 1 files are made, one over the limit.
    for (int i = 0; i <= kMaxMembers; ++i) {
        int file = ::open((many + "/" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(file, 0);
        ::close(file);
    }
    JobPlan tooMany = PlanOperands({many}, {});
    // One finding only: the count is refused as a whole, with no note for each file.
    ASSERT_EQ(tooMany.findings.size(), 1u);
    EXPECT_EQ(tooMany.findings.front().text,
              "an archive can hold at most 32767 files; this one would hold 32768");
    EXPECT_TRUE(PlanOperands({many}, extended).Accepted());
    // Removing one file brings the count to exactly kMaxMembers, which is accepted.
    fs::remove(many + "/0");
    EXPECT_TRUE(PlanOperands({many}, {}).Accepted());

    // The folder's only content is a hidden subfolder, so there is nothing to archive and the
    // finding has an empty path.
    fs::create_directories(root + "/empty/.only-hidden");
    JobPlan nothing = PlanOperands({root + "/empty"}, {});
    EXPECT_EQ(Described(nothing), std::vector<std::string>{"nothing "});
    EXPECT_FALSE(nothing.Accepted());
    // The window's list holds no archive yet: an empty folder adds nothing and says nothing.
    EXPECT_TRUE(PlanFolderContents(root + "/empty", OptionsOf(Policy::WindowFolder)).Accepted());
}

// A scan tells how far it got and stops where it is cancelled, keeping what it found.
TEST_F(JobPlanTest, AScanReportsItsProgressAndStopsWhenCancelled) {
    const std::string folder = root + "/scan";
    for (int i = 0; i < 10; ++i) WriteText(folder + "/f" + std::to_string(i) + ".wav", "x");
    CancelToken cancel;
    PlanOptions options = OptionsOf(Policy::WindowFolder);
    // The planner checks this token while scanning; onProgress receives how many entries have been
    // looked at so far.
    options.cancel = &cancel;
    std::vector<size_t> told;
    options.onProgress = [&](size_t looked) {
        told.push_back(looked);
        // Cancelling at 4 leaves exactly the four items found so far, and no further progress is
        // reported.
        if (looked == 4) cancel.Cancel();
    };
    JobPlan stopped = PlanFolderContents(folder, options);
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_EQ(told, (std::vector<size_t>{1, 2, 3, 4}));
    EXPECT_EQ(stopped.items.size(), 4u);

    // Reset lets the same token serve another scan, which then runs through all ten files.
    cancel.Reset();
    told.clear();
    options.onProgress = [&](size_t looked) { told.push_back(looked); };
    JobPlan whole = PlanFolderContents(folder, options);
    EXPECT_FALSE(whole.cancelled);
    EXPECT_EQ(whole.items.size(), 10u);
    EXPECT_EQ(told.size(), 10u);
}

}  // namespace

}  // namespace quillpak
