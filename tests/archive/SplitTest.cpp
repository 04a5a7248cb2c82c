// Split output: the volume layout for every piece size, joining back, the checks that catch
// exchanged or damaged volumes, and volume sets on removable media with their questions.
#include "tests/archive/TestSupport.h"

namespace quillpak {

namespace qptest {
namespace {

// The index's hundreds pick the letter, starting at A, and its last two digits follow. For
// example, 2599 gives 25 hundreds, so the letter is 'A'+25='Z', followed by 99. The last extension
// of the file name is replaced, or the suffix is appended when there is none.
TEST(VolumeNameTest, LetterCountsHundredsAndDigitsTheRest) {
    EXPECT_EQ(VolumeName("/m/set.qpf", 1), "/m/set.A01");
    EXPECT_EQ(VolumeName("/m/set.qpf", 99), "/m/set.A99");
    EXPECT_EQ(VolumeName("/m/set.qpf", 100), "/m/set.B00");
    EXPECT_EQ(VolumeName("/m/set.qpf", 2599), "/m/set.Z99");
    EXPECT_EQ(VolumeName("/m/set", 7), "/m/set.A07");
    EXPECT_EQ(VolumeName("/m/set.tar.qpf", 5), "/m/set.tar.A05");
    // Only a dot in the file name counts: a folder's dot is never cut at.
    EXPECT_EQ(VolumeName("../set", 1), "../set.A01");
    EXPECT_EQ(VolumeName("/m/dir.x/set", 2), "/m/dir.x/set.A02");
    EXPECT_EQ(VolumeName("dir.x/set.qpf", 3), "dir.x/set.A03");
    EXPECT_EQ(VolumeName("set", 4), "set.A04");
    // A name that begins with its only dot loses the whole name to the replacement.
    EXPECT_EQ(VolumeName(".hidden", 1), ".A01");
}

class SplitTest : public EngineTest {
protected:
    // Twenty random bytes and an empty file keep the archive short enough to try every piece size
    // up to its length.
    std::vector<SourceFile> SmallSources() {
        return {{"r.bin", RandomBytes(20, 2)}, {"e.dat", {}}};
    }

    // The volume files of a set in index order, as named after its first piece.
    std::vector<std::string> VolumePaths(const std::string& first) {
        std::vector<std::string> paths;
        for (int i = 0; Exists(i == 0 ? first : VolumeName(first, i)); ++i) {
            paths.push_back(i == 0 ? first : VolumeName(first, i));
        }
        return paths;
    }

