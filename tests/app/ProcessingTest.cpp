// Processing runs with the real worker threads: the outcome of completed, cancelled and failed
// jobs, member order, output names, "Archive exists", "Nothing to do", a CRC failure, a declined
// overwrite, the bytes of a run against qpak's for the same file and options, in either
// format, a sealed archive's key taken as typed, and files the plain format cannot hold.
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <csignal>

#include "AppFixture.h"
#include "app/AppIds.h"
#include "app/AppState.h"
#include "app/EntryTexts.h"
#include "app/FileEntry.h"
#include "app/FileListModel.h"
#include "app/FileListView.h"
#include "app/ListCommands.h"
#include "app/MainWindow.h"
#include "app/ProcessingDialog.h"
#include "app/RunSummary.h"
#include "archive/ArchiveReader.h"
#include "platform/qt/ControlById.h"
#include "platform/qt/TerminationSignals.h"

using namespace quillpak;

// Exercises the archiver window end to end through its commands, with real worker threads doing
// the compressing and extracting. Each test builds a HookedHost, which records message boxes,
// started job names and scripted answers, and an ArchiverWindow. It then sets the global
// theOptions and adds files, in that order, because AddFiles already checks the options. Runs go
// through RunGuarded, and results are read back from the list rows, files on disk, catalogs loaded
// with ArchiveReader and the frame's idle text. Hooks set on host.onEvent act at a chosen job
// event by cancelling, raising a signal or driving the dialog.
Q_DECLARE_METATYPE(quillpak::RunSummary)

namespace {

// Converts through the path's narrow string, so the result matches the names the window shows and
// reports for the same path.
QString Q(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// Options as a fresh settings file gives them, with output in `folder`.
void DefaultOptions(const fs::path& folder) {
    // Starts from the same values a fresh settings file holds. Both folders get the trailing slash
    // that loaded settings always carry, and the out subfolder is made up front.
    ResetOptions(theOptions);
    theOptions.compressedFolder = folder.string() + "/";
    theOptions.decompressedFolder = (folder / "out").string() + "/";
    fs::create_directories(folder / "out");
}

// A real 16-bit stereo WAV of `frames` sample frames: two tones and a little noise.
void WriteMusicWave(const fs::path& path, uint32_t frames) {
    // The header is 44 bytes, and every field is written little-endian by put, least significant
    // byte first.
    std::string data;
    auto put = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) data.push_back(static_cast<char>(value >> (8 * i)));
    };
    data += "RIFF";
    // The RIFF size counts everything after this field: the 36 remaining header bytes plus the
    // data. For example, 300000 frames give 36 + 1200000 = 1200036.
    put(36 + frames * 4, 4);
    data += "WAVEfmt ";
    put(16, 4);      // format chunk length
    put(1, 2);       // PCM
    put(2, 2);       // channels
    put(44100, 4);   // sample rate
    put(176400, 4);  // bytes a second
    put(4, 2);       // bytes a frame
    put(16, 2);      // bits a sample
    data += "data";
    put(frames * 4, 4);
    // A multiply-add recurrence gives noise that repeats identically on every run, so the file's
    // bytes, and the archives made from them, are the same each time.
    uint32_t noise = 1;
    for (uint32_t i = 0; i < frames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double t = i / 44100.0;
        const double tone =
            6000 * std::sin(2 * M_PI * 220 * t) + 2500 * std::sin(2 * M_PI * 331 * t);
        // The top six bits give 0..63, and subtracting 32 gives a dither of -32..31.
        const int dither = static_cast<int>(noise >> 26) - 32;
        // Tone peaks at 8500 plus the dither, which stays within int16_t. The cast through int16_t
        // to uint16_t keeps the two's-complement bits for put. The right channel is 0.8 of the
        // tone with the dither's sign flipped.
        put(static_cast<uint16_t>(static_cast<int16_t>(tone + dither)), 2);
        put(static_cast<uint16_t>(static_cast<int16_t>(0.8 * tone - dither)), 2);
    }
    WriteFile(path, data);
}

// Lists the stored member paths, such as ".\\two.wav", by loading the catalog with default
// JobOptions, an observer that reports nothing, and a cancel token that is never set.
QStringList CatalogNames(const fs::path& archive) {
    ArchiveReader reader(archive.string());
    const JobOptions options;
    JobObserver silent;
    CancelToken cancel;
    QStringList names;
    for (const auto& entry : reader.LoadCatalog({options, silent, cancel})) {
        names << QString::fromStdString(entry->path);
    }
    return names;
}

// Three plain files added in the order one, two, three.
void AddThree(ArchiverWindow& window, const fs::path& dir, size_t bytes = 4000) {
    // Each file is added with its own AddFiles call, so the list holds one, two, three in that
    // order. Runs that go newest first then start with three.wav.
    for (const char* name : {"one.wav", "two.wav", "three.wav"}) {
        WriteSine(dir / name, bytes);
        window.commands.AddFiles({Q(dir / name)});
    }
}

}  // namespace

