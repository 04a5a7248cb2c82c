// What a report says beside its fixed text, so the user can act: the member, what the failure
// likely means and the system's reason. And the output folders the jobs make when missing.
// Permissions mean nothing to root, so there the refused write runs as nobody.
#include <sys/stat.h>
#include <unistd.h>

#include "archive/JobReporter.h"
#include "archive/PieceSet.h"
#include "tests/archive/TestSupport.h"

namespace quillpak {

namespace qptest {
namespace {

unsigned ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

unsigned FolderModeAfterUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0777 & ~mask;
}

class ReportDetailsTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // nobody must reach the archive and the folders below roo
        fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }

    // t.qpf below root from a text member and a stored (noise) one; returns its loaded catalog.
    Loaded MakeAndLoad() {
        Compress(root + "/t.qpf", MakeSources({{"a.txt", Text(300)}, {"sub/noise.bin", Noise()}}));
        EXPECT_TRUE(observer.boxes.empty());
        StartNextJob();
        return Load(root + "/t.qpf");
    }

    void ExtractTo(Loaded& loaded, const std::string& destination) {
        options.destinationFolder = destination;
        loaded.archive->ClearMembers();
        for (auto it = loaded.entries.rbegin(); it != loaded.entries.rend(); ++it) {
            loaded.archive->AddMember(it->get());
        }
        lastResult = loaded.archive->Extract(Job());
    }

    static Bytes Noise() { return RandomBytes(2000, 5); }
};

struct DetailCase {
    const char* name;
    std::function<void()> run;
    std::string text;     // the fixed text, unchanged
    std::string details;  // beside it; "<root>" stands for the test's folder
};

std::string WithRoot(std::string text, const std::string& root) {
    for (size_t at = text.find("<root>"); at != std::string::npos; at = text.find("<root>")) {
        text.replace(at, 6, root);
    }
    return text;
}

}  // namespace

// Every case fails in one report whose text is the engine's own and whose details say the res
TEST_F(ReportDetailsTest, EachFailureSaysWhatTheUserNeedsToAct) {
    const std::vector<DetailCase> cases = {
        {"a wrong key",
         [this] {
             options.useEncryption = true;
             options.encryptionKey = "right";
             Compress(root + "/k.qpf", MakeSources({{"a.txt", Text(100)}}));
             StartNextJob();
             observer.KeyNext("wrong");
             Load(root + "/k.qpf");
         },
         "Error while reading the archive k.qpf.\nThis is an invalid or corrupted archive",
         "The archive is encrypted: the key given may be wrong."},
        {"a missing piece",
         [this] {
             options.splitMode = SplitFiles;
             options.splitFileSize = 600;
             Compress(root + "/s.qpf", MakeSources({{"a.txt", Noise()}}));
             ASSERT_TRUE(observer.boxes.empty());
             fs::remove(VolumeName(root + "/s.qpf", 2));
             StartNextJob();
             Loaded loaded = Load(root + "/s.qpf");
             ExtractTo(loaded, root + "/out");
         },
         "Error while reading the archive s.qpf.\nA file of a split archive was not found",
         "The piece <root>/s.A02 is missing."},
        {"a damaged member",
         [this] {
             Loaded loaded = MakeAndLoad();
             ASSERT_EQ(loaded.entries.size(), 2u);
             Bytes damaged = ReadFile(root + "/t.qpf");
             damaged[loaded.entries[1]->dataOffset + 700] ^= 0x10;
             WriteFile(root + "/t.qpf", damaged);
             ExtractTo(loaded, root + "/out");
         },
         "Error while writing the file noise.bin.\nCRC error",
         "Member: sub/noise.bin\nThe member's data in the archive is damaged."},
        {"a full disk while writing the archive",
         [this] {
             files::FailNthWriteWith(3, ENOSPC);
             Compress(root + "/f.qpf", MakeSources({{"a.txt", Noise()}}));
             files::FailNthWrite(0);
         },
         // Written under a temporary name, but named as the archive the user knows.
         "Error while creating the archive f.qpf.\nError while writing the archive",
         "Member: a.txt\n<root>/f.qpf: No space left on device"},
        {"a full disk while extracting",
         [this] {
             Loaded loaded = MakeAndLoad();
             files::FailNthWriteWith(1, ENOSPC);
             ExtractTo(loaded, root + "/out");
             files::FailNthWrite(0);
         },
         "Error while writing the file a.txt.\nError while writing file",
         "Member: a.txt\n<root>/out/a.txt: No space left on device"},
        {"a read-only destination",
         [this] {
             Loaded loaded = MakeAndLoad();
             fs::create_directories(root + "/ro");
             fs::permissions(root + "/ro", fs::perms::owner_read | fs::perms::owner_exec |
                                               fs::perms::others_read | fs::perms::others_exec);
             AsNobody nobody;
             ExtractTo(loaded, root + "/ro");
         },
         "Error while writing the file a.txt.\nCould not create file",
         "Member: a.txt\n<root>/ro/a.txt: Permission denied"},
        {"a destination that cannot be made",
         [this] {
             Loaded loaded = MakeAndLoad();
             WriteFile(root + "/file", Text(3));
             ExtractTo(loaded, root + "/file/out");
         },
         "Error while writing the file a.txt.\nCould not create file",
         "Member: a.txt\nThe destination folder <root>/file/out could not be made.\n"
         "<root>/file/out: Not a directory"},
    };
    for (const DetailCase& failure : cases) {
        SCOPED_TRACE(failure.name);
        StartNextJob();
        options = JobOptionsFrom({}, {programFolder, startFolder, tempFolder});
        options.overwriteFiles = true;
        failure.run();
        ASSERT_EQ(observer.boxes.size(), 1u);
        EXPECT_EQ(observer.boxes[0].text, failure.text);
        EXPECT_EQ(observer.boxes[0].details, WithRoot(failure.details, root));
        fs::remove_all(root + "/out");
    }
}

// Each missing level of a destination is made, with 0777 less the umask, and the members land
// below it; the window's archive folder is made the same way.
TEST_F(ReportDetailsTest, MissingOutputFoldersAreMade) {
    Loaded loaded = MakeAndLoad();
    const std::string destination = root + "/new/deeper/out";
    ExtractTo(loaded, destination);
    ASSERT_TRUE(observer.boxes.empty()) << observer.boxes[0].text;
    EXPECT_EQ(ReadFile(destination + "/a.txt"), Text(300));
    EXPECT_EQ(ReadFile(destination + "/sub/noise.bin"), Noise());
    for (const std::string& level : {root + "/new", root + "/new/deeper", destination}) {
        EXPECT_EQ(ModeOf(level), FolderModeAfterUmask()) << level;
    }

    StartNextJob();
    ASSERT_TRUE(options.makeArchiveFolder);  // as the window's options give it
    const std::string archive = root + "/packed/here/t.qpf";
    Compress(archive, MakeSources({{"b.txt", Text(50)}}, "more"));
    ASSERT_TRUE(observer.boxes.empty()) << observer.boxes[0].text;
    EXPECT_TRUE(Exists(archive));
    EXPECT_EQ(ModeOf(root + "/packed"), FolderModeAfterUmask());
}

}  // namespace qptest

}  // namespace quillpak