    // Joins and extracts a set with the members of `catalog`, loaded from the unsplit archive.
    void ExpectJoinsBack(const std::string& first, const Loaded& catalog,
                         const std::vector<SourceFile>& sources) {
        StartNextJob();
        ArchiveHeader known(first);
        known.flags = catalog.archive->Flags() | FlagSplit;
        known.key = MakeKey(options.encryptionKey);
        ArchiveReader joined(first);
        joined.SetHeader(known);
        std::vector<std::unique_ptr<MemberRecord>> copies;
        // Extraction gets copies, so nothing it sets on a record carries into the next piece size
        // that reuses the catalog.
        for (const auto& e : catalog.entries) copies.push_back(std::make_unique<MemberRecord>(*e));
        const std::string destination = root + "/dest";
        fs::remove_all(destination);
        Extract(joined, Pointers(copies), destination);
        ASSERT_TRUE(observer.boxes.empty()) << observer.boxes[0].text;
        for (const SourceFile& s : sources) {
            EXPECT_EQ(ReadFile(destination + "/" + s.relative), s.bytes) << s.relative;
        }
        EXPECT_TRUE(TempFiles().empty());
    }
};

// Every piece size from one byte to past the whole archive (a few of them when encrypted): the
// pieces carry the archive's bytes in order, each but the last exactly the piece size, each with
// its index, the last-volume bit on the last only, and a CRC that runs on over all volumes so far.
TEST_F(SplitTest, EveryPieceSizeCutsTheArchiveExactlyAndJoinsBack) {
    for (bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        StartNextJob();
        options.useEncryption = encrypted;
        options.encryptionKey = "split key";
        // The reference archive is written unsplit and read back as the stream the pieces must
        // reproduce.
        options.splitMode = SplitNone;
        const auto sources = SmallSources();
        auto entries = MakeSources(sources);
        Compress(root + "/whole.qpf", entries);
        ASSERT_TRUE(observer.boxes.empty());
        Bytes stream = ReadFile(root + "/whole.qpf");
        stream[0] |= FlagSplit;  // the only byte a split archive's stream differs in
        // Loading the encrypted whole archive asks for its key.
        if (encrypted) observer.KeyNext("split key");
        Loaded catalog = Load(root + "/whole.qpf");
        ASSERT_EQ(catalog.entries.size(), sources.size());

        const int64_t length = static_cast<int64_t>(stream.size());
        std::vector<int64_t> sizes;
        // Sizes run from single-byte pieces up to one past the length, where the whole archive
        // fits in one piece.
        for (int64_t size = 1; size <= length + 1; ++size) sizes.push_back(size);
        // When encrypted, only seven sizes are tried, still covering one byte, the exact length
        // and one past it.
        if (encrypted) sizes = {1, 2, 7, length / 2, length - 1, length, length + 1};
        for (int64_t size : sizes) {
            SCOPED_TRACE("piece size " + std::to_string(size));
            StartNextJob();
            // A fresh folder keeps volumes from an earlier size with more pieces out of
            // VolumePaths and FilesIn.
            fs::remove_all(root + "/out");
            fs::create_directories(root + "/out");
            options.splitMode = SplitFiles;
            options.splitFileSize = size;
            Compress(root + "/out/set.qpf", entries);
            EXPECT_TRUE(TempFiles().empty());
            // The catalog is read from the first piece alone, so a piece must hold it whole.
            if (size < catalog.entries[0]->dataOffset && size < length) {
                ASSERT_EQ(observer.boxes.size(), 1u);
                EXPECT_EQ(observer.boxes[0].text,
                          "Error while creating the archive set.qpf.\nThe first volume is too "
                          "small to hold the archive's catalog");
                // The refused job leaves no piece behind.
                EXPECT_TRUE(FilesIn(root + "/out").empty());
                continue;
            }
            ASSERT_TRUE(observer.boxes.empty());

            const auto paths = VolumePaths(root + "/out/set.qpf");
            // The count is the length divided by the size, rounded up; for example, length 90 with
            // size 40 gives 3 pieces.
            const size_t count = static_cast<size_t>((length + size - 1) / size);
            ASSERT_EQ(paths.size(), count);
            // The folder holds exactly the named volumes and no stray files.
            ASSERT_EQ(FilesIn(root + "/out").size(), count);
            Bytes joined;
            Crc32 crc;
            for (size_t i = 0; i < count; ++i) {
                const Bytes volume = ReadFile(paths[i]);
                // Each piece is at least eight bytes: a 3-byte header, at least one data byte and
                // a 4-byte CRC.
                ASSERT_GE(volume.size(), 8u);
                const bool last = i + 1 == count;
                // The flags byte repeats the stream's first byte, with FlagLastVolume added on the
                // last piece only.
                EXPECT_EQ(volume[0], stream[0] | (last ? FlagLastVolume : 0));
                // Bytes 1 and 2 carry the piece index in little-endian order.
                EXPECT_EQ(GetLE(&volume[1], 2), i);
                const Bytes data(volume.begin() + 3, volume.end() - 4);
                // Every piece but the last holds exactly size bytes. The last is shorter unless
                // size divides the length; for example, length 90 with size 40 leaves 10.
                if (!last || length % size == 0) {
                    EXPECT_EQ(static_cast<int64_t>(data.size()), size);
                }
                joined.insert(joined.end(), data.begin(), data.end());
                // The CRC object is never reset, so piece i's trailer must equal the CRC of the
                // data in pieces 0 through i.
                crc.Update(data.data(), data.size());
                EXPECT_EQ(GetLE(&volume[volume.size() - 4], 4), crc.Final());
            }
            EXPECT_EQ(joined, stream);
            const auto progress = observer.Of(ScriptedObserver::Event::PiecesProgress);
            // There are count + 1 events, running from 0 to 100; for example, three pieces give
            // four events.
            ASSERT_EQ(progress.size(), count + 1);
            EXPECT_EQ(progress.front().percent, 0);
            EXPECT_EQ(progress.back().percent, 100);

            ExpectJoinsBack(root + "/out/set.qpf", catalog, sources);
        }
    }
}

// A split set's end is known only once it is joined: a catalog whose data stops short of it (a
// member count lowered by damage, the volume's CRC made to match) is refused then.
TEST_F(SplitTest, AJoinedSetLongerThanItsCatalogSaysIsRefused) {
    Bytes archive = BuildArchive({{".\\a.txt", ToBytes("abc")}, {".\\b.txt", ToBytes("de")}});
    // The flags byte becomes FlagSplit alone, matching a split set with no other flags.
    archive[0] = FlagSplit;
    archive[5] = 1;  // one member: its data ends three bytes after its descriptor
    // A catalog of one member must end where the second descriptor began.
    archive.erase(archive.begin() + kHeaderSize + kDescriptorFixedSize + 7,
                  archive.begin() + kHeaderSize + 2 * (kDescriptorFixedSize + 7));
    // The first descriptor's 8-byte field at this position is moved to where its descriptor now
    // ends. The single member's data then starts there, leaving two bytes of the removed member
    // past its end.
    PutLE(&archive[kHeaderSize + 8], kHeaderSize + kDescriptorFixedSize + 7, 8);
    // Builds a single volume with index 0 and the last-volume bit set.
    Bytes volume = {FlagSplit | FlagLastVolume, 0, 0};
    volume.insert(volume.end(), archive.begin(), archive.end());
    Bytes crc(4);
    // A matching CRC trailer lets every volume check pass, so only the length check can catch the
    // damage.
    PutLE(crc.data(), CrcOf(archive), 4);
    volume.insert(volume.end(), crc.begin(), crc.end());
    fs::create_directories(root + "/out");
    WriteFile(root + "/out/set.qpf", volume);
    Loaded loaded = Load(root + "/out/set.qpf");
    // The catalog still loads with one member; the refusal comes only when the set is joined
    // during extraction.
    ASSERT_EQ(loaded.entries.size(), 1u);
    Extract(loaded, root + "/dest");
    ExpectOneReport(
        "Error while reading the archive set.qpf.\nThis is an invalid or corrupted archive");
    EXPECT_TRUE(FilesIn(root + "/dest").empty());
}

// Without a temporary folder the whole archive is written beside the pieces and joined in the
// destination (a test joins in the system's temporary folder): the current folder, here one that
// no longer exists, is never needed.
TEST_F(SplitTest, NoJobNeedsAWritableCurrentFolder) {
    const std::vector<SourceFile> sources = {{"a.wav", SineWave16(8000)}, {"b.txt", Text(3000)}};
    auto entries = MakeSources(sources);
    // The starting folder is kept so it can be restored at the end.
    const fs::path start = fs::current_path();
    fs::create_directories(root + "/gone");
    fs::current_path(root + "/gone");
    // The current folder is removed after entering it, so any job that needed it would fail.
    fs::remove(root + "/gone");
    // With no temporary folder, compressing writes the whole archive beside the pieces and
    // extracting joins in the destination.
    options.tempFolder.clear();
    options.splitMode = SplitFiles;
    options.splitFileSize = 4000;
    fs::create_directories(root + "/out");
    Compress(root + "/out/set.qpf", entries);
    EXPECT_TRUE(observer.boxes.empty()) << observer.boxes[0].text;
    StartNextJob();
    Loaded loaded = Load(root + "/out/set.qpf");
    Extract(loaded, root + "/dest");
    EXPECT_TRUE(observer.boxes.empty()) << observer.boxes[0].text;
    StartNextJob();
    // Verifying only runs the same join as extracting and must not need the current folder either.
    options.verifyOnly = true;
    Loaded tested = Load(root + "/out/set.qpf");
    Extract(tested, root + "/dest");
    EXPECT_TRUE(observer.boxes.empty()) << observer.boxes[0].text;
    // Restores a current folder that exists before the remaining checks and teardown run.
    fs::current_path(start);
    for (const SourceFile& s : sources) EXPECT_EQ(ReadFile(root + "/dest/" + s.relative), s.bytes);
    // No joined or whole archive may be left anywhere under root.
    EXPECT_EQ(TemporaryOutputs(root), std::vector<std::string>{});
}

TEST_F(SplitTest, TheCatalogIsReadFromTheFirstVolume) {
    const std::vector<SourceFile> sources = {{"a.wav", SineWave16(15000)},
                                             {"b.bin", RandomBytes(5000, 8)}};
    for (bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        StartNextJob();
        fs::remove_all(root + "/out");
        fs::create_directories(root + "/out");
        options.useEncryption = encrypted;
        options.encryptionKey = "split key";
        options.splitMode = SplitFiles;
        // About 20000 bytes of sources in 4096-byte pieces give at least three volumes.
        options.splitFileSize = 4096;
        auto entries = MakeSources(sources);
        Compress(root + "/out/set.qpf", entries);
        ASSERT_TRUE(observer.boxes.empty());
        ASSERT_GE(VolumePaths(root + "/out/set.qpf").size(), 3u);

        StartNextJob();
        if (encrypted) observer.KeyNext("SPLITKEY");
        Loaded loaded = Load(root + "/out/set.qpf");
        ASSERT_EQ(loaded.entries.size(), 2u);
        Extract(loaded, root + "/dest");
        ASSERT_TRUE(observer.boxes.empty()) << observer.boxes[0].text;
        for (const SourceFile& s : sources) {
            EXPECT_EQ(ReadFile(root + "/dest/" + s.relative), s.bytes);
        }
        // Each volume was announced with its path while joining.
        std::vector<std::string> announced;
        // Started events carry the path of each volume as the join opens it, in order.
        for (const auto& r : observer.Of(ScriptedObserver::Event::Started))
            announced.push_back(r.name);
        ASSERT_GE(announced.size(), 3u);
        EXPECT_EQ(announced[0], root + "/out/set.qpf");
        EXPECT_EQ(announced[1], root + "/out/set.A01");
        EXPECT_TRUE(TempFiles().empty());
    }
}

// Guards against taking the first volume's CRC trailer for the end of a stored name: a catalog
// cut by the end of the first volume's data is refused, not read on into the trailer.
TEST_F(SplitTest, ACatalogCutByTheFirstVolumeEndIsRefused) {
    auto entries = MakeSources({{"abcdef.bin", RandomBytes(300, 3)}});
    Compress(root + "/whole.qpf", entries);
    Bytes stream = ReadFile(root + "/whole.qpf");
    stream[0] |= FlagSplit;
    const size_t cut = 35;  // inside the stored name
    Crc32 crc;
    // Builds one volume in the layout checked above. The shared CRC runs on across calls, so the
    // volumes must be built in order, first then second.
    const auto volume = [&](size_t from, size_t to, int index, bool last) {
        Bytes bytes(3 + (to - from) + 4);
        // The flags byte is the stream's flags with the last-volume bit only on the last volume.
        bytes[0] = static_cast<uint8_t>(stream[0] | (last ? FlagLastVolume : 0));
        PutLE(&bytes[1], static_cast<uint16_t>(index), 2);
        std::copy(stream.begin() + from, stream.begin() + to, bytes.begin() + 3);
        crc.Update(stream.data() + from, to - from);
        PutLE(&bytes[bytes.size() - 4], crc.Final(), 4);
        return bytes;
    };
    WriteFile(root + "/set.qpf", volume(0, cut, 0, false));
    WriteFile(root + "/set.A01", volume(cut, stream.size(), 1, true));

    StartNextJob();
    Loaded loaded = Load(root + "/set.qpf");
    // The load yields no members and exactly one report.
    EXPECT_TRUE(loaded.entries.empty());
    ASSERT_EQ(observer.boxes.size(), 1u);
    EXPECT_EQ(observer.boxes[0].text,
              "Error while reading the archive set.qpf.\nError while reading catalog.\nCould not "
              "read a file descriptor");
}

TEST_F(SplitTest, ExchangedDamagedOrMissingVolumesAreReportedAndLeftAlone) {
    options.splitMode = SplitFiles;
    options.splitFileSize = 1000;
    // 3500 random bytes in 1000-byte pieces give four volumes, as asserted below.
    const std::vector<SourceFile> sources = {{"a.bin", RandomBytes(3500, 1)}};
    fs::create_directories(root + "/out");
    auto entries = MakeSources(sources);
    Compress(root + "/out/set.qpf", entries);
    const std::string first = root + "/out/set.qpf";
    ASSERT_EQ(VolumePaths(first).size(), 4u);
    // This snapshot restores the good set before each row, so every damage is applied to an intact
    // set.
    const auto good = Snapshot(root + "/out");

    const std::string read = "Error while reading the archive set.qpf.\n";
    struct Row {
        const char* what;
        std::function<void()> damage;
        std::string text;
    };
    const Row rows[] = {
        {"volumes 1 and 2 exchanged",
         [&] {
             // Exchanges the two files through a third name so neither overwrites the other.
             fs::rename(VolumeName(first, 1), root + "/swap");
             fs::rename(VolumeName(first, 2), VolumeName(first, 1));
             fs::rename(root + "/swap", VolumeName(first, 2));
         },
         read + "Volume #1 - Volume number mismatch in split file/volume"},
        {"a data byte of volume 1 changed",
         [&] {
             Bytes v = ReadFile(VolumeName(first, 1));
             // Offset 500 lies inside volume 1's data, past its 3-byte header, so only the running
             // CRC can catch the change.
             v[500] ^= 0x01;
             WriteFile(VolumeName(first, 1), v);
         },
         read + "Volume #1 - CRC error in split file/volume"},
        {"volume 2 missing", [&] { fs::remove(VolumeName(first, 2)); },
         read + "A file of a split archive was not found"},
        {"volume 3 shorter than a volume header",
         [&] {
             // Two bytes are fewer than the 3-byte volume header.
             WriteFile(VolumeName(first, 3), {0x06, 0x03});
         },
         read + "Volume #3 - Error while reading split file/volume"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        StartNextJob();
        for (const auto& [name, bytes] : good) WriteFile(root + "/out/" + name, bytes);
        row.damage();
        // Extraction must leave the set exactly as damaged, with no repair and no deletion.
        const auto damaged = Snapshot(root + "/out");
        Loaded loaded = Load(first);
        // The catalog in the first volume is intact in every row, so loading still succeeds; each
        // damage shows up only while joining.
        ASSERT_EQ(loaded.entries.size(), 1u);
        const std::string destination = root + "/dest";
        fs::remove_all(destination);
        Extract(loaded, destination);
        ExpectOneReport(row.text);
        EXPECT_TRUE(FilesIn(destination).empty());
        EXPECT_TRUE(TempFiles().empty());
        EXPECT_EQ(Snapshot(root + "/out"), damaged);
        // The member's stored path is unchanged by the failed extraction.
        EXPECT_EQ(loaded.entries[0]->path, ".\\a.bin");
    }
}

TEST_F(SplitTest, AJoinWithoutRoomForItsTemporaryFileIsReported) {
    options.splitMode = SplitFiles;
    options.splitFileSize = 1000;
    auto entries = MakeSources({{"a.bin", RandomBytes(2500, 1)}});
    fs::create_directories(root + "/out");
    Compress(root + "/out/set.qpf", entries);
    ASSERT_TRUE(observer.boxes.empty());
    StartNextJob();
    Loaded loaded = Load(root + "/out/set.qpf");
    ASSERT_EQ(loaded.entries.size(), 1u);
    // A temporary folder that does not exist is set only after loading, so only the join's
    // temporary file fails.
    options.tempFolder = root + "/gone";
    Extract(loaded, root + "/dest");
    ExpectOneReport(
        "Error while reading the archive set.qpf.\nError while opening temporary file for writing");
    EXPECT_TRUE(FilesIn(root + "/dest").empty());
    EXPECT_FALSE(loaded.entries[0]->failed);  // no member was current yet
}

// Every existing piece is asked about when its turn comes, and none is replaced before the
// whole set is written: a No to any of them leaves every old piece as it was.
TEST_F(SplitTest, EveryExistingPieceIsAskedAboutAndReplacedOnlyAtTheEnd) {
    options.splitMode = SplitFiles;
    options.splitFileSize = 1000;
    // Without overwriting, each existing piece triggers a question.
    options.overwriteFiles = false;
    // 1500 bytes in 1000-byte pieces give exactly two pieces, and both already exist.
    auto entries = MakeSources({{"a.bin", RandomBytes(1500, 1)}});
    const std::string first = root + "/out/set.qpf";
    const std::string second = VolumeName(first, 1);
    WriteFile(first, ToBytes("old"));
    WriteFile(second, ToBytes("old 1"));
    auto question = [](const std::string& path) {
        return "The file " + path + " already exists.\nDo you want to overwrite it?";
    };
    // In the first pass the first piece gets No. In the second pass it gets Yes and the second
    // piece gets No.
    for (int yeses = 0; yeses < 2; ++yeses) {
        SCOPED_TRACE(yeses);
        StartNextJob();
        for (int i = 0; i < yeses; ++i) observer.AnswerNext(Answer::Yes);
        observer.AnswerNext(Answer::No);
        auto archive = Compress(first, entries);
        EXPECT_FALSE(archive->HasOpenFiles());
        ASSERT_EQ(observer.boxes.size(), static_cast<size_t>(yeses + 1));
        // The last box asks about the piece that got the No.
        EXPECT_EQ(observer.boxes[yeses].text, question(yeses == 0 ? first : second));
        EXPECT_EQ(observer.boxes[yeses].caption, "Overwrite?");
        EXPECT_EQ(observer.boxes[yeses].buttons, Buttons::YesNoCancel);
        // A No cancels the job without counting as a failure.
        EXPECT_TRUE(cancel.Cancelled());
        EXPECT_FALSE(Failed());
        // Both old pieces keep their contents and no other file appears, so nothing was replaced
        // before the last question.
        EXPECT_EQ(ReadFile(first), ToBytes("old"));
        EXPECT_EQ(ReadFile(second), ToBytes("old 1"));
        EXPECT_EQ(FilesIn(root + "/out"), (std::vector<std::string>{"set.A01", "set.qpf"}));
        EXPECT_TRUE(TempFiles().empty());
    }

    StartNextJob();
    Compress(first, entries);  // Yes to both
    ASSERT_EQ(observer.boxes.size(), 2u);
    EXPECT_EQ(observer.boxes[1].text, question(second));
    EXPECT_EQ(VolumePaths(first).size(), 2u);
    // After the second Yes, the second piece holds new data.
    EXPECT_NE(ReadFile(second), ToBytes("old 1"));
    EXPECT_EQ(FilesIn(root + "/out").size(), 2u);
}

// A volume set on a removable medium. The fake drives call root/medium a drive with 1024 free
// bytes, so each volume holds 1017 bytes of the archive.
class VolumeSetTest : public SplitTest {
protected:
    // The fake drives are handed to the engine, and output goes to the medium's drive with the
    // planned file name.
    void SetUp() override {
        SplitTest::SetUp();
        options.drives = &drives;
        medium = root + "/medium";
        fs::create_directories(medium);
        options.splitMode = SplitVolumes;
        options.outputDrive = medium;
        // Each volume holds 1024 minus 7 bytes of header and CRC, which is 1017. Since 2034 < 2443
        // ≤ 3051, the archive needs three volumes.
        sources = {{"a.bin", RandomBytes(2400, 6)}};  // a 2443-byte archive: three volumes
        entries = MakeSources(sources);
    }

    // Replaces the medium's declaration; by default it is 1024 known free bytes.
    void Declare(bool removable, int64_t freeBytes = 1024, bool freeKnown = true) {
        drives.Declare({medium, removable, freeKnown, freeBytes});
    }

    // What a freshly inserted disk holds: some files, a folder, and a name beginning with ".".
    void InsertFreshDisk() {
        WriteFile(medium + "/marker.txt", ToBytes("marker"));
        WriteFile(medium + "/sub/inner.txt", ToBytes("inner"));
        WriteFile(medium + "/.keep", ToBytes("keep"));
    }

    // Takes the disk out after each volume (its files go to root/disk<i>) and inserts a fresh one.
    void SwapDisksAfterEachVolume() {
        // A nonzero progress event comes after a volume is written. The medium is then moved to
        // disk0, disk1 and so on in order, and a fresh disk takes its place.
        observer.onEvent = [this](const ScriptedObserver::Received& event) {
            if (event.event != ScriptedObserver::Event::PiecesProgress || event.percent == 0)
                return;
            const std::string shelf = root + "/disk" + std::to_string(disksTaken++);
            fs::rename(medium, shelf);
            fs::create_directories(medium);
            InsertFreshDisk();
        };
    }

    void ExpectInsertQuestion(const ScriptedObserver::Box& box, int volume) {
        EXPECT_EQ(box.text, "Please insert in drive " + medium + " a new disk\nfor volume #" +
                                std::to_string(volume) + " of the archive");
        EXPECT_EQ(box.caption, "Insert new disk");
        EXPECT_EQ(box.buttons, Buttons::OkCancel);
        EXPECT_TRUE(box.isQuestion);
    }

    // Compress is given this path, but the volumes land on the medium under its file name; the
    // planned folder itself is never written.
    std::string Planned() { return root + "/planned/set.qpf"; }

    FakeDrives drives;
    std::string medium;
    std::vector<SourceFile> sources;
    std::vector<std::unique_ptr<MemberRecord>> entries;
    int disksTaken = 0;
};

TEST_F(VolumeSetTest, CancellingTheFirstDiskQuestionEndsQuietly) {
    Declare(true);
    // Cancelling the first disk question ends the job before anything is written.
    observer.AnswerNext(Answer::Cancel);
    auto archive = Compress(Planned(), entries);
    ASSERT_EQ(observer.boxes.size(), 1u);
    ExpectInsertQuestion(observer.boxes[0], 1);
    // Each disk question comes with one beep.
    EXPECT_EQ(observer.beeps, 1);
    EXPECT_TRUE(cancel.Cancelled());
    EXPECT_FALSE(Failed());
    EXPECT_TRUE(FilesIn(medium).empty());
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_FALSE(Exists(Planned()));
    // The job is over: no file of it may stay open.
    EXPECT_FALSE(archive->HasOpenFiles());
}

TEST_F(VolumeSetTest, OnlyTheFirstDiskIsAskedBeforeItIsErased) {
    options.eraseMediaFirst = true;
    Declare(true);
    for (Answer eraseFirst : {Answer::No, Answer::Yes}) {
        SCOPED_TRACE(eraseFirst == Answer::Yes ? "first disk erased" : "first disk kept");
        StartNextJob();
        // Resets the medium, the shelved disks and the counter, so the second pass starts with the
        // same fresh first disk.
        fs::remove_all(medium);
        for (int i = 0; i < 3; ++i) fs::remove_all(root + "/disk" + std::to_string(i));
        disksTaken = 0;
        InsertFreshDisk();
        SwapDisksAfterEachVolume();
        observer.AnswerNext(Answer::Ok);
        observer.AnswerNext(eraseFirst);
        Compress(Planned(), entries);

        // The boxes are the disk 1 question, the erase question, then the disk 2 and disk 3
        // questions. Erasing is asked about only once.
        ASSERT_EQ(observer.boxes.size(), 4u);
        ExpectInsertQuestion(observer.boxes[0], 1);
        const auto& erase = observer.boxes[1];
        EXPECT_EQ(erase.text,
                  "Are you sure that you want to erase\nall files on drive " + medium + "?");
        EXPECT_EQ(erase.caption, "Erase all files?");
        EXPECT_EQ(erase.buttons, Buttons::YesNoCancel);
        EXPECT_EQ(erase.kind, Question::EraseMedium);
        ExpectInsertQuestion(observer.boxes[2], 2);
        ExpectInsertQuestion(observer.boxes[3], 3);
        EXPECT_FALSE(cancel.Cancelled());
        ASSERT_EQ(disksTaken, 3);

        using Names = std::vector<std::string>;
        if (eraseFirst == Answer::Yes) {
            // Erasing removes files and folders but leaves names beginning with ".", so only .keep
            // remains beside the first volume.
            EXPECT_EQ(FilesIn(root + "/disk0"), (Names{".keep", "set.qpf"}));
        } else {
            EXPECT_EQ(FilesIn(root + "/disk0"), (Names{".keep", "marker.txt", "set.qpf", "sub"}));
        }
        // Later disks are erased without a question whatever the first answer was, leaving only
        // .keep and their volume.
        EXPECT_EQ(FilesIn(root + "/disk1"), (Names{".keep", "set.A01"}));
        EXPECT_EQ(FilesIn(root + "/disk2"), (Names{".keep", "set.A02"}));
        EXPECT_EQ(ReadFile(root + "/disk2/.keep"), ToBytes("keep"));
    }

    // The three disks, copied into one folder of a fixed drive, join back without questions.
    StartNextJob();
    // The copied volumes sit in a folder that is not a declared drive, so the join runs without
    // any disk question.
    fs::create_directories(root + "/all");
    for (const char* name : {"disk0/set.qpf", "disk1/set.A01", "disk2/set.A02"}) {
        fs::copy_file(root + "/" + name, root + "/all/" + fs::path(name).filename().string());
    }
    Loaded loaded = Load(root + "/all/set.qpf");
    ASSERT_EQ(loaded.entries.size(), 1u);
    Extract(loaded, root + "/dest");
    EXPECT_TRUE(observer.boxes.empty());
    EXPECT_EQ(ReadFile(root + "/dest/a.bin"), sources[0].bytes);
}

TEST_F(VolumeSetTest, ReadingFromARemovableDriveAsksForEveryDisk) {
    Declare(true);
    Compress(Planned(), entries);
    ASSERT_EQ(FilesIn(medium), (std::vector<std::string>{"set.A01", "set.A02", "set.qpf"}));

    for (Answer answer : {Answer::Cancel, Answer::Ok}) {
        SCOPED_TRACE(answer == Answer::Ok ? "all disks inserted" : "first disk refused");
        StartNextJob();
        Loaded loaded = Load(medium + "/set.qpf");
        ASSERT_EQ(loaded.entries.size(), 1u);
        observer.AnswerNext(answer);
        const std::string destination = root + "/dest";
        fs::remove_all(destination);
        Extract(loaded, destination);
        // Refusing a disk cancels the job without a fatal report.
        EXPECT_TRUE(FatalBoxes().empty());
        EXPECT_TRUE(TempFiles().empty());
        // Every volume is asked for when the answer is Ok. Cancel stops after the first question.
        const size_t asked = answer == Answer::Ok ? 3 : 1;
        ASSERT_EQ(observer.boxes.size(), asked);
        EXPECT_EQ(observer.beeps, static_cast<int>(asked));
        for (size_t i = 0; i < asked; ++i) {
            const auto& box = observer.boxes[i];
            EXPECT_EQ(box.text, "Please insert in drive " + medium + " the disk with\nvolume #" +
                                    std::to_string(i + 1) + " of the archive");
            EXPECT_EQ(box.caption, "Insert volume disk");
            EXPECT_EQ(box.buttons, Buttons::OkCancel);
            EXPECT_TRUE(box.isQuestion);
        }
        if (answer == Answer::Ok) {
            EXPECT_EQ(ReadFile(destination + "/a.bin"), sources[0].bytes);
        } else {
            EXPECT_TRUE(cancel.Cancelled());
            EXPECT_TRUE(FilesIn(destination).empty());
        }
    }
}

TEST_F(VolumeSetTest, AFixedMediumIsNeverErased) {
    options.eraseMediaFirst = true;
    Declare(false);
    InsertFreshDisk();
    Compress(Planned(), entries);
    ASSERT_EQ(observer.boxes.size(), 3u);  // the three disk questions, no erase question
    for (int i = 0; i < 3; ++i) ExpectInsertQuestion(observer.boxes[i], i + 1);
    // A fixed medium keeps every earlier file and folder beside the three volumes.
    EXPECT_EQ(FilesIn(medium), (std::vector<std::string>{".keep", "marker.txt", "set.A01",
                                                         "set.A02", "set.qpf", "sub"}));
    EXPECT_EQ(ReadFile(medium + "/sub/inner.txt"), ToBytes("inner"));
}

TEST_F(VolumeSetTest, AMediumThatCannotBeUsedIsReported) {
    struct Row {
        const char* what;
        bool freeKnown;
        int64_t freeBytes;
        bool erase;  // eraseMediaFirst, with the medium's folder gone so nothing can be listed
        std::string text;
    };
    const Row rows[] = {
        {"free space unknown", false, 0, false, "Error while determining free space on volume"},
        {"below 1024 free bytes", true, 1023, false,
         "There is not enough free space on the volume"},
        {"cannot be erased", true, 1024, true, "Error while erasing files on volume"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        StartNextJob();
        // Drops the previous row's declaration before declaring the medium again.
        drives.ForgetAll();
        Declare(true, row.freeBytes, row.freeKnown);
        options.eraseMediaFirst = row.erase;
        // With eraseMediaFirst on and the medium's folder gone, listing its files fails, which
        // produces the erase error.
        if (row.erase) fs::remove_all(medium);
        Compress(Planned(), entries);
        const auto fatal = FatalBoxes();
        ASSERT_EQ(fatal.size(), 1u);
        EXPECT_EQ(fatal[0].text, "Error while creating the archive set.qpf.\n" + row.text);
        // The disk question (and the erase question) came first.
        EXPECT_EQ(observer.boxes.size(), row.erase ? 3u : 2u);
        EXPECT_TRUE(TempFiles().empty());
    }
}

}  // namespace
}  // namespace qptest

}  // namespace quillpak