// Qt Test calls the slots in declaration order, and each _data slot supplies the rows for the slot
// of the same name without the suffix.
class ProcessingTest : public QObject {
    Q_OBJECT

private slots:
    void completedRunMakesOneArchivePerFileNewestFirst();
    void singleOutputHoldsThreeOneTwo();
    void outputNames_data();
    void outputNames();
    void cancelInTheSecondJobKeepsTheFirstAndRevertsTheSecond();
    void failedCompressionRevertsItsJobAndStopsTheRun();
    void archiveExistsForAListedArchiveOfTheSameName();
    void nothingToDo();
    void extractionWithACrcFailureMarksOnlyThatMember();
    void keepingAnExistingFileSkipsOnlyThatMember();
    void aTerminationSignalEndsTheRunWithoutLeftovers();
    void missingOutputFoldersAreMade();
    void aRefusedWriteNamesTheFileAndTheReason();
    void declinedArchiveOverwriteEndsTheRunLikeCancel();
    void cancelButtonOnlyAsksAndTheDialogWaitsForTheWorker();
    void processWritesTheBytesQpakWrites();
    void extendedArchivesAgreeWithQpak();
    void aSealedArchiveTakesItsKeyExactlyAsTyped();
    void aFileOf2GiBNeedsTheExtendedFormat();
    void summaryTexts_data();
    void summaryTexts();
};

// Processing starts with the newest row, while the rows stay in the order they were added. The
// three 4000-byte files sum to 12000 bytes, which is 11.7 KB; at ten units or more no decimal is
// shown, so the text reads 12 KB.
void ProcessingTest::completedRunMakesOneArchivePerFileNewestFirst() {
    QTemporaryDir folder;
    fs::path dir = folder.path().toStdString();
    HookedHost host;
    ArchiverWindow window;
    DefaultOptions(dir);
    AddThree(window, dir);
    RunGuarded([&] { window.commands.RunCommand(CmdProcess); });
    QCOMPARE(host.Started(), QStringList({"three.wav", "two.wav", "one.wav"}));
    QCOMPARE(RowTexts(window.view, ColumnStatus),
             QStringList({"Zipped,OK", "Zipped,OK", "Zipped,OK"}));
    QCOMPARE(RowTexts(window.view, ColumnArchivePath),
             QStringList({Q(dir / "one.qpf"), Q(dir / "two.qpf"), Q(dir / "three.qpf")}));
    // Members are stored with a ".\\" prefix before the bare file name.
    QCOMPARE(CatalogNames(dir / "two.qpf"), QStringList({".\\two.wav"}));
    int64_t packed = 0;
    for (FileEntry* entry : Rows(window.view)) {
        QVERIFY(entry->packedSize > 0 && entry->packedSize < entry->fileSize);
        QCOMPARE(entry->flags & EntryQueued, 0);
        packed += entry->packedSize;
    }
    // The after size is built from the rows' own packed sizes, so the expected text follows
    // whatever the compressor produced.
    QCOMPARE(window.frame->IdleText(), "3 files compressed: 12 KB to " + ByteSizeText(packed));
    QVERIFY(host.Boxes().isEmpty());
    // Every row done: nothing to do.
    window.commands.RunCommand(CmdProcess);
    // Every row is now Zipped,OK, so nothing is queued: Process shows this box and starts no job.
    QCOMPARE(host.Boxes(),
             QStringList({"Nothing to do: All the files in the list are already processed"}));
}

void ProcessingTest::singleOutputHoldsThreeOneTwo() {
    QTemporaryDir folder;
    fs::path dir = folder.path().toStdString();
    HookedHost host;
    ArchiverWindow window;
    DefaultOptions(dir);
    theOptions.singleOutputFile = true;
    theOptions.outputFileName = "all.qpf";
    AddThree(window, dir);
    RunGuarded([&] { window.commands.RunCommand(CmdProcess); });
    // With one output file the catalog order is three, one, two, not the order the rows were added
    // in.
    QCOMPARE(CatalogNames(dir / "all.qpf"),
             QStringList({".\\three.wav", ".\\one.wav", ".\\two.wav"}));
    QCOMPARE(RowTexts(window.view, ColumnStatus),
             QStringList({"Zipped,OK", "Zipped,OK", "Zipped,OK"}));
    // A second run with the first run's entries still listed would overwrite their archive.
    WriteSine(dir / "four.wav", 300);
    window.commands.AddFiles({Q(dir / "four.wav")});
    RunGuarded([&] { window.commands.RunCommand(CmdProcess); });
    QCOMPARE(host.Boxes().size(), 1);
    // The earlier rows still point at all.qpf, which a new run would recreate, so the run is
    // refused before anything is written.
    QVERIFY(host.Boxes().front().startsWith("Archive exists: The archive " + Q(dir / "all.qpf") +
                                            " to be created, already exists"));
    // The new row's archive stays null, which shows the refusal left no link to all.qpf behind.
    QCOMPARE(Rows(window.view).back()->archive, nullptr);
}

