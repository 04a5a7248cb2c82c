// qpak run as a user would: exit status, stdout and stderr, and the files it leaves.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "QuillpakVersion.h"
#include "archive/ArchiveWriter.h"
#include "archive/ScriptedObserver.h"
#include "tests/ChildWait.h"

// Start hands this environment to every spawned qpak, so variables the test process sets, such as
// QUILLPAK_REMOVABLE_MEDIA in the volumes test, reach the child.
extern char** environ;

namespace quillpak {

namespace fs = std::filesystem;

namespace {

// One finished run: the status as testing_support::WaitForChild reports it (left at -1 until a
// wait fills it in) and the whole of stdout and stderr as captured in files.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Reads in binary so zero bytes and line ends come back unchanged. A missing file gives an empty
// string rather than an exception, so a comparison against expected contents fails instead of
// aborting the test.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Parent folders are made first, so callers can name deep paths such as music/live/a.wav directly.
// The temporary stream is flushed and closed at the end of the statement, before any qpak run can
// read the file.
void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Runs qpak as a separate process in a fixed working folder, one process per call. Start and Wait
// form a pair: both use the same .out and .err files, so a second Start before the first Wait
// would truncate the first run's output.
class Qpak {
public:
    // The program defaults to the built qpak. Tests pass another path to run a copy that has a
    // stub beside it, or to run /usr/bin/setpriv in front of qpak.
    explicit Qpak(fs::path folder, std::string program = QPAK_PATH)
        : folder(std::move(folder)), program(std::move(program)) {}

