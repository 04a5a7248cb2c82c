// The pinned archives of archives/, written by earlier builds and kept as they are: the built qpak
// must extract each to exactly the members manifest.txt records, and must still write each one
// byte for byte from the same inputs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ChildWait.h"
#include "tests/pinned/PinnedInputs.h"
#include "tests/pinned/Sha256.h"

extern char** environ;

namespace quillpak::pinned {

namespace fs = std::filesystem;

namespace {

const fs::path kPinnedFolder = PINNED_DIR;

struct RecordedMember {
    int64_t size = 0;
    std::string sha256;
};

struct PinnedArchive {
    std::vector<std::string> files;  // the archive, then its pieces
    std::string key;
    std::vector<std::string> made;  // qpak's arguments that wrote it; none once the writer changed
    std::map<std::string, RecordedMember> members;  // by stored name
};

void PrintTo(const PinnedArchive& archive, std::ostream* out) {
    *out << archive.files.front();
}

std::vector<std::string> Words(std::istream& line) {
    std::vector<std::string> words;
    for (std::string word; line >> word;) words.push_back(word);
    return words;
}

// Lines "archive FILE [PIECE...]", then for it "key KEY", "made ARG..." and
// "member SIZE SHA256 NAME"; "#" starts a comment line.
std::vector<PinnedArchive> ReadManifest() {
    std::ifstream in(kPinnedFolder / "manifest.txt");
    std::vector<PinnedArchive> archives;
    for (std::string text; std::getline(in, text);) {
        std::istringstream line(text);
        std::string field;
        if (!(line >> field) || field.starts_with("#")) continue;
        if (field == "archive") archives.emplace_back();
        if (archives.empty()) continue;
        PinnedArchive& archive = archives.back();
        if (field == "archive") archive.files = Words(line);
        if (field == "key") line >> archive.key;
        if (field == "made") archive.made = Words(line);
        if (field == "member") {
            RecordedMember member;
            std::string name;
            line >> member.size >> member.sha256 >> name;
            archive.members[name] = member;
        }
    }
    return archives;
}

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Where two byte strings part, for a message that does not print whole archives.
std::string FirstDifference(const std::string& expected, const std::string& actual) {
    const auto parted =
        std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
    std::ostringstream text;
    text << expected.size() << " bytes pinned, " << actual.size()
         << " written; first difference at " << (parted.first - expected.begin());
    return text.str();
}

struct Outcome {
    int status = -1;
    std::string err;
};

// Runs `program` in `folder` with no input; its output goes to files in `logs`.
Outcome RunProgram(const std::string& program, std::vector<std::string> args,
                   const fs::path& folder, const fs::path& logs) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (logs / "qpak-stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (logs / "qpak-stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::string name = program;
    std::vector<char*> argv{name.data()};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    Outcome outcome;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        outcome.status = testing_support::WaitForChild(pid);
    }
    posix_spawn_file_actions_destroy(&actions);
    outcome.err = ReadBytes(logs / "qpak-stderr");
    return outcome;
}

// Every file under `folder` by the name an archive stores it under: ".\" and the relative path
// with "\" between folders.
std::map<std::string, std::string> FilesByStoredName(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (!item.is_regular_file()) continue;
        std::string name = ".\\" + item.path().lexically_relative(folder).string();
        std::replace(name.begin(), name.end(), '/', '\\');
        files[name] = ReadBytes(item.path());
    }
    return files;
}

std::vector<std::string> FileNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
        if (item.is_regular_file()) names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

template <typename Map>
std::vector<std::string> Keys(const Map& map) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : map) keys.push_back(key);
    return keys;
}