void ProcessingTest::outputNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("single");
    QTest::addColumn<int>("split");
    QTest::addColumn<QString>("outputFileName");
    QTest::addColumn<QString>("expected");
    // A name without an extension simply gets .qpf appended.
    QTest::newRow("README") << "README" << false << 0 << ""
                            << "/srv/a.b/README.qpf";
    // Only the last extension of the name is replaced. The dot in the folder name /srv/a.b is left
    // alone.
    QTest::newRow("a.b.wav") << "a.b.wav" << false << 0 << ""
                             << "/srv/a.b/a.b.qpf";
    // With single output, a bare output name is placed in the compressed folder.
    QTest::newRow("single name") << "x.wav" << true << 0 << "set.qpf"
                                 << "/srv/a.b/set.qpf";
    // With split mode 1, an output name that is already a path is used as it stands.
    QTest::newRow("single path") << "x.wav" << true << 1 << "/d/out/set.qpf"
                                 << "/d/out/set.qpf";
    // With split mode 2, only the file name is kept and it is placed on outputDrive, whatever
    // folder outputFileName names.
    QTest::newRow("volumes") << "x.wav" << true << 2 << "/d/out/set.qpf"
                             << "/media/usb/set.qpf";
}

void ProcessingTest::outputNames() {
    QFETCH(QString, name);
    QFETCH(bool, single);
    QFETCH(int, split);
    QFETCH(QString, outputFileName);
    QFETCH(QString, expected);
    // Options are reset here because this test builds no window or host. Only the settings that
    // decide the path are filled in.
    ResetOptions(theOptions);
    theOptions.compressedFolder = "/srv/a.b/";
    theOptions.singleOutputFile = single;
    theOptions.splitMode = static_cast<SplitMode>(split);
    theOptions.outputDrive = "/media/usb";
    theOptions.outputFileName = outputFileName.toStdString();
    // A default FileEntry with just displayName set is enough for OutputArchivePath to derive the
    // name.
    FileEntry first;
    first.displayName = name.toStdString();
    QCOMPARE(QString::fromStdString(OutputArchivePath(first)), expected);
}

void ProcessingTest::cancelInTheSecondJobKeepsTheFirstAndRevertsTheSecond() {
    QTemporaryDir folder;
    fs::path dir = folder.path().toStdString();
    HookedHost host;
    ArchiverWindow window;
    DefaultOptions(dir);
    AddThree(window, dir);
    // The user presses Cancel as the second job starts its file.
    host.onEvent = [&](const JobEvent& event) {
        // The hook fires at the Started event for two.wav, so three.wav, which is newest, is
        // already done and one.wav has not begun.
        if (event.kind == JobEvent::Kind::Started && event.name == "two.wav") {
            PressCancelFromWorker(host, *window.frame);
        }
    };
    RunGuarded([&] { window.commands.RunCommand(CmdProcess); });
    // The cancelled job is reverted to UnZip, the unstarted one stays UnZip, and only three.wav
    // keeps its result.
    QCOMPARE(RowTexts(window.view, ColumnStatus), QStringList({"UnZip", "UnZip", "Zipped,OK"}));
    // A reverted row shows a single space in the packed column and an empty archive path.
    QCOMPARE(RowTexts(window.view, ColumnPacked)[1], QStringLiteral(" "));
    QCOMPARE(RowTexts(window.view, ColumnArchivePath)[1], QString());
    QVERIFY(fs::exists(dir / "three.qpf"));
    QVERIFY(!fs::exists(dir / "one.qpf"));
    // A job cancelled at its start leaves no partial archive.
    QVERIFY(!fs::exists(dir / "two.qpf"));
    QCOMPARE(host.Started(), QStringList({"three.wav", "two.wav"}));
    // Row 2 is three.wav. Its 4000 bytes are 3.9 KB because a decimal is shown below ten units,
    // and ", cancelled" is added to the text.
    QCOMPARE(window.frame->IdleText(), "1 file compressed: 3.9 KB to " +
                                           ByteSizeText(Rows(window.view)[2]->packedSize) +
                                           ", cancelled");
    // No mark is left: an Extract now takes only what is selected.
    for (FileEntry* entry : Rows(window.view)) QCOMPARE(entry->flags & EntryQueued, 0);
    // The hook is cleared so the second run is not cancelled again. That run then finishes the two
    // rows left queued-free by the cancel.
    host.onEvent = nullptr;
    RunGuarded([&] { window.commands.RunCommand(CmdProcess); });
    QCOMPARE(RowTexts(window.view, ColumnStatus),
             QStringList({"Zipped,OK", "Zipped,OK", "Zipped,OK"}));
}