    // Starts qpak in the folder with stdin from /dev/null; output goes to files.
    pid_t Start(const std::vector<std::string>& args) {
        // The file actions run in the child in the order they are added: the three opens, then the
        // change of folder.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // With stdin on /dev/null, qpak never sees a terminal. The tests rely on this: any
        // question is declined (exit 3) and a needed key must come from -k.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // Both capture files begin with a dot, like music/.cache, which the listing test expects
        // to be left out. So a run that archives its own working folder does not pick them up.
        posix_spawn_file_actions_addopen(&actions, 1, (folder / ".out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (folder / ".err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A glibc extension. Without it qpak would resolve relative operands such as "music" or
        // "." against the test's own folder.
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        // posix_spawn takes non-const char pointers and args is const, so the arguments are copied
        // into strings that stay alive until the spawn returns. argv[0] is the program path
        // itself.
        std::vector<char*> argv{program.data()};
        std::vector<std::string> copies = args;
        for (auto& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // Blocks until the child ends, then takes both outputs and deletes the capture files. The next
    // run therefore starts clean, and no stale output ends up in a later archive.
    Outcome Wait(pid_t pid) {
        Outcome run;
        run.status = testing_support::WaitForChild(pid);
        run.out = ReadFile(folder / ".out");
        run.err = ReadFile(folder / ".err");
        fs::remove(folder / ".out");
        fs::remove(folder / ".err");
        return run;
    }

    // For runs that need nothing done between start and end. Tests that send a signal call Start
    // and Wait themselves.
    Outcome operator()(const std::vector<std::string>& args) { return Wait(Start(args)); }

    fs::path folder;
    std::string program;
};

// Raw 16-bit little-endian stereo, 4 bytes a frame. Left is a sine of amplitude 9000 plus 0 to 63
// of seeded noise; right is a plain sine of amplitude 7000. The same seed always gives the same
// bytes. 60000 frames give 240000 bytes, the figure the summary test adds up.
std::string SineWave(int frames, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes;
    for (int i = 0; i < frames; ++i) {
        int16_t left = static_cast<int16_t>(9000 * std::sin(i / 23.0) + random() % 64);
        int16_t right = static_cast<int16_t>(7000 * std::sin(i / 31.0));
        for (int16_t v : {left, right}) {
            // Low byte first, then high byte, as in a WAV data chunk.
            bytes += static_cast<char>(v & 0xFF);
            bytes += static_cast<char>((v >> 8) & 0xFF);
        }
    }
    return bytes;
}

// SineWave's samples behind a real WAV header: 44.1 kHz, 16-bit stereo.
std::string WaveFile(int frames, uint32_t seed) {
    std::string bytes;
    // Appends `value` in `size` bytes, least significant byte first. For example, put(16, 2)
    // appends 0x10 and then 0x00.
    auto put = [&](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i));
    };
    // Four bytes a frame (two channels of two bytes each), so 40000 frames make 160000 data bytes.
    const auto dataBytes = static_cast<uint32_t>(frames) * 4;
    bytes += "RIFF";
    // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus the data. The
    // whole header is 44 bytes.
    put(36 + dataBytes, 4);
    bytes += "WAVEfmt ";
    // The standard PCM fmt chunk, in order: chunk length 16, format 1, 2 channels, 44100 Hz,
    // 176400 bytes a second (44100 × 4), block alignment 4, and 16 bits a sample.
    for (auto [value, size] :
         {std::pair{16u, 4}, {1u, 2}, {2u, 2}, {44100u, 4}, {176400u, 4}, {4u, 2}, {16u, 2}}) {
        put(value, size);
    }
    bytes += "data";
    put(dataBytes, 4);
    return bytes + SineWave(frames, seed);
}

// Two tones with a sample in five one step off: the strongest setting gives such a recording to
// the adaptive coder, whose residuals may cost less than a bit.
std::string LiveWaveFile(int frames, uint32_t seed) {
    // Takes only the 44-byte header of a WaveFile with the same frame count, so the declared sizes
    // still match these frames, and discards its samples.
    std::string bytes = WaveFile(frames, seed).substr(0, 44);
    std::mt19937 random(seed);
    // Returns +1 when the first draw is a multiple of 10 (about 1 in 10); otherwise returns -1
    // when a second draw is a multiple of 9 (about 1 in 10 of all calls). Roughly one sample in
    // five is therefore off by one step.
    auto off = [&] { return random() % 10 == 0 ? 1 : random() % 9 == 0 ? -1 : 0; };
    for (int i = 0; i < frames; ++i) {
        // Periods of 97.3 and 31.7 samples with amplitudes 3000 and 1000. The peak of about 4000
        // fits well inside int16_t.
        const double tone =
            3000 * std::sin(i / 97.3 * 6.2831853) + 1000 * std::sin(i / 31.7 * 6.2831853);
        const auto left = static_cast<int16_t>(std::lround(tone) + off());
        // Right is half of left, with the division truncating toward zero, plus its own
        // independent step off. The two channels therefore follow each other closely without being
        // equal.
        const auto right = static_cast<int16_t>(left / 2 + off());
        for (const int16_t v : {left, right}) {
            bytes += static_cast<char>(v & 0xFF);
            bytes += static_cast<char>((v >> 8) & 0xFF);
        }
    }
    return bytes;
}

// Each byte is the low byte of a Mersenne Twister output: data that does not compress. This is why
// b.raw and noise.bin are expected to end up "stored".
std::string RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

class CliTest : public ::testing::Test {
protected:
    // The folder name carries the process id and the test name, so concurrent runs and different
    // tests never share a folder. Removing it first clears anything left behind by an earlier
    // process that had the same id.
    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ("qpak-cli-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    // Six files, one of them under the dot folder .cache. The four files in music add up to 240000
    // + 70000 + 23 + 0 = 310023 bytes, the total the summary test expects. cover.bmp holds 20000
    // bytes.
    void MakeTree() {
        WriteFile(folder / "music/live/a.wav", SineWave(60000, 1));
        WriteFile(folder / "music/live/b.raw", RandomBytes(70000, 2));
        WriteFile(folder / "music/notes.txt", "first take\nsecond take\n");
        WriteFile(folder / "music/empty", "");
        WriteFile(folder / "music/.cache/skip", "hidden");
        WriteFile(folder / "cover.bmp", SineWave(5000, 3));
    }

    fs::path folder;
};

TEST_F(CliTest, ExampleArchivesAreByteExact) {
    Qpak run(folder);
    // The length 4 is given explicitly because the literal starts with a zero byte; without it the
    // string would stop there and be empty.
    WriteFile(folder / "a.bin", std::string("\x00\x01\x02\x03", 4));
    WriteFile(folder / "abc.txt", "abc");
    ASSERT_EQ(run({"a", "a.qpf", "a.bin"}).status, 0);
    ASSERT_EQ(run({"a", "abc.qpf", "abc.txt"}).status, 0);
    // The expected archive, spelled out byte for byte. sizeof gives the full length of the array,
    // so the zero bytes inside it are kept when it is turned into a string.
    const unsigned char a[] = {0x00, 0x51, 0x50, 0x4B, 0x41, 0x01, 0x00, 0x0A, 0x0A, 0x04, 0x00,
                               0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x26, 0x00, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x13, 0x86, 0xB9, 0x8B, 0x07, 0x00, '.',  '\\',
                               'a',  '.',  'b',  'i',  'n',  0x40, 0x00, 0xBC};
    // The whole file is compared byte for byte, so any change in what the writer emits for this
    // input shows up here.
    EXPECT_EQ(ReadFile(folder / "a.qpf"), std::string(reinterpret_cast<const char*>(a), sizeof a));
    const unsigned char abc[] = {0x00, 0x51, 0x50, 0x4B, 0x41, 0x01, 0x00, 0x0A, 0x0A, 0x03, 0x00,
                                 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x28, 0x00, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0x00, 0xC2, 0x41, 0x24, 0x35, 0x09, 0x00, '.',  '\\',
                                 'a',  'b',  'c',  '.',  't',  'x',  't',  'a',  'b',  'c'};
    EXPECT_EQ(ReadFile(folder / "abc.qpf"),
              std::string(reinterpret_cast<const char*>(abc), sizeof abc));
}

TEST_F(CliTest, FolderTreeRoundTripsByteExact) {
    MakeTree();
    Qpak run(folder);
    Outcome create = run({"a", "-q", "set.qpf", "music", "cover.bmp"});
    ASSERT_EQ(create.status, 0) << create.err;

    // The listing is checked for each line, not for their order.
    Outcome list = run({"l", "set.qpf"});
    ASSERT_EQ(list.status, 0);
    // Names as they are typed to select members: "/" between folders, no ".\\".
    for (const char* name : {"  music/empty\n", "  music/live/a.wav\n", "  music/live/b.raw\n",
                             "  music/notes.txt\n", "  cover.bmp\n", "5 members"}) {
        EXPECT_NE(list.out.find(name), std::string::npos) << name << "\n" << list.out;
    }
    // The dot folder and its file were left out when the archive was made.
    EXPECT_EQ(list.out.find(".cache"), std::string::npos);
    EXPECT_EQ(list.out.find('\\'), std::string::npos);
    // b.raw holds random bytes, so at least one member is listed as stored.
    EXPECT_NE(list.out.find("stored"), std::string::npos) << "random bytes end stored";

    Outcome test = run({"t", "set.qpf"});
    EXPECT_EQ(test.status, 0) << test.err;
    EXPECT_NE(test.out.find("5 members OK"), std::string::npos);

    // out/here does not exist yet; extraction has to create both levels before writing anything.
    Outcome extract = run({"x", "-o", "out/here", "set.qpf"});
    ASSERT_EQ(extract.status, 0) << extract.err;
    for (const char* name :
         {"music/live/a.wav", "music/live/b.raw", "music/notes.txt", "music/empty", "cover.bmp"}) {
        // Each extracted file must equal its source, including the empty one.
        EXPECT_EQ(ReadFile(folder / "out/here" / name), ReadFile(folder / name)) << name;
    }
    // Nothing from the hidden folder was extracted either.
    EXPECT_FALSE(fs::exists(folder / "out/here/music/.cache"));
}

// The front end must write exactly what the engine writes for the same job.
// With -x the real recording goes to the audio coder, and the picture and the text form a group.
TEST_F(CliTest, ArchiveEqualsTheEngineDrivenDirectly) {
    // The tree plus a proper WAV file, so the extended row has a real recording to give to the
    // audio coder.
    MakeTree();
    WriteFile(folder / "song.wav", WaveFile(40000, 4));
    struct Row {
        const char* what;
        std::vector<std::string> options;
        bool extended;
        std::string key;  // a sealed archive's salt is new every time: compared without a key
    };
    // Both rows set -m; only the second sets -x. The first row also passes a key, both to creation
    // and to every later command.
    const Row rows[] = {{"block coding", {"-m"}, false, "my secret"},
                        {"extended", {"-x", "-m"}, true, ""}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Qpak run(folder);
        // An empty key adds no arguments, so that row runs without -k.
        const std::vector<std::string> keyArgs =
            row.key.empty() ? std::vector<std::string>{} : std::vector<std::string>{"-k", row.key};
        std::vector<std::string> args = {"a", "-q"};
        args.insert(args.end(), keyArgs.begin(), keyArgs.end());
        args.insert(args.end(), row.options.begin(), row.options.end());
        // The command line names the members in a different order from the one in which they are
        // added to the engine below. The files are still expected to match, so the order on the
        // command line does not decide the output bytes here.
        args.insert(args.end(), {"cli.qpf", "cover.bmp", "music/notes.txt", "song.wav"});
        // The old output is removed so qpak does not stop to ask about an existing archive; with
        // no terminal, that question would be declined.
        fs::remove(folder / "cli.qpf");
        ASSERT_EQ(run(args).status, 0);

        JobOptions options;
        options.maximumCompression = true;
        options.extendedFormat = row.extended;
        options.useEncryption = !row.key.empty();
        options.encryptionKey = row.key;
        options.overwriteFiles = true;
        MemberRecord cover, notes, song;
        std::string error;
        // `start` is the length of the folder path plus "/". start + 6 also skips "music/" (six
        // characters). The extraction below finds notes.txt directly under out, as the command
        // line does for a file operand.
        std::string base = folder.string() + "/";
        const auto start = static_cast<int32_t>(base.size());
        ASSERT_TRUE(MakeMemberRecord(base + "cover.bmp", start, cover, error));
        ASSERT_TRUE(MakeMemberRecord(base + "music/notes.txt", start + 6, notes, error));
        ASSERT_TRUE(MakeMemberRecord(base + "song.wav", start, song, error));
        fs::remove(folder / "direct.qpf");
        // The engine is given the same three files and the same options, and its output is
        // compared with the command line's.
        ArchiveWriter direct((folder / "direct.qpf").string());
        direct.AddMember(&song);
        direct.AddMember(&notes);
        direct.AddMember(&cover);
        ScriptedObserver observer;
        CancelToken cancel;
        const JobResult result = direct.Compress({options, observer, cancel});
        // gtest builds the failure message only when the assertion fails, so front() is reached
        // only when a box was actually raised.
        ASSERT_TRUE(observer.boxes.empty()) << observer.boxes.front().text;
        ASSERT_EQ(result, JobResult::Done);
        EXPECT_EQ(ReadFile(folder / "cli.qpf"), ReadFile(folder / "direct.qpf"));
        // The extended row needs the stepped-adaptive version; the other row needs the plain
        // format version.
        EXPECT_EQ(direct.Header().versionNeeded,
                  row.extended ? kSteppedAdaptiveVersion : kFormatVersion);

        std::vector<std::string> testArgs = {"t", "-q"};
        testArgs.insert(testArgs.end(), keyArgs.begin(), keyArgs.end());
        testArgs.push_back("cli.qpf");
        Outcome test = run(testArgs);
        EXPECT_EQ(test.status, 0) << test.err;
        // -q keeps a passing test silent: the status says it.
        EXPECT_EQ(test.out, "");
        EXPECT_EQ(test.err, "");
        // The previous row's output is cleared so this extraction meets no existing files.
        // Otherwise the overwrite question would be declined and the run would end with status 3.
        fs::remove_all(folder / "out");
        std::vector<std::string> extractArgs = {"x", "-q", "-o", "out"};
        extractArgs.insert(extractArgs.end(), keyArgs.begin(), keyArgs.end());
        extractArgs.push_back("cli.qpf");
        Outcome extract = run(extractArgs);
        ASSERT_EQ(extract.status, 0) << extract.err;
        for (const char* name : {"cover.bmp", "notes.txt", "song.wav"}) {
            // notes.txt was taken from music but is extracted without its folder, so its source
            // lies one level deeper than where it is extracted.
            const fs::path source =
                std::string(name) == "notes.txt" ? folder / "music" / name : folder / name;
            EXPECT_EQ(ReadFile(folder / "out" / name), ReadFile(source)) << name;
        }
    }
}

TEST_F(CliTest, FailuresExitOneWithTheEngineText) {
    MakeTree();
    Qpak run(folder);
    // Everything in this test reuses the same tree and this keyed archive.
    ASSERT_EQ(run({"a", "-q", "-k", "right-key", "enc.qpf", "cover.bmp"}).status, 0);

    // A wrong key is reported as an unreadable archive, with the engine's own three-line text, and
    // the status is 1.
    Outcome wrongKey = run({"x", "-k", "wrong-key", "-o", "out", "enc.qpf"});
    EXPECT_EQ(wrongKey.status, 1);
    EXPECT_NE(wrongKey.err.find("Fatal Error!\nError while reading the archive enc.qpf.\n"
                                "This is an invalid or corrupted archive"),
              std::string::npos)
        << wrongKey.err;

    // With no key and no terminal, the listing stops and says the archive is encrypted.
    Outcome noKey = run({"l", "enc.qpf"});
    EXPECT_EQ(noKey.status, 1);
    EXPECT_NE(noKey.err.find("encrypted"), std::string::npos) << noKey.err;

    ASSERT_EQ(run({"a", "-q", "plain.qpf", "cover.bmp"}).status, 0);
    std::string bytes = ReadFile(folder / "plain.qpf");
    // XOR with 0x55 flips four bits, so the byte in the middle of the archive always differs from
    // what was written.
    bytes[bytes.size() / 2] ^= 0x55;
    WriteFile(folder / "plain.qpf", bytes);
    Outcome damaged = run({"x", "-o", "out", "plain.qpf"});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_NE(damaged.err.find("Error while"), std::string::npos) << damaged.err;
    // The damaged member must not be left half-written in the output folder.
    EXPECT_FALSE(fs::exists(folder / "out/cover.bmp")) << "no partial output";

    Outcome missing = run({"l", "nothing.qpf"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Could not open archive file"), std::string::npos);
}

TEST_F(CliTest, ExistingFilesAreRefusedWithoutATerminal) {
    MakeTree();
    Qpak run(folder);
    ASSERT_EQ(run({"a", "-q", "set.qpf", "cover.bmp"}).status, 0);
    // Creating over an existing archive asks a question. /dev/null declines it, and a declined
    // question counts as a cancel, giving status 3.
    Outcome again = run({"a", "-q", "set.qpf", "music"});
    EXPECT_EQ(again.status, 3) << "a declined question is a cancel";
    EXPECT_NE(again.err.find("The archive set.qpf already exists."), std::string::npos);
    // The archive still lists cover.bmp, the member of the first run, rather than the music folder
    // of the declined second run.
    EXPECT_NE(run({"l", "set.qpf"}).out.find("cover.bmp"), std::string::npos)
        << "the declined archive is untouched";

    // A file already in the target folder makes extraction ask. Without -y the question is
    // declined and the file keeps its contents.
    WriteFile(folder / "out/cover.bmp", "mine");
    Outcome extract = run({"x", "-o", "out", "set.qpf"});
    EXPECT_EQ(extract.status, 3);
    EXPECT_EQ(ReadFile(folder / "out/cover.bmp"), "mine");
    // -y answers yes, so the file is replaced by the member.
    EXPECT_EQ(run({"x", "-y", "-o", "out", "set.qpf"}).status, 0);
    EXPECT_EQ(ReadFile(folder / "out/cover.bmp"), ReadFile(folder / "cover.bmp"));
}

TEST_F(CliTest, UsageErrorsExitTwo) {
    Qpak run(folder);
    // Each case breaks one command-line rule. They range from no arguments at all, through an
    // unknown command, a missing member list, and options that do not belong to their command, to
    // a key of five characters; the key-entry test shows six printable characters are the minimum.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"z", "a.qpf"},
        {"a", "a.qpf"},
        {"a", "-k", "short", "a.qpf", "x"},
        {"a", "-e", "-k", "secret-key", "a.qpf", "x"},
        {"x", "-e", "a.qpf"},
        {"x", "-m", "a.qpf"},
        {"l", "a.qpf", "extra"},
        {"a", "-s", "0", "a.qpf", "x"},
        {"a", "-s", "10", "--volumes", "/tmp", "a.qpf", "x"},
        {"x", "-o"},
        {"a", "-qz", "a.qpf", "x"},
        {"a", "--sfx=1", "a.qpf", "x"},
    };
    // One line that says what is wrong and where the rest is, not the whole help.
    for (const auto& args : cases) {
        Outcome usage = run(args);
        EXPECT_EQ(usage.status, 2) << testing::PrintToString(args);
        EXPECT_TRUE(usage.err.starts_with("qpak: ")) << usage.err;
        EXPECT_TRUE(usage.err.ends_with(" (qpak --help tells the rest)\n")) << usage.err;
        // Exactly one newline: the message fits on a single line.
        EXPECT_EQ(std::count(usage.err.begin(), usage.err.end(), '\n'), 1) << usage.err;
    }
    Outcome help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage:"), std::string::npos);
    Outcome version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    // The version macro is a string literal, so it joins with the surrounding literals at compile
    // time.
    EXPECT_EQ(version.out, "qpak " QUILLPAK_VERSION "\n");
}

TEST_F(CliTest, SplitPiecesJoinOnExtraction) {
    MakeTree();
    Qpak run(folder);
    // Pieces of 16 KiB from a keyed archive. The first piece keeps the name given; the next one is
    // set.A01.
    Outcome create = run({"a", "-q", "-s", "16", "-k", "piece-key", "set.qpf", "music"});
    ASSERT_EQ(create.status, 0) << create.err;
    // Expects exactly 16 × 1024 + 7 = 16391 bytes in the first piece.
    EXPECT_EQ(fs::file_size(folder / "set.qpf"), 16 * 1024 + 7u);
    EXPECT_TRUE(fs::exists(folder / "set.A01"));
    EXPECT_EQ(run({"t", "-k", "piece-key", "set.qpf"}).status, 0);
    Outcome extract = run({"x", "-k", "piece-key", "-o", "out", "set.qpf"});
    ASSERT_EQ(extract.status, 0) << extract.err;
    // a.wav is the largest member and goes past the first piece, so extracting it correctly shows
    // that the pieces are joined.
    EXPECT_EQ(ReadFile(folder / "out/music/live/a.wav"), ReadFile(folder / "music/live/a.wav"));
}

TEST_F(CliTest, VolumesOnADeclaredRemovableMedium) {
    MakeTree();
    fs::create_directories(folder / "media");
    // Set before the runs so every spawned qpak inherits it.
    setenv("QUILLPAK_REMOVABLE_MEDIA", (folder / "media").c_str(), 1);
    Qpak run(folder);
    // -y answers the request for a new disk, whose prompt still appears on stderr.
    Outcome create = run({"a", "-y", "-q", "--volumes", "media", "set.qpf", "cover.bmp"});
    // Without -y, the same request is declined because no terminal is attached, so this run is
    // cancelled.
    Outcome refused = run({"x", "-o", "out", "media/set.qpf"});
    Outcome extract = run({"x", "-y", "-o", "out", "media/set.qpf"});
    // The variable is removed before any ASSERT can return early, so it cannot leak into later
    // tests.
    unsetenv("QUILLPAK_REMOVABLE_MEDIA");
    ASSERT_EQ(create.status, 0) << create.err;
    EXPECT_NE(create.err.find("Insert new disk"), std::string::npos);
    EXPECT_EQ(refused.status, 3) << "the disk question is declined without a terminal";
    ASSERT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(ReadFile(folder / "out/cover.bmp"), ReadFile(folder / "cover.bmp"));
}

// A self-extracting output is the stub followed by the plain archive, and qpak reads it back.
TEST_F(CliTest, SelfExtractingOutputCarriesTheStub) {
    MakeTree();
    fs::create_directories(folder / "prog");
    // The copy of qpak is run from prog, with the stub file beside it. The test expects the stub
    // to be found there.
    fs::copy_file(QPAK_PATH, folder / "prog/qpak");
    // "\x7f" and "ELF" are separate literals because a hex escape swallows every hex digit that
    // follows it, and E and F are hex digits.
    std::string stub = std::string(
                           "\x7f"
                           "ELF") +
                       RandomBytes(3000, 5) + "xkqhz{ilvqgk";
    WriteFile(folder / "prog/Quillpak.bin", stub);
    Qpak run(folder, (folder / "prog/qpak").string());
    ASSERT_EQ(run({"a", "-q", "--sfx", "set.bin", "music"}).status, 0);
    ASSERT_EQ(run({"a", "-q", "set.qpf", "music"}).status, 0);
    // The self-extracting output must be exactly the stub followed by the same archive that plain
    // creation writes.
    EXPECT_EQ(ReadFile(folder / "set.bin"), stub + ReadFile(folder / "set.qpf"));
    // The owner's execute bit is set on the output.
    EXPECT_NE(fs::status(folder / "set.bin").permissions() & fs::perms::owner_exec,
              fs::perms::none);
    // qpak reads the archive back out of the output even with the stub in front of it.
    Outcome extract = run({"x", "-o", "out", "set.bin"});
    ASSERT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(ReadFile(folder / "out/music/notes.txt"), ReadFile(folder / "music/notes.txt"));

    fs::remove(folder / "prog/Quillpak.bin");
    // With the stub gone, creation fails with status 1 and leaves no output file behind.
    Outcome noStub = run({"a", "-q", "--sfx", "lost.bin", "music"});
    EXPECT_EQ(noStub.status, 1);
    EXPECT_NE(noStub.err.find("Error while writing the executable"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder / "lost.bin"));
}

// True when a file of `folder` whose name begins with `prefix` holds at least `bytes` bytes.
bool HasFile(const fs::path& folder, const std::string& prefix, uintmax_t bytes) {
    // The error_code overloads turn a missing folder, or a file that disappears during the scan,
    // into no match instead of an exception. Temporary files appear and vanish while qpak runs.
    std::error_code error;
    for (const auto& item : fs::directory_iterator(folder, error)) {
        if (item.path().filename().string().starts_with(prefix) && item.file_size(error) >= bytes) {
            return true;
        }
    }
    return false;
}

// Waits until HasFile, or gives up after a while.
bool WaitForFile(const fs::path& folder, const std::string& prefix, uintmax_t bytes) {
    // 2000 tries, 5 ms apart: at least ten seconds before giving up.
    for (int i = 0; i < 2000; ++i) {
        if (HasFile(folder, prefix, bytes)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// True once the process `pid` holds a file open below `dir` (an output without a name yet shows
// nowhere else), within about ten seconds.
bool WaitForOpenFileBelow(pid_t pid, const fs::path& dir) {
    // A "/" is appended to the prefix so that a sibling folder whose name merely begins the same
    // way (out2 next to out) does not count.
    const std::string prefix = fs::absolute(dir).string() + "/";
    for (int i = 0; i < 2000; ++i) {
        std::error_code error;
        for (const auto& fd :
             fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
            // Each read_symlink overwrites `error`, so the check uses this descriptor's result. A
            // descriptor closed during the scan is skipped.
            const fs::path target = fs::read_symlink(fd.path(), error);
            if (!error && target.string().starts_with(prefix)) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// An archive is written under a temporary name beside its final one (".qp…tmp"); an extracted
// file has no name until it is complete.
TEST_F(CliTest, InterruptLeavesNoPartialFile) {
    // 6000000 frames, 24000000 bytes, compressed with -m, so the run lasts long enough to be
    // interrupted part way.
    WriteFile(folder / "big.wav", SineWave(6000000, 4));
    Qpak run(folder);
    pid_t create = run.Start({"a", "-m", "big.qpf", "big.wav"});
    // The signal is sent only after the temporary archive beside set.qpf already holds 100000
    // bytes, so there is real partial output that must be removed.
    ASSERT_TRUE(WaitForFile(folder, ".qp", 100000));
    kill(create, SIGINT);
    Outcome interrupted = run.Wait(create);
    // An interrupted run exits with 130.
    EXPECT_EQ(interrupted.status, 130) << interrupted.err;
    EXPECT_FALSE(fs::exists(folder / "big.qpf"));
    // Neither the final name nor any ".qp" temporary file is left behind.
    EXPECT_FALSE(HasFile(folder, ".qp", 0)) << "a temporary file was left";

    ASSERT_EQ(run({"a", "-q", "big.qpf", "big.wav"}).status, 0);
    pid_t extract = run.Start({"x", "-o", "out", "big.qpf"});
    ASSERT_TRUE(WaitForOpenFileBelow(extract, folder / "out"));
    // SIGTERM is also expected to end the run with 130.
    kill(extract, SIGTERM);
    Outcome stopped = run.Wait(extract);
    EXPECT_EQ(stopped.status, 130) << stopped.err;
    // The output folder exists, since a file below it was open, but nothing extracted remains in
    // it.
    EXPECT_TRUE(fs::is_empty(folder / "out"));
}

// Started to ignore SIGHUP (under nohup), qpak goes on ignoring it: a closed terminal does not
// stop the job.
TEST_F(CliTest, AnIgnoredHangupStaysIgnored) {
    // 1500000 frames, 6000000 bytes: enough work to still be running when the hangup arrives.
    WriteFile(folder / "big.wav", SineWave(1500000, 4));
    Qpak run(folder);
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    // An ignored disposition survives exec, so qpak starts with SIGHUP ignored, as it would under
    // nohup.
    ASSERT_EQ(sigaction(SIGHUP, &ignore, &previous), 0);
    const pid_t create = run.Start({"a", "-q", "-m", "big.qpf", "big.wav"});
    // The test process gets its own handling of SIGHUP back as soon as the child has started.
    sigaction(SIGHUP, &previous, nullptr);
    ASSERT_TRUE(WaitForFile(folder, ".qp", 100000));
    // The hangup arrives while the archive is being written. The run must still finish with 0 and
    // produce an archive that tests as sound.
    kill(create, SIGHUP);
    const Outcome outcome = run.Wait(create);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(run({"t", "-q", "big.qpf"}).status, 0);
}

// qpak's listing, one stored name per member.
// The names qpak l lists: the column after the CRC, between the heading and the totals.
std::vector<std::string> ListedNames(const std::string& listing) {
    std::vector<std::string> lines;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::vector<std::string> names;
    // With no heading and no totals line, there are no member lines to read.
    if (lines.size() < 2) return names;
    const size_t nameColumn = lines[0].find("Name");
    // Every line between the first (the heading) and the last (the totals) is cut at the column
    // where the heading shows "Name".
    for (size_t i = 1; i + 1 < lines.size(); ++i) names.push_back(lines[i].substr(nameColumn));
    return names;
}

// ".", "./", "..", "dir/" and a path through ".." all name a folder, which is stored under its
// own name; no stored name may hold a "." or ".." part, or the archive could not be extracted.
TEST_F(CliTest, FolderOperandsAreStoredUnderTheirRealName) {
    MakeTree();
    // Each pair is a working folder, relative to the test folder, and the operand typed there. For
    // example, ".." in music/live and "../../music" both name music, and all seven cases must
    // store the same four names.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"music", "."},        {"music", "./"}, {"music/live", ".."},
        {"music/live", "../"}, {"", "music/"},  {"music/live", "../../music"},
        {"", "./music//"},
    };
    for (const auto& [where, operand] : cases) {
        SCOPED_TRACE(where + " $ qpak a " + operand);
        // qpak runs in the chosen subfolder, while the archive path is absolute so it always lands
        // in the test folder.
        Qpak run(folder / where);
        fs::remove(folder / "set.qpf");
        Outcome create = run({"a", "-q", (folder / "set.qpf").string(), operand});
        ASSERT_EQ(create.status, 0) << create.err;
        // Listing and extraction run from the test folder, regardless of where the archive was
        // made.
        std::vector<std::string> names = ListedNames(Qpak(folder)({"l", "set.qpf"}).out);
        EXPECT_EQ(names, (std::vector<std::string>{"music/empty", "music/live/a.wav",
                                                   "music/live/b.raw", "music/notes.txt"}));
        fs::remove_all(folder / "out");
        Outcome extract = Qpak(folder)({"x", "-q", "-o", "out", "set.qpf"});
        ASSERT_EQ(extract.status, 0) << extract.err;
        EXPECT_EQ(ReadFile(folder / "out/music/live/a.wav"), ReadFile(folder / "music/live/a.wav"));
    }
}

// Whatever cannot be stored as it is stops the run before the archive exists, each problem
// named with its path.
TEST_F(CliTest, ProblemsAreRefusedBeforeAnythingIsWritten) {
    MakeTree();
    // Two files with the same last name in different folders. As file operands, each would be
    // stored under its name alone.
    WriteFile(folder / "dup1/same.txt", "one");
    WriteFile(folder / "dup2/same.txt", "two");
    // On Linux a backslash is an ordinary character in a file name.
    WriteFile(folder / "odd/we\\ird.txt", "backslash");
    struct Case {
        std::vector<std::string> operands;
        std::string said;
    };
    // Each case expects one exact message: duplicate stored names (also when "music/live/.." leads
    // back into music), a backslash in a name, and a missing operand that follows a good one.
    const std::vector<Case> cases = {
        {{"dup1/same.txt", "dup2/same.txt"},
         "qpak: dup1/same.txt and dup2/same.txt would both be stored as .\\same.txt\n"},
        {{"music", "music/live/.."},
         "qpak: music/empty and music/live/../empty would both be stored as .\\music\\empty\n"},
        {{"odd"},
         "qpak: cannot store odd/we\\ird.txt: a \"\\\" in a name would come back as a folder "
         "separator\n"},
        {{"cover.bmp", "missing.wav"}, "qpak: cannot add missing.wav: No such file or directory\n"},
    };
    Qpak run(folder);
    for (const Case& problem : cases) {
        std::vector<std::string> args{"a", "-q", "set.qpf"};
        args.insert(args.end(), problem.operands.begin(), problem.operands.end());
        Outcome refused = run(args);
        EXPECT_EQ(refused.status, 1) << problem.said;
        EXPECT_NE(refused.err.find(problem.said), std::string::npos) << refused.err;
        // The archive never exists, even when an earlier operand was fine. This also keeps the
        // cases independent of each other.
        EXPECT_FALSE(fs::exists(folder / "set.qpf")) << problem.said;
    }
}

// Links and special files inside a folder: a link to a file within the archived folder is
// followed, anything else is skipped, and each is said unless -q.
TEST_F(CliTest, LinksAndSpecialFilesFollowThePolicy) {
    WriteFile(folder / "t/in/real.txt", "inside");
    WriteFile(folder / "secret.txt", "outside the tree");
    // A relative link, resolved from t/in, to a file inside the archived folder.
    fs::create_symlink("real.txt", folder / "t/in/link-in");
    // Leads to a file outside t.
    fs::create_symlink("../secret.txt", folder / "t/link-out");
    fs::create_symlink("in", folder / "t/dirlink");
    // Points to a name that does not exist.
    fs::create_symlink("nowhere", folder / "t/dangling");
    ASSERT_EQ(mkfifo((folder / "t/fifo").c_str(), 0644), 0);
    Qpak run(folder);

    Outcome create = run({"a", "t.qpf", "t"});
    ASSERT_EQ(create.status, 0) << create.err;
    // Links and special files are reported in this exact order, which is the order of the paths
    // sorted by name. Only the followed link is kept as a member.
    EXPECT_EQ(create.err,
              "qpak: skipped t/dangling: a link to nothing\n"
              "qpak: skipped t/dirlink: a link to a folder\n"
              "qpak: skipped t/fifo: it is a FIFO\n"
              "qpak: following the link t/in/link-in to real.txt\n"
              "qpak: skipped t/link-out: a link that leads out of t\n");
    // The followed link becomes a member under its own name, holding the contents of the file it
    // points to.
    EXPECT_EQ(ListedNames(run({"l", "t.qpf"}).out),
              (std::vector<std::string>{"t/in/link-in", "t/in/real.txt"}));
    ASSERT_EQ(run({"x", "-q", "-o", "out", "t.qpf"}).status, 0);
    EXPECT_EQ(ReadFile(folder / "out/t/in/link-in"), "inside");

    // -y allows replacing t.qpf, and -q silences all the notes about links and special files.
    Outcome quiet = run({"a", "-q", "-y", "t.qpf", "t"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
}

// After the engine's text, the lines the windows show under it: the member, what the failure
// likely means, and the file or folder with the system's reason when a refused system call led to
// the report. Outputs are made under a temporary name in their folder, so a folder that refuses
// them is the one named.
TEST_F(CliTest, ReportsNameTheFileAndTheSystemReason) {
    MakeTree();
    Qpak run(folder);
    // A keyed archive of music, used by the extraction cases below.
    ASSERT_EQ(run({"a", "-q", "-k", "right-key", "set.qpf", "music"}).status, 0);
    // A file takes the place where extraction must create the folder music, so making that folder
    // fails.
    WriteFile(folder / "out/music", "a file where a folder must go");
    const std::string base = folder.string() + "/";
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    // Each expected ending is the engine's text followed by the extra lines. The nodir case names
    // the folder rather than x.qpf, because outputs are first made under a temporary name in their
    // folder. The wrong-key case has no system call behind it, so no system reason follows.
    const std::vector<Case> cases = {
        {{"a", "-q", "nodir/x.qpf", "cover.bmp"},
         "Could not open the archive for writing\nqpak: " + base +
             "nodir: No such file or directory\n"},
        {{"x", "-q", "-k", "right-key", "-o", "out", "set.qpf"},
         "Could not create file\nqpak: Member: music/empty\nqpak: " + base +
             "out/music: Not a directory\n"},
        {{"l", "missing.qpf"},
         "Could not open archive file\nqpak: " + base + "missing.qpf: No such file or directory\n"},
        {{"x", "-q", "-k", "right-key", "-o", "cover.bmp/sub", "set.qpf"},
         "Could not create file\nqpak: Member: music/empty\nqpak: The destination folder "
         "cover.bmp/sub could not be made.\nqpak: " +
             base + "cover.bmp/sub: Not a directory\n"},
        {{"l", "-k", "wrong-key", "set.qpf"},
         "This is an invalid or corrupted archive\nqpak: The archive is encrypted: the key given "
         "may be wrong.\n"},
    };
    for (const Case& failure : cases) {
        Outcome failed = run(failure.args);
        EXPECT_EQ(failed.status, 1) << failed.err;
        // Only the ending is compared, because the engine's own text comes before it.
        EXPECT_TRUE(failed.err.ends_with(failure.said)) << failed.err;
    }
}

// Permissions mean nothing to root, so there the runs are made as nobody.
TEST_F(CliTest, PermissionProblemsAreNamed) {
    const bool asNobody = geteuid() == 0;
    // setpriv changes to another user for the runs. Root without it cannot test permissions, so
    // the test is skipped.
    if (asNobody && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "root without setpriv";
    // The folder is opened to everyone so that the nobody user can enter it and create files in
    // it.
    fs::permissions(folder, fs::perms::all);
    WriteFile(folder / "u/a.txt", "fine");
    WriteFile(folder / "u/deep/er/locked.txt", "secret");
    // No permission bits at all: the file cannot be read, except by root.
    fs::permissions(folder / "u/deep/er/locked.txt", fs::perms::none);
    fs::create_directories(folder / "ro");
    // Read and search, but no write, for owner and others: no file can be created inside.
    fs::permissions(folder / "ro", fs::perms::owner_read | fs::perms::owner_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    Qpak run(folder);
    auto as = [&](std::vector<std::string> args) {
        if (!asNobody) return run(args);
        // setpriv takes its own options first, then the qpak path, then qpak's arguments. The uid
        // and gid 65534 are the ones the comment above calls nobody.
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", QPAK_PATH});
        return Qpak(folder, "/usr/bin/setpriv")(args);
    };

    Outcome unreadable = as({"a", "-q", "u.qpf", "u"});
    EXPECT_EQ(unreadable.status, 1);
    // The unreadable file is found before the archive is created, so nothing is written.
    EXPECT_EQ(unreadable.err, "qpak: cannot read u/deep/er/locked.txt: Permission denied\n");
    EXPECT_FALSE(fs::exists(folder / "u.qpf"));

    Outcome readOnly = as({"a", "-q", "ro/x.qpf", "u/a.txt"});
    EXPECT_EQ(readOnly.status, 1);
    // The folder that refused the temporary output is the one named.
    EXPECT_TRUE(
        readOnly.err.ends_with("qpak: " + (folder / "ro").string() + ": Permission denied\n"))
        << readOnly.err;
}

// Unless -q, a job that did everything ends with one line on stdout; stderr stays empty when it
// is no terminal.
TEST_F(CliTest, SuccessEndsWithOneSummaryLine) {
    MakeTree();
    Qpak run(folder);
    // 60000 × 4 + 70000 + 23 = 310023, the sum of the four files under music.
    const std::string sizes = std::to_string(60000 * 4 + 70000 + 23) + " bytes, archived ";
    Outcome create = run({"a", "set.qpf", "music"});
    ASSERT_EQ(create.status, 0);
    // Only music was archived, so there are four members, and the line starts with their total
    // size.
    EXPECT_TRUE(create.out.starts_with("4 members archived: " + sizes)) << create.out;
    EXPECT_TRUE(create.out.ends_with(" s\n")) << create.out;
    EXPECT_EQ(std::count(create.out.begin(), create.out.end(), '\n'), 1);
    EXPECT_EQ(create.err, "");
    // The archived size in the line must be the real size of the file on disk.
    const std::string archived = std::to_string(fs::file_size(folder / "set.qpf")) + " bytes (";
    EXPECT_NE(create.out.find(archived), std::string::npos) << create.out;

    Outcome extract = run({"x", "-o", "out", "set.qpf"});
    EXPECT_TRUE(extract.out.starts_with("4 members extracted: " + sizes)) << extract.out;
    EXPECT_TRUE(run({"t", "set.qpf"}).out.starts_with("4 members OK: " + sizes));
    // With -q and -y, a successful run writes nothing to stdout.
    EXPECT_EQ(run({"a", "-q", "-y", "set.qpf", "music"}).out, "");
}

// Members named on the command line: names as qpak l shows them, folders, shell patterns whose
// "*" stays within a folder. Nothing else is extracted.
TEST_F(CliTest, NamedMembersAloneAreExtractedAndTested) {
    MakeTree();
    Qpak run(folder);
    ASSERT_EQ(run({"a", "-q", "set.qpf", "music", "cover.bmp"}).status, 0);
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> extracted;
    };
    const Case cases[] = {
        {{"cover.bmp"}, {"cover.bmp"}},
        {{"music/live"}, {"music/live/a.wav", "music/live/b.raw"}},
        {{"./music/live/"}, {"music/live/a.wav", "music/live/b.raw"}},
        {{"*.bmp"}, {"cover.bmp"}},
        {{"music/*.txt", "music/live/?.wav"}, {"music/notes.txt", "music/live/a.wav"}},
        {{"music/*"}, {"music/empty", "music/notes.txt", "music/live/a.wav", "music/live/b.raw"}},
        {{"*"},
         {"cover.bmp", "music/empty", "music/notes.txt", "music/live/a.wav", "music/live/b.raw"}},
    };
    const std::vector<std::string> all = {"cover.bmp", "music/empty", "music/notes.txt",
                                          "music/live/a.wav", "music/live/b.raw"};
    for (const Case& c : cases) {
        fs::remove_all(folder / "out");
        std::vector<std::string> args = {"x", "-q", "-o", "out", "set.qpf"};
        args.insert(args.end(), c.names.begin(), c.names.end());
        Outcome extract = run(args);
        EXPECT_EQ(extract.status, 0) << testing::PrintToString(c.names) << extract.err;
        // Every member is checked both ways: present exactly when wanted, and equal to its source
        // when present.
        for (const std::string& name : all) {
            const bool wanted =
                std::find(c.extracted.begin(), c.extracted.end(), name) != c.extracted.end();
            EXPECT_EQ(fs::exists(folder / "out" / name), wanted)
                << name << " for " << testing::PrintToString(c.names);
            if (wanted) {
                EXPECT_EQ(ReadFile(folder / "out" / name), ReadFile(folder / name)) << name;
            }
        }
    }
    // A folder name also selects members when testing: only the two files under music/live are
    // counted.
    Outcome test = run({"t", "set.qpf", "music/live"});
    EXPECT_EQ(test.status, 0) << test.err;
    EXPECT_TRUE(test.out.starts_with("2 members OK: ")) << test.out;
}

// A name that selects nothing is an error that names it, and nothing is extracted.
TEST_F(CliTest, NamesThatMatchNothingAreErrors) {
    MakeTree();
    Qpak run(folder);
    ASSERT_EQ(run({"a", "-q", "set.qpf", "music", "cover.bmp"}).status, 0);
    // Every name that matches nothing is reported, in command-line order, even when others match.
    // "music/live/a" is only the start of a name, and "Cover.bmp" differs in case, so neither
    // matches.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"x", "-o", "out", "set.qpf", "cover.bmp", "*.flac"},
         "qpak: no member of set.qpf matches \"*.flac\"\n"},
        {{"x", "-o", "out", "set.qpf", "*.wav", "music/live/a", "cover.bmp"},
         "qpak: no member of set.qpf matches \"*.wav\"\n"
         "qpak: no member of set.qpf matches \"music/live/a\"\n"},
        {{"t", "set.qpf", "Cover.bmp"}, "qpak: no member of set.qpf matches \"Cover.bmp\"\n"},
    };
    for (const auto& c : cases) {
        Outcome outcome = run(c.args);
        EXPECT_EQ(outcome.status, 1) << testing::PrintToString(c.args);
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(outcome.out, "");
        // cover.bmp matched, yet it is not extracted: the run stops before extracting anything.
        EXPECT_FALSE(fs::exists(folder / "out/cover.bmp")) << testing::PrintToString(c.args);
    }
}

// qpak on a pseudo-terminal of its own, as someone at a terminal runs it: what it writes there,
// what is typed to it, and whether the terminal echoes.
class QpakOnTerminal {
public:
    // The argument array is built before the fork, so the child only changes folder and executes.
    // forkpty gives the child a new session with the terminal's slave side as its controlling
    // terminal and standard streams.
    QpakOnTerminal(const fs::path& folder, std::vector<std::string> args) {
        std::string program = QPAK_PATH;
        std::vector<char*> argv{program.data()};
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        // On failure, pid is -1 and master stays -1. The destructor then has nothing to kill or
        // close.
        pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) {
            if (chdir(folder.c_str()) == 0) execv(program.c_str(), argv.data());
            // _exit ends the child copy without running the test program's exit handlers. 127
            // marks a child that could not change folder or start qpak.
            _exit(127);
        }
    }
    // Kills and reaps a qpak that is still running, for example after an assertion failed
    // mid-dialogue. After Finish, pid is -1 and nothing is killed.
    ~QpakOnTerminal() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            Wait();
        }
        if (master >= 0) close(master);
    }

    // Reads until `text` has been written; false when the output ended first.
    bool WaitFor(const std::string& text) {
        // `shown` keeps everything read, so later searches cover the whole transcript and not just
        // the part after the prompt.
        while (shown.find(text) == std::string::npos) {
            if (!ReadSome()) return false;
        }
        return true;
    }
    // Bytes written to the master side reach qpak as typed input. "\x03" is Ctrl+C, which the
    // terminal turns into SIGINT when ISIG is set.
    void Type(const std::string& text) {
        ASSERT_EQ(write(master, text.data(), text.size()), ssize_t(text.size()));
    }

    // The terminal's echo flag as qpak's side of it has it now.
    bool Echoes() const {
        // The echo flag belongs to the terminal, not to a descriptor, so opening the slave by name
        // shows the setting qpak left. O_NOCTTY keeps the test process from taking it as its
        // controlling terminal.
        int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
        termios settings{};
        tcgetattr(terminal, &settings);
        close(terminal);
        return (settings.c_lflag & ECHO) != 0;
    }

    // Everything written until qpak's end, and its exit status.
    int Finish() {
        // Reads until the output ends, times out or hits the deadline, and only then waits. A qpak
        // blocked writing to a full terminal buffer would otherwise never exit.
        while (ReadSome()) {
        }
        return Wait();
    }

    std::string shown;

private:
    // Guards against a qpak that hangs or writes without end, not measures of speed.
    static constexpr int kPatienceMs = 30000;
    // Set when the object is made: five minutes for the whole conversation, however much output
    // keeps arriving.
    const std::chrono::steady_clock::time_point deadline =
        std::chrono::steady_clock::now() + std::chrono::minutes(5);

    bool ReadSome() {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Once the deadline has passed, no more reading is attempted.
        if (left.count() <= 0) return false;
        pollfd ready{master, POLLIN, 0};
        // The wait is the shorter of the per-read patience and the time left. A timeout (0) or an
        // error (-1) ends the reading.
        if (poll(&ready, 1, std::min<int>(kPatienceMs, left.count())) <= 0) return false;
        char buffer[512];
        const ssize_t count = read(master, buffer, sizeof buffer);
        if (count <= 0) return false;  // EIO once qpak has closed the terminal
        shown.append(buffer, static_cast<size_t>(count));
        return true;
    }

    int Wait() {
        const int status = testing_support::WaitForChild(pid);
        // Cleared so the destructor neither kills nor reaps the process a second time.
        pid = -1;
        return status;
    }

    pid_t pid = -1;
    int master = -1;
};

// On a terminal the key is asked without echo, and the terminal is as it was afterwards, even
// after Ctrl+C at the prompt.
TEST_F(CliTest, KeyIsAskedOnTheTerminalWithoutEcho) {
    MakeTree();
    ASSERT_EQ(Qpak(folder)({"a", "-q", "-k", "right-key", "enc.qpf", "cover.bmp"}).status, 0);
    {
        // Listing a keyed archive without -k, on a terminal, makes qpak prompt for the key.
        QpakOnTerminal list(folder, {"l", "enc.qpf"});
        ASSERT_TRUE(list.WaitFor("Key for enc.qpf: ")) << list.shown;
        EXPECT_FALSE(list.Echoes());
        list.Type("right-key\n");
        EXPECT_EQ(list.Finish(), 0) << list.shown;
        EXPECT_NE(list.shown.find("cover.bmp"), std::string::npos) << list.shown;
        // The typed key never shows up in the transcript, because echo was off while it was typed.
        EXPECT_EQ(list.shown.find("right-key"), std::string::npos) << list.shown;
    }
    {
        QpakOnTerminal extract(folder, {"x", "-o", "out", "enc.qpf"});
        ASSERT_TRUE(extract.WaitFor("Key for enc.qpf: ")) << extract.shown;
        EXPECT_FALSE(extract.Echoes());
        // Ctrl+C at the prompt must end the run with 130 and print the interruption note.
        extract.Type("\x03");
        EXPECT_EQ(extract.Finish(), 130) << extract.shown;
        EXPECT_NE(extract.shown.find("qpak: interrupted"), std::string::npos) << extract.shown;
        // Echo is back on after the interruption, so qpak restored the terminal on that path too.
        EXPECT_TRUE(extract.Echoes()) << "the terminal's settings come back";
        EXPECT_FALSE(fs::exists(folder / "out/cover.bmp"));
    }
}

// qpak a -e asks for the new key twice and makes the archive only when both agree.
TEST_F(CliTest, NewKeyIsTypedTwice) {
    MakeTree();
    // Three dialogues: matching keys succeed; different keys are refused after the second prompt;
    // a key of five characters is refused at once, with no second prompt.
    const struct {
        std::string first, second;
        int status;
        std::string said;
    } cases[] = {
        {"new-key-1", "new-key-1", 0, "1 member archived"},
        {"new-key-1", "new-key-2", 1, "qpak: the two keys differ; nothing was written"},
        {"short", "", 1, "qpak: the key needs at least 6 printable characters"},
    };
    for (const auto& c : cases) {
        fs::remove(folder / "enc.qpf");
        QpakOnTerminal create(folder, {"a", "-e", "enc.qpf", "cover.bmp"});
        ASSERT_TRUE(create.WaitFor("Key for the new archive enc.qpf: ")) << create.shown;
        EXPECT_FALSE(create.Echoes());
        create.Type(c.first + "\n");
        // The second prompt appears only when the first key was acceptable: in the success case
        // and the "differ" case.
        if (c.status == 0 || c.said.find("differ") != std::string::npos) {
            ASSERT_TRUE(create.WaitFor("The same key again: ")) << create.shown;
            create.Type(c.second + "\n");
        }
        EXPECT_EQ(create.Finish(), c.status) << create.shown;
        EXPECT_NE(create.shown.find(c.said), std::string::npos) << create.shown;
        // Neither key is ever echoed to the terminal.
        EXPECT_EQ(create.shown.find(c.first), std::string::npos) << create.shown;
        // The archive exists only after a successful dialogue.
        EXPECT_EQ(fs::exists(folder / "enc.qpf"), c.status == 0);
        if (c.status == 0) {
            // The typed key opens the archive and another key does not, so the typed key really
            // became the archive's key.
            EXPECT_EQ(Qpak(folder)({"t", "-q", "-k", c.first, "enc.qpf"}).status, 0);
            EXPECT_EQ(Qpak(folder)({"t", "-q", "-k", "other-key", "enc.qpf"}).status, 1);
        }
    }
}

// Without a terminal nothing waits for a key: qpak says that one is needed and how to give it.
TEST_F(CliTest, WithoutATerminalTheKeyMustBeGiven) {
    MakeTree();
    Qpak run(folder);
    ASSERT_EQ(run({"a", "-q", "-k", "right-key", "enc.qpf", "cover.bmp"}).status, 0);
    // The same message for listing, testing and extracting, because all three need the key of an
    // existing archive.
    const std::string needed =
        "qpak: the archive enc.qpf is encrypted; give its key with -k KEY or --key-file FILE\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"l", "enc.qpf"}, needed},
        {{"t", "enc.qpf"}, needed},
        {{"x", "-o", "out", "enc.qpf", "cover.bmp"}, needed},
        {{"a", "-e", "new.qpf", "cover.bmp"},
         "qpak: the key for new.qpf is typed on a terminal, and standard input is not one; give "
         "the key with -k KEY or --key-file FILE\n"},
    };
    for (const auto& c : cases) {
        Outcome outcome = run(c.args);
        EXPECT_EQ(outcome.status, 1) << testing::PrintToString(c.args);
        EXPECT_EQ(outcome.err, c.err) << testing::PrintToString(c.args);
    }
    // Nothing was extracted and no new archive was made.
    EXPECT_FALSE(fs::exists(folder / "out"));
    EXPECT_FALSE(fs::exists(folder / "new.qpf"));
}

// The fields of qpak l -v's member lines by name: size, packed, ratio, coding, CRC. Every line's
// name starts under the heading's "Name", so the columns line up.
std::map<std::string, std::vector<std::string>> VerboseRows(const std::string& listing) {
    std::istringstream in(listing);
    std::string heading;
    std::getline(in, heading);
    // EXPECT rather than ASSERT, so a changed heading is reported and the rows are still parsed.
    EXPECT_TRUE(heading.starts_with("        Size       Packed   Ratio Coding   CRC-32    Name"))
        << heading;
    const size_t nameColumn = heading.find("Name");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::map<std::string, std::vector<std::string>> rows;
    // The last line holds the totals.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::string& line = lines[i];
        // A name must start exactly at the heading's "Name" column, right after a space. If the
        // heading lacks "Name", nameColumn is npos and every line is reported as out of line.
        if (line.size() <= nameColumn || line[nameColumn - 1] != ' ') {
            ADD_FAILURE() << "out of line: " << line;
            continue;
        }
        // The part before the name splits on whitespace into size, packed size, ratio, coding and
        // CRC.
        std::istringstream fields(line.substr(0, nameColumn));
        std::vector<std::string> row;
        for (std::string field; fields >> field;) row.push_back(field);
        // Rows are keyed by member name. Two lines with the same name would keep only the later
        // one.
        rows[line.substr(nameColumn)] = row;
    }
    return rows;
}

// qpak l -v names each member's coding as the extended format's coding byte gives it, through a
// key and in the first piece of a split set; what lies in a later piece is "?". The text and the
// noise form a group in the extended format: both are "grouped", the noise without data to read.
TEST_F(CliTest, VerboseListingShowsEachMembersCoding) {
    WriteFile(folder / "take.wav", WaveFile(60000, 4));
    WriteFile(folder / "live.wav", LiveWaveFile(60000, 6));
    WriteFile(folder / "notes.txt", std::string(6000, 'n'));
    WriteFile(folder / "noise.bin", RandomBytes(5000, 5));
    Qpak run(folder);
    const std::vector<std::string> members = {"take.wav", "live.wav", "notes.txt", "noise.bin"};
    const struct {
        std::vector<std::string> options;
        std::vector<std::string> codings;  // in the order of `members`
    } cases[] = {
        {{}, {"block", "block", "block", "stored"}},
        {{"-x"}, {"audio", "audio", "grouped", "grouped"}},
        {{"-x", "-k", "secret-key"}, {"audio", "audio", "grouped", "grouped"}},
        {{"-x", "-m"}, {"adaptive", "adaptive", "grouped", "grouped"}},
        {{"-x", "-s", "20"}, {"audio", "?", "?", "grouped"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        fs::remove(folder / "set.qpf");
        std::vector<std::string> create = {"a", "-q"};
        create.insert(create.end(), c.options.begin(), c.options.end());
        create.push_back("set.qpf");
        create.insert(create.end(), members.begin(), members.end());
        ASSERT_EQ(run(create).status, 0);

        // The key is passed even for archives made without one; the run is still expected to
        // succeed.
        Outcome list = run({"l", "-v", "-k", "secret-key", "set.qpf"});
        ASSERT_EQ(list.status, 0) << list.err;
        const auto rows = VerboseRows(list.out);
        ASSERT_EQ(rows.size(), members.size()) << list.out;
        for (size_t i = 0; i < members.size(); ++i) {
            const std::vector<std::string>& row = rows.at(members[i]);
            ASSERT_EQ(row.size(), 5u) << list.out;
            // The size column is the source file's size in bytes.
            EXPECT_EQ(row[0], std::to_string(fs::file_size(folder / members[i])));
            EXPECT_EQ(row[3], c.codings[i]) << members[i];
            EXPECT_EQ(row[4].size(), 8u) << "the CRC";
        }
        if (c.codings.back() == "stored") {
            // A stored member's packed size equals its size, 5000 bytes, giving a ratio of 100.0%.
            EXPECT_EQ(rows.at("noise.bin")[1], "5000") << "a stored member's packed size";
            EXPECT_EQ(rows.at("noise.bin")[2], "100.0%");
        }
        // The last line is the totals, counting all four members.
        EXPECT_TRUE(list.out.ends_with("4 members\n")) << list.out;
    }
}

}  // namespace

}  // namespace quillpak

namespace quillpak {
namespace {

// u adds and replaces, d deletes, in each format and key; the members extract as they are now
// and a name that matches nothing changes nothing.
TEST_F(CliTest, UpdateAndDeleteRewriteTheArchive) {
    // A plain archive, a keyed one, the extended format, and the extended format with a key.
    const std::vector<std::vector<std::string>> formats = {
        {}, {"-k", "update-key"}, {"-x"}, {"-x", "-k", "update-key"}};
    for (const auto& format : formats) {
        SCOPED_TRACE(testing::PrintToString(format));
        // Each format starts from a fresh folder. WriteFile creates the folders again as needed.
        fs::remove_all(folder);
        MakeTree();
        Qpak run(folder);
        std::vector<std::string> create = {"a", "-q", "set.qpf", "music"};
        // The format options go right after the command letter.
        create.insert(create.begin() + 1, format.begin(), format.end());
        ASSERT_EQ(run(create).status, 0);
        // The key, when the archive has one, is given to every later command.
        const bool keyed = std::find(format.begin(), format.end(), "-k") != format.end();
        const std::vector<std::string> key =
            keyed ? std::vector<std::string>{"-k", "update-key"} : std::vector<std::string>{};
        auto with = [&](std::vector<std::string> args) {
            // The key goes right after the command letter, as with the format options.
            args.insert(args.begin() + 1, key.begin(), key.end());
            return run(args);
        };
        // A changed notes.txt must replace the member when updating. cover.bmp is new, which makes
        // five members.
        WriteFile(folder / "music/notes.txt", "third take\n");
        Outcome update = with({"u", "set.qpf", "music", "cover.bmp"});
        ASSERT_EQ(update.status, 0) << update.err;
        EXPECT_NE(update.out.find("5 members in the archive"), std::string::npos) << update.out;
        const std::string before = ReadFile(folder / "set.qpf");
        // "*.flac" matches nothing, so the delete is refused as a whole. Even the matching
        // music/live stays, and the file stays byte-identical.
        Outcome missing = with({"d", "set.qpf", "music/live", "*.flac"});
        EXPECT_EQ(missing.status, 1);
        EXPECT_EQ(missing.err, "qpak: no member of set.qpf matches \"*.flac\"\n");
        EXPECT_EQ(ReadFile(folder / "set.qpf"), before);
        ASSERT_EQ(with({"d", "-q", "set.qpf", "music/live"}).status, 0);
        ASSERT_EQ(with({"x", "-o", "out", "set.qpf"}).status, 0);
        EXPECT_EQ(ReadFile(folder / "out/music/notes.txt"), "third take\n");
        EXPECT_EQ(ReadFile(folder / "out/cover.bmp"), ReadFile(folder / "cover.bmp"));
        EXPECT_TRUE(fs::exists(folder / "out/music/empty"));
        // The deleted folder's members are gone, while the replaced and added ones extract with
        // their current contents.
        EXPECT_FALSE(fs::exists(folder / "out/music/live"));
    }
}

// A version-11 archive is written as version 12, its members' coded bytes copied.
TEST_F(CliTest, AnUpdatedVersion11ArchiveGetsTheCompactCatalog) {
    // A pinned version-11 archive, copied so the original stays untouched.
    fs::copy_file(fs::path(PINNED_ARCHIVES) / "v11-media.qpf", folder / "media.qpf");
    Qpak run(folder);
    Outcome before = run({"l", "-v", "media.qpf"});
    ASSERT_EQ(before.status, 0) << before.err;
    WriteFile(folder / "added.txt", "added\n");
    ASSERT_EQ(run({"u", "-q", "media.qpf", "added.txt"}).status, 0);
    // Byte 8 of the file holds the format version after the update.
    EXPECT_EQ(ReadFile(folder / "media.qpf")[8], kCompactCatalogVersion);
    Outcome after = run({"l", "-v", "media.qpf"});
    // rfind from size - 2 skips the final newline and finds the start of the totals line. For
    // example, "h\nm\nt\n" cuts to "h\nm". The old heading and member lines must come first in the
    // new listing, unchanged, with the added member after them.
    EXPECT_EQ(after.out.substr(0, before.out.rfind('\n', before.out.size() - 2)),
              before.out.substr(0, before.out.rfind('\n', before.out.size() - 2)));
    EXPECT_EQ(run({"t", "-q", "media.qpf"}).status, 0);
}

TEST_F(CliTest, SplitArchivesAndProgramsAreNotUpdated) {
    MakeTree();
    fs::create_directories(folder / "prog");
    fs::copy_file(QPAK_PATH, folder / "prog/qpak");
    // The same split literal as in the self-extracting test, so the hex escape stops before "ELF".
    WriteFile(folder / "prog/Quillpak.bin", std::string("\x7f"
                                                        "ELF") +
                                                "xkqhz{ilvqgk");
    Qpak run(folder, (folder / "prog/qpak").string());
    // Pieces of 40 KiB, so set.qpf is the first piece of a split set.
    ASSERT_EQ(run({"a", "-q", "-s", "40", "set.qpf", "music"}).status, 0);
    ASSERT_EQ(run({"a", "-q", "--sfx", "set.bin", "music"}).status, 0);
    const std::string split = ReadFile(folder / "set.qpf");
    const std::string program = ReadFile(folder / "set.bin");
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"u", "set.qpf", "cover.bmp"},
         "qpak: set.qpf is split into pieces; update a whole archive\n"},
        {{"d", "set.bin", "music/notes.txt"},
         "qpak: set.bin is a self-extracting program; update the archive it was made from\n"},
    };
    for (const auto& c : cases) {
        Outcome outcome = run(c.args);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, c.err);
    }
    // Both refused runs leave their files byte-identical.
    EXPECT_EQ(ReadFile(folder / "set.qpf"), split);
    EXPECT_EQ(ReadFile(folder / "set.bin"), program);
}

}  // namespace
}  // namespace quillpak
