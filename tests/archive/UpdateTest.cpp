// Updating an archive: kept members' data copied as stored (keyed, plain or sealed), new files
// coded in the archive's format, members replaced and deleted, and a failed or cancelled update
// that leaves the old archive as it was.
#include "archive/ArchiveUpdate.h"
#include "archive/JobPlan.h"
#include "archive/SealedArchive.h"
#include "archive/StoredNames.h"
#include "tests/archive/TestSupport.h"

namespace quillpak {
namespace qptest {
namespace {

struct UpdateFormat {
    const char* name;
    bool extended;
    bool keyed;
    int32_t version;
};

const UpdateFormat kFormats[] = {
    {"v10 plain", false, false, kFormatVersion},
    {"v10 key", false, true, kFormatVersion},
    // b.txt and r.bin form a group.
    {"v16 plain", true, false, kCompactCatalogVersion},
    {"v16 sealed", true, true, kCompactCatalogVersion},
};

// The tones are over 1 MiB, so that they are coded alone and their data can be copied whatever
// becomes of b.txt and r.bin, which form a group in the extended format.
const std::vector<SourceFile> kOriginal = {
    {"a.wav", SineWave16(600000)},
    {"live/b.txt", Text(30000)},
    {"r.bin", RandomBytes(70000, 3)},  // stored, and sealed in two chunks
    {"live/c.wav", SineWave16(600000, 37.0)},
};

class UpdateTest : public EngineTest {
protected:
    void UseFormat(const UpdateFormat& format) {
        options.extendedFormat = format.extended;
        options.useEncryption = format.keyed;
        options.encryptionKey = "update key";
        observer.KeyNext("update key");
        observer.KeyNext("update key");
        observer.KeyNext("update key");
    }

    void Rewrite(const std::string& path, const Loaded& loaded,
                 const std::vector<std::unique_ptr<MemberRecord>>& entries) {
        ArchiveWriter writer(path);
        writer.KeepFormatOf(loaded.archive->Header());
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) writer.AddMember(it->get());
        lastResult = writer.Compress(Job());
    }

    // A new job writes a.qpf in `format` from `sources` alone; returns its path.
    std::string CompressAfresh(const UpdateFormat& format, const std::vector<SourceFile>& sources) {
        StartNextJob();
        UseFormat(format);
        fs::remove_all(root + "/src");
        fs::remove_all(root + "/out");
        const std::string path = root + "/a.qpf";
        Compress(path, MakeSources(sources));
        return path;
    }

    // What u and d do together: `added` come from the folder "new", the first under its own
    // stored name so that it replaces the member of that name in place; then `deleted` goes. The
    // archive is written again and loaded back.
    Loaded Update(const std::string& path, const UpdateFormat& format,
                  const std::vector<SourceFile>& added, const std::string& deleted) {
        Loaded kept = LoadKept(path);
        auto newEntries = MakeSources(added, "new");
        newEntries[0]->nameStart = static_cast<int32_t>((root + "/new/").size());
        MergeMembers(kept.entries, std::move(newEntries));
        options.memberSelection = {deleted};
        EXPECT_EQ(DropMembers(kept.entries, options), std::vector<std::string>{});
        options.memberSelection.clear();
        Rewrite(path, kept, kept.entries);
        EXPECT_FALSE(Failed()) << (observer.boxes.empty() ? "" : observer.boxes[0].text);
        StartNextJob();
        UseFormat(format);
        Loaded updated = Load(path);
        EXPECT_FALSE(Failed());
        return updated;
    }

    // A member's stored data with any keyed XOR taken off: what a copy must carry unchanged.
    static Bytes StoredData(const Bytes& archive, const ArchiveHeader& header,
                            const MemberRecord& member) {
        const int64_t plain = member.packedSize > 0 ? member.packedSize : member.fileSize;
        const int64_t stored = StoredDataBytes(plain, header.sealed);
        Bytes bytes(archive.begin() + member.dataOffset,
                    archive.begin() + member.dataOffset + stored);
        ArchiveCipher cipher(header);
        cipher.StartAt(member.dataOffset);
        cipher.Crypt(bytes.data(), bytes.size());
        return bytes;
    }

    static const MemberRecord* Named(const Loaded& loaded, const std::string& name) {
        for (const auto& entry : loaded.entries) {
            if (ListedName(entry->path) == name) return entry.get();
        }
        return nullptr;
    }