void ProcessingTest::failedCompressionRevertsItsJobAndStopsTheRun() {
    QTemporaryDir folder;
    fs::path dir = folder.path().toStdString();
    HookedHost host;
    ArchiverWindow window;
    DefaultOptions(dir);
    theOptions.singleOutputFile = true;
    theOptions.outputFileName = "all.qpf";
    AddThree(window, dir);
    // The list still holds one.wav, so the failure happens while reading it during the run, not
    // when it is added.
    fs::remove(dir / "one.wav");  // gone between adding and processing
    RunGuarded([&] { window.commands.RunCommand(CmdProcess); });
    QCOMPARE(host.Boxes().size(), 1);
    QVERIFY(host.Boxes().front().startsWith("Fatal Error!"));
    // All three jobs write into one all.qpf. The failed row alone is marked Error, the others fall
    // back to UnZip, and the shared archive is removed, as checked below.
    QCOMPARE(RowTexts(window.view, ColumnStatus), QStringList({"UnZip,Error", "UnZip", "UnZip"}));
    QCOMPARE(RowTexts(window.view, ColumnArchivePath), QStringList({"", "", ""}));
    QVERIFY(!fs::exists(dir / "all.qpf"));
    // Process queues the failed row again and clears its error at once.
    WriteSine(dir / "one.wav", 4000);
    // Recreating the file is the only change made. The success of all three rows shows Process
    // picks up the Error row again.
    RunGuarded([&] { window.commands.RunCommand(CmdProcess); });
    QCOMPARE(RowTexts(window.view, ColumnStatus),
             QStringList({"Zipped,OK", "Zipped,OK", "Zipped,OK"}));
}

void ProcessingTest::archiveExistsForAListedArchiveOfTheSameName() {
    QTemporaryDir folder;
    fs::path dir = folder.path().toStdString();
    WriteSine(dir / "src" / "X.wav", 3000);
    // qpak runs in src and stores the member as X.wav, so the archive sits where the window would
    // write X.qpf for src/X.wav.
    QCOMPARE(RunQpak(dir / "src", {"a", Q(dir / "X.qpf"), "X.wav"}), QString());
    std::string before = ReadFile(dir / "X.qpf");
    HookedHost host;
    ArchiverWindow window;
    DefaultOptions(dir);
    window.commands.AddFiles({Q(dir / "X.qpf"), Q(dir / "src" / "X.wav")});
    RunGuarded([&] { window.commands.RunCommand(CmdProcess); });
    // The refusal comes before any writing, which is why the archive's bytes are compared with the
    // copy taken before the run.
    QCOMPARE(host.Boxes(),
             QStringList({"Archive exists: The archive " + Q(dir / "X.qpf") +
                          " to be created, already exists and is being used by one or more files "
                          "in the list.\nIf you really want to overwrite the archive, please "
                          "remove those files and try again."}));
    QCOMPARE(ReadFile(dir / "X.qpf"), before);
    for (FileEntry* entry : Rows(window.view)) QCOMPARE(entry->flags & EntryQueued, 0);
    QCOMPARE(Rows(window.view).back()->archive, nullptr);
    // The plain file, newest in the list, comes up first and stops the run at once.
    QCOMPARE(RowTexts(window.view, ColumnStatus), QStringList({"Zipped", "UnZip"}));
    // No job ran at all, so the summary has no counts.
    QCOMPARE(window.frame->IdleText(), QStringLiteral("No files processed"));
}

void ProcessingTest::nothingToDo() {
    QTemporaryDir folder;
    fs::path dir = folder.path().toStdString();
    WriteSine(dir / "a.wav", 300);
    HookedHost host;
    ArchiverWindow window;
    DefaultOptions(dir);
    window.commands.AddFiles({Q(dir / "a.wav")});
    // The only row is a plain file, so nothing among the selection can be extracted. The box
    // appears and no run starts, which is why this call needs no RunGuarded.
    window.view.selectAll();
    window.commands.RunCommand(CmdExtract);
    QCOMPARE(host.Boxes(), QStringList({"Nothing to do: Please select one or more files to "
                                        "extract and try again"}));
}

void ProcessingTest::extractionWithACrcFailureMarksOnlyThatMember() {
    QTemporaryDir folder;
    fs::path dir = folder.path().toStdString();
    // Every member is 30000 bytes.
    for (const char* name : {"one.wav", "two.wav", "three.wav"}) WriteSine(dir / name, 30000);
    QCOMPARE(RunQpak(dir, {"a", "set.qpf", "one.wav", "two.wav", "three.wav"}), QString());
    HookedHost host;
    ArchiverWindow window;
    DefaultOptions(dir);
    window.commands.AddFiles({Q(dir / "set.qpf")});
    // Rows: three, two, one. The job's members run in the reverse of the entry list, which
    // begins with the first catalog member: three, two, one.
    Rows(window.view)[1]->crc ^= 1;
    window.view.selectAll();
    RunGuarded([&] { window.commands.RunCommand(CmdExtract); });
    QCOMPARE(host.Boxes(), QStringList{"Fatal Error!: Error while writing the file two.wav.\nCRC "
                                       "error"});
    // The box's text names the file and the reason, and its detail names the member.
    QCOMPARE(host.scripted.boxes[0].detail,
             std::string("Member: two.wav\nThe member's data in the archive is damaged."));
    QCOMPARE(RowTexts(window.view, ColumnStatus),
             QStringList({"UnZip,OK", "Zipped,Error", "Zipped"}));
    // Only three.wav, which ran first, comes out. The failure stops the run before one.wav starts,
    // and the failed file is not left behind.
    QCOMPARE(ReadFile(dir / "out" / "three.wav"), ReadFile(dir / "three.wav"));
    QVERIFY(!fs::exists(dir / "out" / "two.wav"));
    QVERIFY(!fs::exists(dir / "out" / "one.wav"));
    QCOMPARE(host.Started(), QStringList({"three.wav", "two.wav"}));
    // The row keeps its stored member path.
    QCOMPARE(Rows(window.view)[1]->path, std::string(".\\two.wav"));
    QCOMPARE(window.frame->IdleText(), QStringLiteral("1 file extracted, 1 failed"));
}