class PinnedArchiveTest : public ::testing::TestWithParam<PinnedArchive> {
protected:
    void SetUp() override {
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(test.begin(), test.end(), '/', '-');
        folder =
            fs::temp_directory_path() / ("qpak-pinned-" + std::to_string(getpid()) + "-" + test);
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
};

TEST_P(PinnedArchiveTest, ExtractsToTheRecordedMembers) {
    const PinnedArchive& archive = GetParam();
    fs::create_directories(folder / "archive");
    for (const std::string& file : archive.files) {
        fs::copy_file(kPinnedFolder / "archives" / file, folder / "archive" / file);
    }
    std::vector<std::string> args = {"x", "-q", "-o", "members",
                                     "archive/" + archive.files.front()};
    if (!archive.key.empty()) args.insert(args.begin() + 1, {"-k", archive.key});
    const Outcome extract = RunProgram(QPAK_PATH, args, folder, folder);
    ASSERT_EQ(extract.status, 0) << extract.err;

    const std::map<std::string, std::string> extracted = FilesByStoredName(folder / "members");
    EXPECT_EQ(Keys(extracted), Keys(archive.members));
    for (const auto& [name, recorded] : archive.members) {
        if (!extracted.contains(name)) continue;
        const std::string& bytes = extracted.at(name);
        EXPECT_EQ(static_cast<int64_t>(bytes.size()), recorded.size) << name;
        EXPECT_EQ(Sha256Hex(bytes), recorded.sha256) << name;
    }
}

// Run as it was made: a copy of qpak beside the stand-in stub, in a folder of the inputs, so a
// self-extracting archive matches stub and all. The general coder's members are zstd frames from
// the system's libzstd, so their bytes are pinned for the libzstd this build uses (Debian 12's);
// another libzstd may write other frames that read the same. The reading test above is the
// contract; this one says when the writer has moved.
TEST_P(PinnedArchiveTest, WriterRemakesTheSameBytes) {
    const PinnedArchive& archive = GetParam();
    if (archive.made.empty()) GTEST_SKIP() << "written by an earlier writer; pinned for reading";
    fs::create_directories(folder / "prog");
    fs::copy_file(QPAK_PATH, folder / "prog/qpak");
    std::ofstream(folder / "prog/Quillpak.bin", std::ios::binary) << PinnedStub();
    WritePinnedInputs(folder / "in");
    const std::vector<std::string> inputs = FileNames(folder / "in");

    const Outcome make =
        RunProgram((folder / "prog/qpak").string(), archive.made, folder / "in", folder);
    ASSERT_EQ(make.status, 0) << make.err;
    std::vector<std::string> written;
    std::ranges::set_difference(FileNames(folder / "in"), inputs, std::back_inserter(written));
    std::vector<std::string> expected = archive.files;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(written, expected);
    for (const std::string& file : archive.files) {
        const std::string pinned = ReadBytes(kPinnedFolder / "archives" / file);
        const std::string remade = ReadBytes(folder / "in" / file);
        EXPECT_TRUE(remade == pinned) << file << ": " << FirstDifference(pinned, remade);
    }
}

std::string TestName(const ::testing::TestParamInfo<PinnedArchive>& info) {
    std::string name = info.param.files.front();
    name.resize(name.rfind('.'));
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Manifest, PinnedArchiveTest, ::testing::ValuesIn(ReadManifest()),
                         TestName);

// An update copies the members it keeps without reading their coding: a version-13 archive's
// adaptive members (in the first form) are copied under the compact catalog, beside a text, or a
// recording in the stepped form, which makes the archive version 17 for good, and still read.
TEST_F(PinnedArchiveTest, AnUpdateCopiesAdaptiveMembersUnderTheCompactCatalog) {
    const std::string name = "v13-media-max.qpf";
    const auto manifest = ReadManifest();
    const auto pinned = std::ranges::find_if(
        manifest, [&](const PinnedArchive& a) { return a.files.front() == name; });
    ASSERT_NE(pinned, manifest.end());
    fs::copy_file(kPinnedFolder / "archives" / name, folder / "a.qpf");
    WritePinnedInputs(folder / "in");
    fs::copy_file(folder / "in/media/docs/notes.txt", folder / "added.txt");
    fs::copy_file(folder / "in/adaptive/take.wav", folder / "added.wav");
    const struct {
        std::vector<std::string> args;
        int version;
        std::string added;
    } steps[] = {{{"u", "-q", "a.qpf", "added.txt"}, 16, ".\\added.txt"},
                 {{"u", "-q", "-m", "a.qpf", "added.wav"}, 17, ".\\added.wav"},
                 // Copied, the stepped member keeps the archive at 17.
                 {{"u", "-q", "a.qpf", "added.txt"}, 17, ".\\added.txt"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.added);
        const Outcome update = RunProgram(QPAK_PATH, step.args, folder, folder);
        ASSERT_EQ(update.status, 0) << update.err;
        const std::string bytes = ReadBytes(folder / "a.qpf");
        EXPECT_EQ(bytes.at(7), step.version);
        EXPECT_EQ(bytes.at(8), step.version);
        fs::remove_all(folder / "out");
        const Outcome extract =
            RunProgram(QPAK_PATH, {"x", "-q", "-o", "out", "a.qpf"}, folder, folder);
        ASSERT_EQ(extract.status, 0) << extract.err;
        const auto extracted = FilesByStoredName(folder / "out");
        for (const auto& [member, recorded] : pinned->members) {
            ASSERT_TRUE(extracted.contains(member)) << member;
            EXPECT_EQ(Sha256Hex(extracted.at(member)), recorded.sha256) << member;
        }
        EXPECT_TRUE(extracted.contains(step.added));
    }
}

// An archive left out of the manifest would never be checked; one missing would fail late.
TEST(PinnedManifestTest, ListsEveryFileOfTheFolder) {
    std::set<std::string> listed;
    for (const PinnedArchive& archive : ReadManifest()) {
        ASSERT_FALSE(archive.files.empty());
        EXPECT_FALSE(archive.members.empty()) << archive.files.front();
        listed.insert(archive.files.begin(), archive.files.end());
    }
    const std::vector<std::string> present = FileNames(kPinnedFolder / "archives");
    EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.end()), present);
}

}  // namespace

}  // namespace quillpak::pinned