    std::vector<std::string> Names(const Loaded& loaded) {
        std::vector<std::string> names;
        for (const auto& entry : loaded.entries) names.push_back(ListedName(entry->path));
        return names;
    }
};

// u replaces b.txt in its place and adds n.txt at the end, d deletes r.bin; every member
// extracts as it should and the kept ones' stored data are the old archive's, byte for byte.
TEST_F(UpdateTest, AddsReplacesAndDeletesInEveryFormat) {
    for (const UpdateFormat& format : kFormats) {
        SCOPED_TRACE(format.name);
        const std::string path = CompressAfresh(format, kOriginal);
        ASSERT_FALSE(Failed());
        const Bytes oldBytes = ReadFile(path);
        Loaded old = Load(path);
        ASSERT_EQ(old.entries.size(), kOriginal.size());

        const std::vector<SourceFile> added = {{"live/b.txt", Text(5000)}, {"n.txt", Text(12000)}};
        Loaded updated = Update(path, format, added, "r.bin");
        ASSERT_FALSE(HasFailure());
        EXPECT_EQ(updated.archive->Header().versionNeeded, format.version);
        EXPECT_EQ(updated.archive->Header().sealed, old.archive->Header().sealed);
        EXPECT_EQ(updated.archive->Encrypted(), old.archive->Encrypted());
        EXPECT_EQ(Names(updated),
                  (std::vector<std::string>{"a.wav", "live/b.txt", "live/c.wav", "n.txt"}));
        // Before the extraction, which turns the entries' names into output paths.
        const Bytes newBytes = ReadFile(path);
        for (const char* name : {"a.wav", "live/c.wav"}) {
            SCOPED_TRACE(name);
            const MemberRecord* before = Named(old, name);
            const MemberRecord* after = Named(updated, name);
            ASSERT_TRUE(before && after);
            EXPECT_EQ(after->packedSize, before->packedSize);
            EXPECT_EQ(after->streamHeader, before->streamHeader);
            EXPECT_EQ(StoredData(newBytes, updated.archive->Header(), *after),
                      StoredData(oldBytes, old.archive->Header(), *before));
        }
        Extract(updated, root + "/out");
        ASSERT_FALSE(Failed()) << (observer.boxes.empty() ? "" : observer.boxes[0].text);
        EXPECT_EQ(ReadFile(root + "/out/a.wav"), kOriginal[0].bytes);
        EXPECT_EQ(ReadFile(root + "/out/live/c.wav"), kOriginal[3].bytes);
        EXPECT_EQ(ReadFile(root + "/out/live/b.txt"), added[0].bytes);
        EXPECT_EQ(ReadFile(root + "/out/n.txt"), added[1].bytes);

        EXPECT_EQ(TemporaryOutputs(root), std::vector<std::string>{});
    }
}

// A group the update keeps whole is copied as stored; one it breaks (a member replaced, another
// deleted) has its other members extracted and coded again, and nothing of that stays behind.
TEST_F(UpdateTest, AWholeGroupIsCopiedAndABrokenOneCodedAgain) {
    const std::vector<SourceFile> notes = {
        {"g/n1.txt", Text(4000)}, {"g/n2.txt", Text(5000)}, {"g/n3.txt", Text(6000)},
        {"g/n4.txt", Text(7000)}, {"g/n5.txt", Text(8000)},
    };
    for (const UpdateFormat& format : {kFormats[2], kFormats[3]}) {
        SCOPED_TRACE(format.name);
        const std::string path = CompressAfresh(format, notes);
        ASSERT_FALSE(Failed());
        const Bytes oldBytes = ReadFile(path);
        Loaded old = Load(path);
        ASSERT_EQ(old.archive->Header().versionNeeded, kCompactCatalogVersion);

        // An added file follows the group, which is copied.
        Loaded kept = LoadKept(path);
        MergeMembers(kept.entries, MakeSources({{"z.bin", RandomBytes(3000, 5)}}, "new"));
        Rewrite(path, kept, kept.entries);
        ASSERT_FALSE(Failed()) << (observer.boxes.empty() ? "" : observer.boxes[0].text);
        StartNextJob();
        UseFormat(format);
        Loaded copied = Load(path);
        ASSERT_EQ(copied.entries.size(), notes.size() + 1);
        EXPECT_EQ(StoredData(ReadFile(path), copied.archive->Header(), *copied.entries[0]),
                  StoredData(oldBytes, old.archive->Header(), *old.entries[0]));

        // n2 replaced and n4 deleted: n1, n3 and n5 come from the old group's stream.
        StartNextJob();
        UseFormat(format);
        Loaded updated = Update(path, format, {{"g/n2.txt", Text(2500)}}, "g/n4.txt");
        ASSERT_FALSE(HasFailure());
        EXPECT_EQ(Names(updated), (std::vector<std::string>{"g/n1.txt", "g/n2.txt", "g/n3.txt",
                                                            "g/n5.txt", "z.bin"}));
        EXPECT_EQ(updated.archive->Header().versionNeeded, kCompactCatalogVersion);
        Extract(updated, root + "/out");
        ASSERT_FALSE(Failed()) << (observer.boxes.empty() ? "" : observer.boxes[0].text);
        EXPECT_EQ(ReadFile(root + "/out/g/n1.txt"), notes[0].bytes);
        EXPECT_EQ(ReadFile(root + "/out/g/n2.txt"), Text(2500));
        EXPECT_EQ(ReadFile(root + "/out/g/n3.txt"), notes[2].bytes);
        EXPECT_EQ(ReadFile(root + "/out/g/n5.txt"), notes[4].bytes);
        EXPECT_EQ(ReadFile(root + "/out/z.bin"), RandomBytes(3000, 5));
        // The folder the members were extracted to for coding again is gone.
        for (const auto& item : fs::directory_iterator(root)) {
            EXPECT_FALSE(item.path().filename().string().starts_with(".qp")) << item.path();
        }
    }
}

// A sealed archive keeps its salt and limits, so the key stretched for the old one opens the new.
TEST_F(UpdateTest, ASealedArchiveKeepsItsKeyDerivation) {
    UseFormat(kFormats[3]);
    const std::string path = root + "/a.qpf";
    Compress(path, MakeSources(kOriginal));
    Loaded kept = LoadKept(path);
    const auto fields = kept.archive->Header().sealingFields;
    options.memberSelection = {"live"};
    ASSERT_EQ(DropMembers(kept.entries, options), std::vector<std::string>{});
    Rewrite(path, kept, kept.entries);
    ASSERT_FALSE(Failed());
    StartNextJob();
    UseFormat(kFormats[3]);
    Loaded updated = Load(path);
    ASSERT_EQ(updated.entries.size(), 2u);
    const auto now = updated.archive->Header().sealingFields;
    EXPECT_TRUE(std::equal(now.begin(), now.begin() + kKeyCheckAt, fields.begin()));
}

// A name that selects nothing changes nothing: the entries stay for the caller to refuse.
TEST_F(UpdateTest, ADeletionThatMissesANameKeepsEveryEntry) {
    UseFormat(kFormats[0]);
    Compress(root + "/a.qpf", MakeSources(kOriginal));
    Loaded kept = LoadKept(root + "/a.qpf");
    options.memberSelection = {"a.wav", "nothing*"};
    EXPECT_EQ(DropMembers(kept.entries, options), std::vector<std::string>{"nothing*"});
    EXPECT_EQ(kept.entries.size(), kOriginal.size());
}

// Every write of the update failing in turn, then a cancel as each member starts: the old
// archive stays byte for byte and no temporary file is left.
TEST_F(UpdateTest, AFailedOrCancelledUpdateLeavesTheOldArchive) {
    for (const UpdateFormat& format : {kFormats[1], kFormats[2]}) {
        SCOPED_TRACE(format.name);
        const std::string path = root + "/a.qpf";
        auto update = [&](int failingWrite, int cancelledMember) {
            StartNextJob();
            UseFormat(format);
            Loaded kept = LoadKept(path);
            MergeMembers(kept.entries, MakeSources({{"n.txt", Text(9000)}}, "new"));
            int started = 0;
            observer.onEvent = [&](const ScriptedObserver::Received& event) {
                if (event.event == ScriptedObserver::Event::Started &&
                    ++started == cancelledMember) {
                    cancel.Cancel();
                }
            };
            files::FailNthWrite(failingWrite);
            Rewrite(path, kept, kept.entries);
            files::FailNthWrite(0);
            // The watcher counts in this call's locals: no later job may reach it.
            observer.onEvent = nullptr;
        };
        StartNextJob();
        UseFormat(format);
        Compress(path, MakeSources(kOriginal));
        const Bytes oldBytes = ReadFile(path);
        int failures = 0;
        for (int nth = 1; failures < 100; ++nth, ++failures) {
            SCOPED_TRACE(nth);
            update(nth, 0);
            if (!Failed()) break;
            EXPECT_EQ(ReadFile(path), oldBytes);
            EXPECT_EQ(TemporaryOutputs(root), std::vector<std::string>{});
        }
        EXPECT_GT(failures, 4);
        Compress(path, MakeSources(kOriginal));
        ASSERT_EQ(ReadFile(path), oldBytes);
        for (int member = 1; member <= static_cast<int>(kOriginal.size()) + 1; ++member) {
            SCOPED_TRACE(member);
            update(0, member);
            EXPECT_TRUE(Cancelled());
            EXPECT_EQ(ReadFile(path), oldBytes);
            EXPECT_EQ(TemporaryOutputs(root), std::vector<std::string>{});
        }
    }
}

TEST_F(UpdateTest, SplitArchivesAndProgramsAreRefused) {
    options.splitMode = SplitFiles;
    options.splitFileSize = 40000;
    Compress(root + "/set.qpf", MakeSources(kOriginal));
    ASSERT_FALSE(Failed());
    Loaded split = Load(root + "/set.qpf");
    ASSERT_FALSE(Failed());
    EXPECT_EQ(UpdateRefusal(split.archive->Header()),
              "set.qpf is split into pieces; update a whole archive");
    ArchiveHeader program(root + "/setup.bin");
    program.archiveStart = 4096;
    EXPECT_EQ(UpdateRefusal(program),
              "setup.bin is a self-extracting program; update the archive it was made from");
}

}  // namespace
}  // namespace qptest
}  // namespace quillpak