// A termination signal during a run ends the run's dialog, as ending every event loop does; its
// job is cancelled and joined on the way, and nothing it had begun to write is left.
void ProcessingTest::aTerminationSignalEndsTheRunWithoutLeftovers() {
    QTemporaryDir folder;
    fs::path dir = folder.path().toStdString();
    HookedHost host;
    ArchiverWindow window;
    DefaultOptions(dir);
    // A 40 MiB source gives the run enough progress events to reach 5% well before it ends.
    WriteSine(dir / "long.wav", 40 << 20);
    window.commands.AddFiles({Q(dir / "long.wav")});
    std::vector<int> seen;
    // Ends the run's loop only: ending every loop would end the test's own too.
    TerminationSignals watch([&](int signal) {
        seen.push_back(signal);
        auto* dialog = window.frame->findChild<QDialog*>(QString::number(IdProcessingDialog));
        if (dialog) dialog->done(QDialog::Rejected);
    });
    // Progress events keep arriving after the first one at 5% or more. The atomic exchange lets
    // exactly one of them raise SIGTERM, whichever thread delivers it.
    std::atomic<bool> raised{false};
    host.onEvent = [&](const JobEvent& event) {
        if (event.kind == JobEvent::Kind::Progress && event.percent >= 5 &&
            !raised.exchange(true)) {
            ::raise(SIGTERM);
        }
    };
    RunGuarded([&] { window.commands.RunCommand(CmdProcess); });
    QVERIFY(raised);
    QCOMPARE(seen, std::vector<int>({SIGTERM}));
    // Hidden files are listed too, so a partial or temporary file left by the cancelled job would
    // show up in the list.
    QStringList left = QDir(Q(dir)).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(left, QStringList({"long.wav"}));
    QCOMPARE(RowTexts(window.view, ColumnStatus), QStringList({"UnZip"}));
}

// The folders for compressed and decompressed files of the options are made, every missing
// level, when a run needs them.
void ProcessingTest::missingOutputFoldersAreMade() {
    QTemporaryDir folder;
    fs::path dir = folder.path().toStdString();
    HookedHost host;
    ArchiverWindow window;
    DefaultOptions(dir);
    // Neither nested folder exists yet, and both are two levels deep below dir.
    theOptions.compressedFolder = (dir / "packed/deep").string() + "/";
    theOptions.decompressedFolder = (dir / "unpacked/deep").string() + "/";
    AddThree(window, dir);
    RunGuarded([&] { window.commands.RunCommand(CmdProcess); });
    QCOMPARE(host.Boxes(), QStringList());
    QCOMPARE(CatalogNames(dir / "packed/deep/two.qpf"), QStringList({".\\two.wav"}));

    window.view.selectAll();
    // All rows are removed first so the archive's members get a fresh list. The second half then
    // checks the decompressed folder on its own.
    window.commands.RunCommand(CmdRemove);
    window.commands.AddFiles({Q(dir / "packed/deep/two.qpf")});
    window.view.selectAll();
    RunGuarded([&] { window.commands.RunCommand(CmdExtract); });
    QCOMPARE(host.Boxes(), QStringList());
    QCOMPARE(ReadFile(dir / "unpacked/deep/two.wav"), ReadFile(dir / "two.wav"));
}

