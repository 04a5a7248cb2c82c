// A job killed outright (SIGKILL: no handler, no cleanup) at several points of its work, in a
// child process. Whatever moment it dies at, the final name holds either the older file that was
// there or the whole new output, never a partial one that reads as valid; only a temporary
// file may be left beside it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/ChildWait.h"
#include "tests/archive/TestSupport.h"

namespace quillpak {

namespace qptest {
namespace {

class KilledJobTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        options.overwriteFiles = true;
        options.maximumCompression = true;
        entries = MakeSources({{"long.wav", SineWave16(4'000'000, 97.3)}});
    }

    // The size of the temporary output in `folder`, or -1 while there is none.
    static int64_t TemporarySize(const std::string& folder) {
        for (const std::string& path : TemporaryOutputs(folder)) {
            std::error_code error;
            const auto size = fs::file_size(path, error);
            if (!error) return static_cast<int64_t>(size);
        }
        return -1;
    }

    // Runs `job` in a child and kills it once its temporary output in `folder` holds `bytes`
    // bytes; true when the kill came before the child had ended by itself.
    static bool KillWhenWritten(const std::string& folder, int64_t bytes,
                                const std::function<void()>& job) {
        const pid_t child = ::fork();
        if (child == 0) {
            job();
            ::_exit(0);
        }
        for (int i = 0; i < 20000 && TemporarySize(folder) < bytes; ++i) {
            if (::waitpid(child, nullptr, WNOHANG) == child) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFSIGNALED(status);
    }

    // What a killed job may leave under a final name: the older file or the whole output.
    void ExpectOlderOrWhole(const std::string& path, const Bytes& whole) {
        const Bytes now = ReadFile(path);
        EXPECT_TRUE(now == older || now == whole) << path << " holds " << now.size() << " bytes";
    }

    void RemoveTemporaries(const std::string& folder) {
        for (const std::string& path : TemporaryOutputs(folder)) fs::remove(path);
    }

    const Bytes older = ToBytes("an older file of the same name");
    std::vector<std::unique_ptr<MemberRecord>> entries;
};

TEST_F(KilledJobTest, AKilledWriterLeavesTheOlderArchive) {
    fs::create_directories(root + "/reference");
    Compress(root + "/reference/set.qpf", entries);
    const Bytes whole = ReadFile(root + "/reference/set.qpf");
    const std::string out = root + "/out";
    const std::string path = out + "/set.qpf";
    int killed = 0;
    for (int64_t bytes : {int64_t{0}, int64_t(whole.size() / 3), int64_t(whole.size() * 2 / 3)}) {
        SCOPED_TRACE("killed at " + std::to_string(bytes) + " bytes");
        WriteFile(path, older);
        killed += KillWhenWritten(out, bytes, [&] { Compress(path, entries); });
        ExpectOlderOrWhole(path, whole);
        RemoveTemporaries(out);
        EXPECT_EQ(FilesIn(out), std::vector<std::string>{"set.qpf"});
    }
    EXPECT_GE(killed, 2) << "the job ran out before the kills";
}

TEST_F(KilledJobTest, AKilledExtractionLeavesTheOlderFile) {
    const std::string archive = root + "/arc/set.qpf";
    fs::create_directories(root + "/arc");
    Compress(archive, entries);
    const Bytes whole = ReadFile(entries[0]->path);
    const std::string destination = root + "/dest";
    const std::string output = destination + "/long.wav";
    int killed = 0;
    for (int64_t bytes : {int64_t{0}, int64_t(whole.size() / 3), int64_t(whole.size() * 2 / 3)}) {
        SCOPED_TRACE("killed at " + std::to_string(bytes) + " bytes");
        StartNextJob();
        WriteFile(output, older);
        Loaded loaded = Load(archive);
        ASSERT_EQ(loaded.entries.size(), 1u);
        killed += KillWhenWritten(destination, bytes, [&] { Extract(loaded, destination); });
        ExpectOlderOrWhole(output, whole);
        RemoveTemporaries(destination);
        EXPECT_EQ(FilesIn(destination), std::vector<std::string>{"long.wav"});
    }
    EXPECT_GE(killed, 2) << "the job ran out before the kills";
}

// The files a folder holds, by name, leaving temporary outputs out.
std::map<std::string, Bytes> SetFiles(const std::string& folder) {
    std::map<std::string, Bytes> files;
    for (const std::string& name : FilesIn(folder)) {
        if (!(name.starts_with(".qp") && name.ends_with(".tmp"))) {
            files[name] = ReadFile(folder + "/" + name);
        }
    }
    return files;
}

// A split set of 16 pieces replaced by one of 4 (and by a single archive), the job killed at
// every file call in turn: once the next run has looked at the set, the folder holds the whole
// old set or the whole new one, never a mix nor a stale piece, and the archive reads back.
TEST_F(KilledJobTest, ASplitSetKilledWhileReplacedIsTheOldOrTheNewSet) {
    entries = MakeSources({{"a.txt", Text(6000)}, {"b.bin", RandomBytes(10000, 8)}}, "new");
    auto oldEntries = MakeSources({{"c.bin", RandomBytes(15000, 9)}}, "old");
    const std::string out = root + "/out";
    for (const int64_t newPieceSize : {int64_t{5000}, int64_t{0}}) {
        SCOPED_TRACE(newPieceSize ? "new set of pieces" : "new single archive");
        auto write = [&](const std::vector<std::unique_ptr<MemberRecord>>& sources, int64_t size) {
            options.splitMode = size > 0 ? SplitFiles : SplitNone;
            options.splitFileSize = size;
            Compress(out + "/set.qpf", sources);
        };
        fs::remove_all(out);
        fs::create_directories(out);
        write(entries, newPieceSize);
        const auto newSet = SetFiles(out);
        fs::remove_all(out);
        fs::create_directories(out);
        write(oldEntries, 1000);
        const auto oldSet = SetFiles(out);
        ASSERT_EQ(oldSet.size(), 16u);

        int calls = 0;
        files::OnEveryCall([&] { ++calls; });
        write(entries, newPieceSize);
        files::OnEveryCall(nullptr);
        ASSERT_EQ(SetFiles(out), newSet);
        for (int call = 1; call <= calls; ++call) {
            SCOPED_TRACE("killed at call " + std::to_string(call));
            fs::remove_all(out);
            fs::create_directories(out);
            write(oldEntries, 1000);
            const pid_t child = ::fork();
            if (child == 0) {
                int seen = 0;
                files::OnEveryCall([&] {
                    if (++seen == call) ::kill(::getpid(), SIGKILL);
                });
                write(entries, newPieceSize);
                ::_exit(0);
            }
            testing_support::WaitForChild(child);
            StartNextJob();
            Loaded loaded = Load(out + "/set.qpf");
            const auto now = SetFiles(out);
            ASSERT_TRUE(now == oldSet || now == newSet) << now.size() << " files";
            ASSERT_EQ(loaded.entries.size(), now == oldSet ? 1u : 2u);
        }
    }
}

}  // namespace
}  // namespace qptest

}  // namespace quillpak