// A destination the user may not write to: the report keeps its text and names, under it, the
// member, the file and the system's reason; the row says Error.
void ProcessingTest::aRefusedWriteNamesTheFileAndTheReason() {
    QTemporaryDir folder;
    fs::path dir = folder.path().toStdString();
    // The source and archive are made before out loses its write bits.
    OpenToOthers(dir);
    WriteSine(dir / "one.wav", 3000);
    QCOMPARE(RunQpak(dir, {"a", "set.qpf", "one.wav"}), QString());
    HookedHost host;
    ArchiverWindow window;
    DefaultOptions(dir);
    // out keeps read and search bits for the owner and others but no write bit, so the extraction
    // cannot create one.wav inside it.
    fs::permissions(dir / "out", fs::perms::owner_read | fs::perms::owner_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    window.commands.AddFiles({Q(dir / "set.qpf")});
    window.view.selectAll();
    {
        AsNobody nobody;
        RunGuarded([&] { window.commands.RunCommand(CmdExtract); });
    }
    QCOMPARE(host.Boxes(),
             QStringList{"Fatal Error!: Error while writing the file one.wav.\nCould not create "
                         "file"});
    // The detail adds the member line and then the full destination path with the system's reason.
    QCOMPARE(host.scripted.boxes[0].detail,
             "Member: one.wav\n" + (dir / "out/one.wav").string() + ": Permission denied");
    QCOMPARE(RowTexts(window.view, ColumnStatus), QStringList{"Zipped,Error"});
}

// No to "Overwrite?" keeps that one file and says so on its row; the other members come out.
void ProcessingTest::keepingAnExistingFileSkipsOnlyThatMember() {
    QTemporaryDir folder;
    fs::path dir = folder.path().toStdString();
    for (const char* name : {"one.wav", "two.wav", "three.wav"}) WriteSine(dir / name, 30000);
    QCOMPARE(RunQpak(dir, {"a", "set.qpf", "one.wav", "two.wav", "three.wav"}), QString());
    HookedHost host;
    ArchiverWindow window;
    DefaultOptions(dir);
    // A file of the user's own already sits at the destination of two.wav.
    WriteFile(dir / "out" / "two.wav", "my own two");
    window.commands.AddFiles({Q(dir / "set.qpf")});
    window.view.selectAll();
    // The scripted answer is used by the one Overwrite? box this run raises.
    host.scripted.AnswerNext(Answer::No);
    RunGuarded([&] { window.commands.RunCommand(CmdExtract); });
    QCOMPARE(host.Boxes(), QStringList({"Overwrite?: The file two.wav already exists.\nDo you "
                                        "want to overwrite it?"}));
    QCOMPARE(RowTexts(window.view, ColumnStatus),
             QStringList({"UnZip,OK", "Zipped,Skipped", "UnZip,OK"}));
    QCOMPARE(ReadFile(dir / "out" / "two.wav"), std::string("my own two"));
    QCOMPARE(ReadFile(dir / "out" / "one.wav"), ReadFile(dir / "one.wav"));
    QCOMPARE(ReadFile(dir / "out" / "three.wav"), ReadFile(dir / "three.wav"));
    QCOMPARE(window.frame->IdleText(), QStringLiteral("2 files extracted, 1 skipped"));
    // Asked again, the member is queued again and may replace the file this time.
    host.scripted.AnswerNext(Answer::Yes);
    // Only row 1, two.wav, is selected, so only that member is queued again and the single Yes
    // applies to it.
    SelectRows(window.view, {1});
    RunGuarded([&] { window.commands.RunCommand(CmdExtract); });
    QCOMPARE(RowTexts(window.view, ColumnStatus),
             QStringList({"UnZip,OK", "UnZip,OK", "UnZip,OK"}));
    QCOMPARE(ReadFile(dir / "out" / "two.wav"), ReadFile(dir / "two.wav"));
}

void ProcessingTest::declinedArchiveOverwriteEndsTheRunLikeCancel() {
    QTemporaryDir folder;
    fs::path dir = folder.path().toStdString();
    HookedHost host;
    ArchiverWindow window;
    DefaultOptions(dir);
    // With overwrite off, an existing archive raises a question instead of being replaced.
    theOptions.overwriteFiles = false;
    AddThree(window, dir);
    WriteFile(dir / "two.qpf", "keep me");
    host.scripted.AnswerNext(Answer::No);
    RunGuarded([&] { window.commands.RunCommand(CmdProcess); });
    QCOMPARE(host.Boxes().size(), 1);
    QVERIFY(host.Boxes().front().startsWith("Overwrite?"));
    QCOMPARE(ReadFile(dir / "two.qpf"), std::string("keep me"));
    // three.wav is done before two.qpf is asked about. The No ends the run like a cancel, so
    // one.wav never starts and two.wav is reverted to UnZip.
    QCOMPARE(RowTexts(window.view, ColumnStatus), QStringList({"UnZip", "UnZip", "Zipped,OK"}));
}

// Cancel, Esc and the close box only ask; the dialog stays until the worker ends. Minimising
// it meanwhile minimises the program.
void ProcessingTest::cancelButtonOnlyAsksAndTheDialogWaitsForTheWorker() {
    QTemporaryDir folder;
    fs::path dir = folder.path().toStdString();
    HookedHost host;
    ArchiverWindow window;
    DefaultOptions(dir);
    WriteSine(dir / "long.wav", 40 << 20);
    window.commands.AddFiles({Q(dir / "long.wav")});
    bool clicked = false;
    bool openAfterClick = false;
    bool programMinimised = false;
    // The frame is shown so that the window states checked below take effect.
    window.frame->show();
    host.onEvent = [&](const JobEvent& event) {
        // The callback acts once, at the first Progress event of 5% or more. The clicked flag
        // stops it from acting on later events.
        if (event.kind != JobEvent::Kind::Progress || event.percent < 5 || clicked) return;
        clicked = true;
        // All widget work is sent to the GUI thread and happens inside the dialog's own event
        // loop.
        host.RunOnGuiThread([&] {
            auto* dialog = window.frame->findChild<QDialog*>(QString::number(IdProcessingDialog));
            // Minimising the progress window minimises the whole program.
            dialog->setWindowState(Qt::WindowMinimized);
            programMinimised = window.frame->isMinimized() && !dialog->isMinimized();
            QTest::mouseClick(ControlById<QPushButton>(*dialog, IdCancel), Qt::LeftButton);
            // Visibility is checked after each way of closing, and openAfterClick only stays true
            // if the dialog survived all three.
            openAfterClick = dialog->isVisible();
            QTest::keyClick(dialog, Qt::Key_Escape);
            dialog->close();
            openAfterClick = openAfterClick && dialog->isVisible();
        });
    };
    RunGuarded([&] { window.commands.RunCommand(CmdProcess); });
    QVERIFY(clicked && openAfterClick);
    QVERIFY(programMinimised);
    // The one job was cancelled, so its row is reverted and no long.qpf is left.
    QCOMPARE(RowTexts(window.view, ColumnStatus), QStringList({"UnZip"}));
    QVERIFY(!fs::exists(dir / "long.qpf"));
    QVERIFY(host.Boxes().isEmpty());
}

void ProcessingTest::processWritesTheBytesQpakWrites() {
    QTemporaryDir folder;
    fs::path dir = folder.path().toStdString();
    // The 3 MiB sine uses a frequency of 523.25 instead of the default.
    WriteSine(dir / "song.wav", 3 << 20, 523.25);
    QCOMPARE(RunQpak(dir, {"a", "qpak.qpf", "song.wav"}), QString());
    HookedHost host;
    ArchiverWindow window;
    // The window's output goes to a separate folder so its song.qpf cannot collide with qpak's
    // archive.
    DefaultOptions(dir / "window");
    fs::create_directories(dir / "window");
    window.commands.AddFiles({Q(dir / "song.wav")});
    RunGuarded([&] { window.commands.RunCommand(CmdProcess); });
    QVERIFY(host.Boxes().isEmpty());
    QCOMPARE(ReadFile(dir / "window" / "song.qpf"), ReadFile(dir / "qpak.qpf"));
}

// The extended format: the window writes qpak's bytes, and the window and qpak restore them.
void ProcessingTest::extendedArchivesAgreeWithQpak() {
    QTemporaryDir folder;
    fs::path dir = folder.path().toStdString();
    // 300000 frames at 44100 a second is about 6.8 seconds of audio, with 1200000 data bytes.
    WriteMusicWave(dir / "song.wav", 300000);
    QCOMPARE(RunQpak(dir, {"a", "-x", "qpak.qpf", "song.wav"}), QString());
    HookedHost host;
    {
        ArchiverWindow window;
        DefaultOptions(dir / "window");
        theOptions.extendedFormat = true;
        window.commands.AddFiles({Q(dir / "song.wav")});
        RunGuarded([&] { window.commands.RunCommand(CmdProcess); });
        QCOMPARE(host.Boxes(), QStringList());
    }
    const std::string archive = ReadFile(dir / "window" / "song.qpf");
    QCOMPARE(archive, ReadFile(dir / "qpak.qpf"));
    // The byte at offset 8 of the archive must equal kCompactCatalogVersion.
    QCOMPARE(int(archive.at(8)), kCompactCatalogVersion);

    // A new list, as the archive's members cannot sit beside the row that made it.
    ArchiverWindow window;
    DefaultOptions(dir / "window");
    window.commands.AddFiles({Q(dir / "qpak.qpf")});
    window.view.selectAll();
    RunGuarded([&] { window.commands.RunCommand(CmdExtract); });
    QCOMPARE(host.Boxes(), QStringList());
    QCOMPARE(ReadFile(dir / "window" / "out" / "song.wav"), ReadFile(dir / "song.wav"));
    // qpak's own extraction, into qpak-out, must restore the same bytes as the window did.
    QCOMPARE(RunQpak(dir, {"x", "-o", "qpak-out", "qpak.qpf"}), QString());
    QCOMPARE(ReadFile(dir / "qpak-out" / "song.wav"), ReadFile(dir / "song.wav"));
}

// The options' key seals the archive as typed, and the key question's answer opens it only as
// typed: qpak and the window agree, and a key that differs in case alone is wrong, not damage.
void ProcessingTest::aSealedArchiveTakesItsKeyExactlyAsTyped() {
    // The leading and trailing spaces and the mixed case are part of the key, and must survive
    // unchanged from the options to the archive.
    const std::string key = "  Mixed Case key ";
    QTemporaryDir folder;
    fs::path dir = folder.path().toStdString();
    WriteSine(dir / "song.wav", 5000);
    HookedHost host;
    {
        ArchiverWindow window;
        DefaultOptions(dir);
        theOptions.extendedFormat = true;
        theOptions.useEncryption = true;
        theOptions.encryptionKey = key;
        window.commands.AddFiles({Q(dir / "song.wav")});
        RunGuarded([&] { window.commands.RunCommand(CmdProcess); });
        QCOMPARE(host.Boxes(), QStringList());
    }
    // The byte at offset 9 of the archive must be 1.
    QCOMPARE(int(ReadFile(dir / "song.qpf").at(9)), 1);  // the sealing byte
    QCOMPARE(RunQpak(dir, {"t", "-q", "-k", QString::fromStdString(key), "song.qpf"}), QString());
    // Upper case with the spaces dropped must be reported as a wrong key, not as damage.
    QVERIFY(RunQpak(dir, {"t", "-q", "-k", "MIXEDCASEKEY", "song.qpf"}).contains("key is wrong"));

    ArchiverWindow window;
    DefaultOptions(dir);
    // The answer differs from the sealing key in case alone.
    host.scripted.KeyNext("  mixed case key ");
    window.commands.AddFiles({Q(dir / "song.qpf")});
    // Adding the archive raises two boxes, and the first of them reports the wrong key.
    QCOMPARE(host.scripted.boxes.size(), size_t(2));
    QCOMPARE(host.scripted.boxes[0].text,
             std::string("Error while reading the archive song.qpf.\nThe key is wrong"));
    QCOMPARE(host.scripted.boxes[0].detail, std::string("The archive is sealed with another key."));
    // The exact key, given on the second attempt, opens the archive and lists its member.
    host.scripted.KeyNext(key);
    window.commands.AddFiles({Q(dir / "song.qpf")});
    QCOMPARE(RowTexts(window.view, ColumnName), QStringList({"song.wav"}));
}

// A sparse file of 3 GiB: listed only while the extended format is chosen, and refused by the
// plain format's writer, with its reason, when the option is turned off before the run.
void ProcessingTest::aFileOf2GiBNeedsTheExtendedFormat() {
    QTemporaryDir folder;
    fs::path dir = folder.path().toStdString();
    WriteFile(dir / "big.raw", "");
    // Resizing an empty file to 3 GiB gives a sparse file of that size without writing its data.
    fs::resize_file(dir / "big.raw", int64_t{3} << 30);
    HookedHost host;
    ArchiverWindow window;
    DefaultOptions(dir);
    window.commands.AddFiles({Q(dir / "big.raw")});
    QCOMPARE(host.Boxes(), QStringList({"File error: The file " + Q(dir / "big.raw") +
                                        " is 2 GiB or larger.\nOnly the extended format (Edit, "
                                        "Options) can archive it."}));
    // The refused file adds no row.
    QCOMPARE(window.view.Model().rowCount(), 0);
    theOptions.extendedFormat = true;
    window.commands.AddFiles({Q(dir / "big.raw")});
    QCOMPARE(RowTexts(window.view, ColumnName), QStringList({"big.raw"}));

    // Turning the option off after the file is listed makes the plain format's writer meet the
    // file during the run.
    theOptions.extendedFormat = false;
    RunGuarded([&] { window.commands.RunCommand(CmdProcess); });
    // Box 0 is the earlier refusal made while adding, so the run's report is box 1.
    QCOMPARE(host.Boxes().size(), 2);
    QCOMPARE(host.Boxes()[1], QStringLiteral("Fatal Error!: Error while reading the file "
                                             "big.raw.\nThe file is 2 GiB or larger.\nOnly the "
                                             "extended format can archive it."));
    QCOMPARE(RowTexts(window.view, ColumnStatus), QStringList({"UnZip,Error"}));
    QVERIFY(!fs::exists(dir / "big.qpf"));
}

void ProcessingTest::summaryTexts_data() {
    // Using RunSummary as a column type needs the metatype declared at the top of the file.
    QTest::addColumn<RunSummary>("summary");
    QTest::addColumn<QString>("text");
    auto compressed = [](int count, int64_t before, int64_t after) {
        RunSummary summary;
        summary.compressed = count;
        summary.bytesBefore = before;
        summary.bytesAfter = after;
        return summary;
    };
    // Sizes under 1024 bytes stay in bytes, here 1000 and 1023.
    QTest::newRow("one small file")
        << compressed(1, 1000, 1023) << "1 file compressed: 1000 bytes to 1023 bytes";
    // 125829120 bytes is exactly 120 MB, and at ten units or more no decimal is shown. 9961472
    // bytes is 9.5 MB, and below ten one decimal is shown.
    QTest::newRow("a decimal below ten units, none above")
        << compressed(3, 125829120, 9961472) << "3 files compressed: 120 MB to 9.5 MB";
    // 3 << 30 and 1 << 30 bytes give 3.0 and 1.0 GB: below ten units, the decimal is shown even
    // when it is zero.
    QTest::newRow("gigabytes") << compressed(2, int64_t{3} << 30, int64_t{1} << 30)
                               << "2 files compressed: 3.0 GB to 1.0 GB";
    RunSummary mixed = compressed(2, 2048, 1024);
    mixed.extracted = 1;
    mixed.failed = 1;
    // Compression comes first, then extraction with its failures, separated by commas.
    QTest::newRow("both kinds and a failure")
        << mixed << "2 files compressed: 2.0 KB to 1.0 KB, 1 file extracted, 1 failed";
    RunSummary extracted;
    extracted.extracted = 15;
    extracted.skipped = 2;
    QTest::newRow("extracted and skipped") << extracted << "15 files extracted, 2 skipped";
    RunSummary stopped;
    stopped.cancelled = true;
    // With no counts at all, the text is the no-files text with ", cancelled" added.
    QTest::newRow("cancelled before anything was done")
        << stopped << "No files processed, cancelled";
}

void ProcessingTest::summaryTexts() {
    QFETCH(RunSummary, summary);
    QFETCH(QString, text);
    QCOMPARE(RunSummaryText(summary), text);
}

QTEST_MAIN(ProcessingTest)
#include "ProcessingTest.moc"
