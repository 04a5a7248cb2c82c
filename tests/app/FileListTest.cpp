// The file list: row texts, adding files, folders, drops and archives with their messages,
// FIFOs and links met while adding, sorting, selecting, availability, removing (archive objects
// freed once) and launching.
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "AppFixture.h"
#include "app/AppIds.h"
#include "app/AppState.h"
#include "app/BackgroundWork.h"
#include "app/EntryTexts.h"
#include "app/FileEntry.h"
#include "app/FileListModel.h"
#include "app/FileListView.h"
#include "app/ListCommands.h"
#include "app/MainWindow.h"
#include "archive/ArchiveReader.h"

using namespace quillpak;

namespace {

// Turns a path into the QString form that the list's commands and expected texts use.
QString Q(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// An archive of three members made by qpak: one.wav, two.wav, three.wav in that catalog order.
fs::path MakeArchive(const fs::path& dir, const std::string& name = "set.qpf") {
    // Each member is a 3000-byte sine file. A qpak failure is only logged, so the test fails later
    // at its own checks.
    for (const char* member : {"one.wav", "two.wav", "three.wav"}) WriteSine(dir / member, 3000);
    QString error = RunQpak(dir, {"a", Q(dir / name), "one.wav", "two.wav", "three.wav"});
    if (!error.isEmpty()) qWarning() << error;
    return dir / name;
}

// Checks the model's reverse lookup after a change of order: RowOf on the entry at every row must
// give that row back.
void CheckIndex(FileListView& view) {
    for (int row = 0; row < view.Model().rowCount(); ++row) {
        QCOMPARE(view.Model().RowOf(view.Model().EntryAt(row)), row);
    }
}

}  // namespace

class FileListTest : public QObject {
    Q_OBJECT

private slots:
    void rowTexts_data();
    void rowTexts();
    void iconFollowsTheStatusBits();
    void archiveMembersShowInReverseCatalogOrder();
    void duplicatesAndOpenArchivesAreRefused();
    void emptyArchiveAndCancelledKey();
    void warningsAddTheReason();
    void multiSelectionStopsAtItsDuplicate();
    void folderKeepsSubfolderNamesAndSkipsHiddenAndDotless();
    void droppedFilesAndFolder();
    void fifosAndFolderLinksNeitherHangNorStopTheFolder();
    void sortingTogglesAndComparesRatiosAsNumbers();
    void namesSortAsFileManagersSortThem();
    void rowsShowTheirEntryAsLastRefreshed();
    void selectCommandsOnlyAddToTheSelection();
    void availabilityWithEmptyListAndTwoSelected();
    void removingAnArchivesEntriesFreesItOnce();
    void contextMenuHasFourteenPositions();
    void launchRunsXdgOpenAndReportsFailure();
    void keysDoWhatTheMouseDoes();
    void aCatalogLoadLeavesTheWindowServedAndTheListWaiting();
    void columnsFitTheirTextsAndTheLastStretches();
    void longWorkShowsItsWindowLateAndCanBeCancelled();
};

void FileListTest::rowTexts_data() {
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<int>("packedSize");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QStringList>("texts");  // Size, Ratio, Packed, Status
    // As the rows expect, a size up to 1024 shows in bytes and a larger one in whole Kb rounded
    // down: 1025 and 2047 are both 1Kb, and 5000 is 4Kb. A size or packed size of 0 shows a single
    // blank.
    QTest::newRow("empty") << 0 << 0 << 0 << QStringList({" ", " ", " ", "UnZip"});
    QTest::newRow("1024") << 1024 << 0 << 0 << QStringList({"1024", " ", " ", "UnZip"});
    QTest::newRow("1025") << 1025 << 512 << 3 << QStringList({"1Kb", "51%", "512", "Zipped,OK"});
    QTest::newRow("2047") << 2047 << 0 << 6 << QStringList({"1Kb", " ", " ", "UnZip,Error"});
    // The ratio is the share saved, as the rows expect it: 1 of 3 shows 67%, 512 of 1025 saves
    // 50.05% and shows 51%, and 113 of 100 shows -13%. A packed size of -1 shows 0% and repeats
    // the size as the packed size.
    QTest::newRow("67%") << 3 << 1 << 1 << QStringList({"3", "67%", "1", "Zipped"});
    QTest::newRow("stored") << 5000 << -1 << 1 << QStringList({"4Kb", "0%", "4Kb", "Zipped"});
    QTest::newRow("grew") << 100 << 113 << 1 << QStringList({"100", "-13%", "113", "Zipped"});
    // The largest int value: 2147483647 / 1024 rounded down shows as 2097151Kb, and saving only 15
    // bytes still shows 1%.
    QTest::newRow("2 GiB - 1") << 0x7FFFFFFF << 0x7FFFFFF0 << 1
                               << QStringList({"2097151Kb", "1%", "2097151Kb", "Zipped"});
}

void FileListTest::rowTexts() {
    QFETCH(int, fileSize);
    QFETCH(int, packedSize);
    QFETCH(int, flags);
    QFETCH(QStringList, texts);
    // A bare entry with no file or archive behind it, so only the column formatting is tested.
    FileEntry entry;
    entry.fileSize = fileSize;
    entry.packedSize = packedSize;
    entry.flags = flags;
    QStringList shown;
    for (int column : {ColumnSize, ColumnRatio, ColumnPacked, ColumnStatus}) {
        shown << QString::fromStdString(ColumnText(entry, column));
    }
    QCOMPARE(shown, texts);
}

void FileListTest::iconFollowsTheStatusBits() {
    const std::pair<int, StatusIcon> table[] = {
        {EntryCompressed | EntryError | EntryDone, IconPackedError},
        {EntryCompressed | EntryDone, IconPackedDone},
        {EntryCompressed, IconPacked},
        {EntryError | EntryDone, IconPlainError},
        {EntryDone, IconPlainDone},
        {0, IconPlain},
    };
    // EntryQueued is added to every row to show that it changes none of these icons; the table
    // runs from the most bits set to none.
    for (auto [flags, icon] : table) {
        FileEntry entry;
        entry.flags = flags | EntryQueued;
        QCOMPARE(IconOf(entry), icon);
    }
}

void FileListTest::archiveMembersShowInReverseCatalogOrder() {
    QTemporaryDir folder;
    fs::path archive = MakeArchive(folder.path().toStdString());
    HookedHost host;
    ArchiverWindow window;
    // Adding the archive lists its members, not the archive file.
    window.commands.AddFiles({Q(archive)});
    // The rows run three, two, one, the reverse of the catalog order one, two, three.
    QCOMPARE(RowTexts(window.view, ColumnName), QStringList({"three.wav", "two.wav", "one.wav"}));
    QCOMPARE(RowTexts(window.view, ColumnStatus), QStringList({"Zipped", "Zipped", "Zipped"}));
    // Stored names show with "/" between folders; the record keeps the stored form.
    QCOMPARE(RowTexts(window.view, ColumnFilePath).front(), QStringLiteral("./three.wav"));
    QCOMPARE(Rows(window.view).front()->path, std::string(".\\three.wav"));
    QCOMPARE(RowTexts(window.view, ColumnArchivePath).front(), Q(archive));
    // NewestFirst puts one.wav, the first catalog member and the last row, at its front.
    QCOMPARE(window.model.NewestFirst().front()->displayName, std::string("one.wav"));
    // Every member row is read from the one listed archive.
    for (FileEntry* entry : Rows(window.view)) {
        QCOMPARE(IconOf(*entry), IconPacked);
        // After a load, the flags hold EntryCompressed alone, with no queued, done or error bit.
        QCOMPARE(entry->flags, static_cast<int32_t>(EntryCompressed));
        QVERIFY(entry->archive != nullptr);
        // Every member row shares one reader object.
        QCOMPARE(entry->archive, window.model.NewestFirst().front()->archive);
    }
    QVERIFY(host.Boxes().isEmpty());
}

void FileListTest::duplicatesAndOpenArchivesAreRefused() {
    QTemporaryDir folder;
    fs::path dir = folder.path().toStdString();
    fs::path archive = MakeArchive(dir);
    // Song.wav and song.wav differ only in letter case, and both are new files.
    WriteSine(dir / "Song.wav", 100);
    WriteSine(dir / "song.wav", 100);
    HookedHost host;
    ArchiverWindow window;
    window.commands.AddFiles({Q(archive), Q(dir / "Song.wav"), Q(dir / "song.wav")});
    QCOMPARE(window.view.Model().rowCount(), 5);  // letter case makes different files
    // Adding song.wav again gives the duplicate box, and adding the archive again gives the
    // archive-open box; neither adds a row.
    window.commands.AddFiles({Q(dir / "song.wav")});
    window.commands.AddFiles({Q(archive)});
    QCOMPARE(host.Boxes(),
             QStringList({"Duplicate file: The file " + Q(dir / "song.wav") +
                              " is already in the list.\nDuplicates are not allowed. Please make "
                              "another selection and try again.",
                          "Archive open: One or more files belonging to the archive " + Q(archive) +
                              " are already in the list.\nPlease remove those files and try "
                              "again."}));
    QCOMPARE(window.view.Model().rowCount(), 5);
    // The first box is owned by the list view.
    QCOMPARE(host.scripted.boxes.front().owner, static_cast<QWidget*>(&window.view));
}

void FileListTest::emptyArchiveAndCancelledKey() {
    QTemporaryDir folder;
    fs::path dir = folder.path().toStdString();
    // flags 0, "QPKA", no member, version 10, needs 10.
    WriteFile(dir / "empty.qpf", std::string("\0QPKA\0\0\x0a\x0a", 9));
    WriteSine(dir / "a.wav", 3000);
    // locked.qpf is encrypted with secret1. No key is queued yet, so the first key question is
    // cancelled.
    QCOMPARE(RunQpak(dir, {"a", "-k", "secret1", "locked.qpf", "a.wav"}), QString());
    HookedHost host;
    ArchiverWindow window;
    window.commands.AddFiles({Q(dir / "empty.qpf")});
    QCOMPARE(host.Boxes(), QStringList({"File error: Couldn't load the catalog for the archive " +
                                        Q(dir / "empty.qpf") +
                                        "\nPlease confirm that the file exists and can be "
                                        "accessed by this program."}));
    window.commands.AddFiles({Q(dir / "locked.qpf")});  // the key question is cancelled
    QCOMPARE(host.scripted.keyQuestions, std::vector<std::string>({"locked.qpf"}));
    // A cancelled key question adds no box of its own; only the earlier one remains.
    QCOMPARE(host.Boxes().size(), 1);
    QCOMPARE(window.view.Model().rowCount(), 0);
    QCOMPARE(host.keyOwners, std::vector<QWidget*>({&window.view}));
    // A cancelled key silences only its own add: later failures are said again.
    WriteFile(dir / "corrupt.qpf", std::string("\0QPKA\x05\0\x0a\x0a", 9) + "garbage");
    window.commands.AddFiles({Q(dir / "empty.qpf")});
    window.commands.AddFiles({Q(dir / "corrupt.qpf")});
    QStringList captions;
    for (const QString& box : host.Boxes()) captions << box.section(':', 0, 0);
    // In order: the first empty.qpf box, empty.qpf again, then corrupt.qpf's engine report
    // followed by the list's catalog warning.
    QCOMPARE(captions, QStringList({"File error", "File error", "Fatal Error!", "File error"}));
    // With the right key queued, the same archive now lists its one member.
    host.scripted.KeyNext("secret1");
    window.commands.AddFiles({Q(dir / "locked.qpf")});
    QCOMPARE(RowTexts(window.view, ColumnName), QStringList({"a.wav"}));
}

// The list's own warnings keep their text and add under it what the user needs: the system's
// reason, or a key that may be wrong; the engine's report before a catalog warning says the same.
void FileListTest::warningsAddTheReason() {
    QTemporaryDir folder;
    fs::path dir = folder.path().toStdString();
    // The folder is opened to others so that, under AsNobody, locked.wav is refused by its own
    // permissions rather than by its folder's.
    OpenToOthers(dir);
    WriteSine(dir / "a.wav", 3000);
    QCOMPARE(RunQpak(dir, {"a", "-k", "secret1", "locked.qpf", "a.wav"}), QString());
    WriteSine(dir / "locked.wav", 300);
    fs::permissions(dir / "locked.wav", fs::perms::none);
    HookedHost host;
    ArchiverWindow window;
    const auto& boxes = host.scripted.boxes;

    // A wrong key gives two boxes, the engine's report and the catalog warning, both with the same
    // detail.
    host.scripted.KeyNext("not the key");
    window.commands.AddFiles({Q(dir / "locked.qpf")});
    QCOMPARE(boxes.size(), size_t(2));
    QCOMPARE(boxes[0].text, std::string("Error while reading the archive locked.qpf.\nThis is an "
                                        "invalid or corrupted archive"));
    const std::string wrongKey = "The archive is encrypted: the key given may be wrong.";
    QCOMPARE(boxes[0].detail, wrongKey);
    QVERIFY(boxes[1].text.starts_with("Couldn't load the catalog for the archive "));
    QCOMPARE(boxes[1].detail, wrongKey);

    // A missing archive gives two more boxes; the catalog warning, the fourth box, carries the
    // system's reason after the path.
    window.commands.AddFiles({Q(dir / "gone.qpf")});
    QCOMPARE(boxes.size(), size_t(4));
    QCOMPARE(boxes[3].detail, (dir / "gone.qpf").string() + ": No such file or directory");

    {
        // Root can read files regardless of their permissions, so for this scope the test acts as
        // nobody until the closing brace.
        AsNobody nobody;
        window.commands.AddFiles({Q(dir / "locked.wav")});
    }
    QCOMPARE(boxes.size(), size_t(5));
    // The refused file's box gives the path and the system's reason as its detail.
    QVERIFY(boxes[4].text.starts_with("Couldn't open the file "));
    QCOMPARE(boxes[4].detail,
             "Cannot read " + (dir / "locked.wav").string() + ": Permission denied.");
    // None of the three adds left a row.
    QCOMPARE(window.view.Model().rowCount(), 0);
}

void FileListTest::multiSelectionStopsAtItsDuplicate() {
    QTemporaryDir folder;
    fs::path dir = folder.path().toStdString();
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) WriteSine(dir / name, 200);
    HookedHost host;
    ArchiverWindow window;
    // c.wav is listed first, so the four-file add meets it third.
    window.commands.AddFiles({Q(dir / "c.wav")});
    window.commands.AddFiles(
        {Q(dir / "a.wav"), Q(dir / "b.wav"), Q(dir / "c.wav"), Q(dir / "d.wav")});
    // a.wav and b.wav are added before the duplicate stops the add; d.wav comes after it and is
    // never reached. New rows go below the old one.
    QCOMPARE(RowTexts(window.view, ColumnName), QStringList({"c.wav", "a.wav", "b.wav"}));
    QCOMPARE(host.Boxes().size(), 1);
    QVERIFY(host.Boxes().front().startsWith("Duplicate file: "));
    CheckIndex(window.view);
}

void FileListTest::folderKeepsSubfolderNamesAndSkipsHiddenAndDotless() {
    QTemporaryDir folder;
    fs::path music = fs::path(folder.path().toStdString()) / "My Music";
    WriteSine(music / "a.wav", 300);
    WriteSine(music / "sub" / "deeper" / "b.wav", 300);
    WriteSine(music / "Ünïcode söng.wav", 300);
    WriteSine(music / "README", 300);
    WriteSine(music / ".hidden.wav", 300);
    WriteSine(music / ".cache" / "c.wav", 300);
    HookedHost host;
    ArchiverWindow window;
    // Without recursion only the top level is read: README has no dot, .hidden.wav has a hidden
    // name, and sub is not entered.
    theOptions.recurseSubfolders = false;
    window.commands.AddFolder(music.string());
    // The Unicode name passes the same test as a.wav and is kept as written.
    QCOMPARE(RowTexts(window.view, ColumnName), QStringList({"a.wav", "Ünïcode söng.wav"}));
    // Selecting all and removing empties the list before the recursive scan.
    window.view.selectAll();
    window.commands.Remove();
    theOptions.recurseSubfolders = true;
    // A trailing slash is not doubled: nameStart still ends right after "My Music/".
    window.commands.AddFolder(music.string() + "/");
    QStringList relative;
    for (FileEntry* entry : Rows(window.view)) {
        // nameStart marks where the path relative to the added folder begins.
        QCOMPARE(entry->path.substr(0, static_cast<size_t>(entry->nameStart)),
                 music.string() + "/");
        relative << QString::fromStdString(
            entry->path.substr(static_cast<size_t>(entry->nameStart)));
    }
    // The recursive scan enters sub/deeper but still leaves out .cache and the file inside it.
    QCOMPARE(relative, QStringList({"a.wav", "sub/deeper/b.wav", "Ünïcode söng.wav"}));
    // Each scan says once what it left out.
    const QString leftOut =
        "Items left out: 3 items of the folder were left out of the list:\n"
        "left out " +
        Q(music / ".cache") + ": a hidden name\nleft out " + Q(music / ".hidden.wav") +
        ": a hidden name\nleft out " + Q(music / "README") + ": a name without a dot";
    // Each scan gives one box, and the two are identical: the non-recursive scan names .cache too,
    // and neither names sub.
    QCOMPARE(host.Boxes(), QStringList({leftOut, leftOut}));
    host.scripted.boxes.clear();
    // A file already listed ends the scan with the short duplicate text and the folder message;
    // what it left out before it stopped is said after them.
    window.commands.AddFolder(music.string());
    QCOMPARE(host.Boxes(),
             QStringList({"Duplicate file: The file " + Q(music / "a.wav") +
                              " is already in the list.\nDuplicates are not allowed.",
                          "File error: An error ocurred while adding a folder to the list\nPlease "
                          "remove the error condition and try again",
                          leftOut}));
}

void FileListTest::droppedFilesAndFolder() {
    QTemporaryDir folder;
    fs::path dir = folder.path().toStdString();
    WriteSine(dir / "dropped.wav", 300);
    WriteSine(dir / "NODOT", 300);
    fs::create_directories(dir / "a folder");
    HookedHost host;
    ArchiverWindow window;
    // The drop events are sent to the viewport of a window that is shown and exposed.
    window.frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.frame.get()));
    auto drop = [&](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        QPoint at = window.view.viewport()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.view.viewport(), &enter);
        // The drag must be accepted at enter for the drop that follows.
        QVERIFY(enter.isAccepted());
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.view.viewport(), &dropped);
    };
    // Added once the drop is over.
    drop({QUrl::fromLocalFile(Q(dir / "dropped.wav")), QUrl::fromLocalFile(Q(dir / "NODOT"))});
    // QTRY waits for the add that follows the drop. Unlike a file met in a folder scan, the
    // dropped dotless NODOT is listed.
    QTRY_COMPARE(RowTexts(window.view, ColumnName), QStringList({"dropped.wav", "NODOT"}));
    // A dropped folder is treated as a file to open and is refused; the two rows stay.
    drop({QUrl::fromLocalFile(Q(dir / "a folder"))});
    QTRY_COMPARE(host.Boxes(),
                 QStringList({"File error: Couldn't open the file " + Q(dir / "a folder") +
                              ".\nPlease confirm that the file exists and can be "
                              "accessed by this program."}));
    QCOMPARE(window.view.Model().rowCount(), 2);
}

// A FIFO is never opened and a link to a folder is not entered, whatever their names: the folder
// is added past both. A FIFO chosen by hand is refused with the message that names it.
void FileListTest::fifosAndFolderLinksNeitherHangNorStopTheFolder() {
    QTemporaryDir folder;
    fs::path dir = folder.path().toStdString();
    fs::path music = dir / "music";
    WriteSine(music / "a.wav", 300);
    WriteSine(music / "sub" / "b.wav", 300);
    WriteSine(music / "z.wav", 300);
    // One FIFO carries a member's name inside the folder, and the other carries an archive's name
    // beside it.
    QCOMPARE(::mkfifo((music / "pipe.wav").c_str(), 0644), 0);
    QCOMPARE(::mkfifo((dir / "pipe.qpf").c_str(), 0644), 0);
    // The link's relative target resolves to music/sub, so entering it would list b.wav a second
    // time.
    fs::create_directory_symlink("sub", music / "shelf.d");
    HookedHost host;
    ArchiverWindow window;
    theOptions.recurseSubfolders = true;
    window.commands.AddFolder(music.string());
    // b.wav appears once, through sub, and z.wav, which comes after both skipped items, is still
    // added.
    QCOMPARE(RowTexts(window.view, ColumnFilePath),
             QStringList({Q(music / "a.wav"), Q(music / "sub" / "b.wav"), Q(music / "z.wav")}));
    QCOMPARE(host.Boxes(),
             QStringList({"Items left out: 2 items of the folder were left out of the list:\n"
                          "skipped " +
                          Q(music / "pipe.wav") + ": it is a FIFO\nskipped " +
                          Q(music / "shelf.d") + ": a link to a folder"}));
    host.scripted.boxes.clear();

    // A FIFO added by hand gets the same box as a file that cannot be opened.
    window.commands.AddFiles({Q(music / "pipe.wav")});
    QCOMPARE(host.Boxes(),
             QStringList({"File error: Couldn't open the file " + Q(music / "pipe.wav") +
                          ".\nPlease confirm that the file exists and can be accessed by this "
                          "program."}));
    window.commands.AddFiles({Q(dir / "pipe.qpf")});
    // mid(1) skips pipe.wav's box. pipe.qpf takes the archive path and gives the engine's report
    // followed by the catalog warning.
    QCOMPARE(host.Boxes().mid(1),
             QStringList({"Fatal Error!: Error while reading the archive pipe.qpf.\nCould not "
                          "open archive file",
                          "File error: Couldn't load the catalog for the archive " +
                              Q(dir / "pipe.qpf") +
                              "\nPlease confirm that the file exists and can be accessed by "
                              "this program."}));
    // Only the three files from the folder scan are listed.
    QCOMPARE(window.view.Model().rowCount(), 3);
}

// A worker writes sizes into its entries while the list may repaint: a row keeps showing what it
// showed until the entry's change message redraws it.
void FileListTest::rowsShowTheirEntryAsLastRefreshed() {
    QTemporaryDir folder;
    fs::path dir = folder.path().toStdString();
    WriteSine(dir / "song.wav", 2048);
    HookedHost host;
    ArchiverWindow window;
    window.commands.AddFiles({Q(dir / "song.wav")});
    FileEntry* entry = Rows(window.view).front();
    // Written straight into the entry, as a worker does, without telling the model.
    entry->packedSize = 1024;
    // Until Refresh, the row keeps showing the blanks it showed when it was added.
    QCOMPARE(RowTexts(window.view, ColumnRatio), QStringList({" "}));
    QCOMPARE(RowTexts(window.view, ColumnPacked), QStringList({" "}));
    // Refresh makes the row show the new value: 1024 of 2048 is 50%.
    window.model.Refresh(entry);
    QCOMPARE(RowTexts(window.view, ColumnRatio), QStringList({"50%"}));
    QCOMPARE(RowTexts(window.view, ColumnPacked), QStringList({"1024"}));
}

void FileListTest::sortingTogglesAndComparesRatiosAsNumbers() {
    QTemporaryDir folder;
    fs::path dir = folder.path().toStdString();
    HookedHost host;
    ArchiverWindow window;
    const int sizes[] = {300, 100, 200};
    const int packed[] = {21, 55, 0};  // 93%, 45%, none
    const char* names[] = {"f0.wav", "f1.wav", "f2.wav"};
    for (int i = 0; i < 3; ++i) {
        fs::path file = dir / names[i];
        WriteSine(file, static_cast<size_t>(sizes[i]));
        window.commands.AddFiles({Q(file)});
        // Each packed size is set after its add and refreshed, so the ratios show.
        Rows(window.view).back()->packedSize = packed[i];
        window.model.Refresh(Rows(window.view).back());
    }
    // The first click on a column sorts ascending, and a second click on the same column sorts
    // descending.
    window.view.SortByColumn(ColumnSize);
    QCOMPARE(RowTexts(window.view, ColumnSize), QStringList({"100", "200", "300"}));
    window.view.SortByColumn(ColumnSize);
    QCOMPARE(RowTexts(window.view, ColumnSize), QStringList({"300", "200", "100"}));
    QVERIFY(!window.view.SortAscending());
    // A newly chosen column starts ascending, and the blank ratio sorts first.
    window.view.SortByColumn(ColumnRatio);
    QVERIFY(window.view.SortAscending());
    QCOMPARE(RowTexts(window.view, ColumnRatio), QStringList({" ", "45%", "93%"}));
    // Row 2 is f0.wav, size 300, so 279 packed saves 21 bytes.
    Rows(window.view)[2]->packedSize = 279;  // 7%: as text it came after 45%
    window.model.Refresh(Rows(window.view)[2]);
    // Two clicks, to descending and back, sort again in ascending order with the new ratio.
    window.view.SortByColumn(ColumnRatio);
    window.view.SortByColumn(ColumnRatio);
    // 7% comes before 45% because ratios compare as numbers.
    QCOMPARE(RowTexts(window.view, ColumnRatio), QStringList({" ", "7%", "45%"}));
    window.view.SortByColumn(ColumnRatio);
    // Descending order puts the blank last.
    QCOMPARE(RowTexts(window.view, ColumnRatio), QStringList({"45%", "7%", " "}));
    CheckIndex(window.view);
    // A header click sorts too.
    window.frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.frame.get()));
    // Clicks 5 px inside the Name section of the header.
    QTest::mouseClick(window.view.header()->viewport(), Qt::LeftButton, {},
                      QPoint(window.view.header()->sectionViewportPosition(ColumnName) + 5, 5));
    QCOMPARE(window.view.SortColumn(), int(ColumnName));
}

// Without regard to case, and numbers by their value: f2 before f10.
void FileListTest::namesSortAsFileManagersSortThem() {
    QTemporaryDir folder;
    fs::path dir = folder.path().toStdString();
    HookedHost host;
    ArchiverWindow window;
    QStringList files;
    // The names mix letter case (A before b, f1 before F2) and numbers of one and two digits (F2
    // before f10).
    for (const char* name : {"f10.wav", "F2.wav", "b.wav", "f1.wav", "A.wav"}) {
        WriteSine(dir / name, 100);
        files << Q(dir / name);
    }
    window.commands.AddFiles(files);
    window.view.SortByColumn(ColumnName);
    const QStringList ascending{"A.wav", "b.wav", "f1.wav", "F2.wav", "f10.wav"};
    QCOMPARE(RowTexts(window.view, ColumnName), ascending);
    window.view.SortByColumn(ColumnName);
    QStringList descending(ascending.rbegin(), ascending.rend());
    QCOMPARE(RowTexts(window.view, ColumnName), descending);
    // Another column starts ascending again. All the files share one folder, so path order here is
    // name order.
    window.view.SortByColumn(ColumnFilePath);
    QCOMPARE(RowTexts(window.view, ColumnName), ascending);
    CheckIndex(window.view);
}

void FileListTest::selectCommandsOnlyAddToTheSelection() {
    QTemporaryDir folder;
    fs::path dir = folder.path().toStdString();
    fs::path archive = MakeArchive(dir);
    WriteSine(dir / "plain1.wav", 100);
    WriteSine(dir / "plain2.wav", 100);
    HookedHost host;
    ArchiverWindow window;
    window.commands.AddFiles({Q(dir / "plain1.wav"), Q(archive), Q(dir / "plain2.wav")});
    // The rows are plain1.wav, the three members, then plain2.wav; row 0 is selected by hand
    // first.
    SelectRows(window.view, {0});
    // Select Zipped adds the three members to row 0, giving 4, and leaves out plain2.wav in row 4.
    window.frame->Action(CmdSelectZipped)->trigger();
    QCOMPARE(window.view.SelectedCount(), 4);
    QVERIFY(window.view.selectionModel()->isRowSelected(0, {}));
    QVERIFY(!window.view.selectionModel()->isRowSelected(4, {}));
    window.view.clearSelection();
    window.frame->Action(CmdSelectUnzipped)->trigger();
    // Select Unzipped on a cleared selection picks the two plain files.
    QCOMPARE(window.view.SelectedCount(), 2);
    window.frame->Action(CmdSelectAll)->trigger();
    QCOMPARE(window.view.SelectedCount(), 5);
}

void FileListTest::availabilityWithEmptyListAndTwoSelected() {
    QTemporaryDir folder;
    fs::path dir = folder.path().toStdString();
    WriteSine(dir / "a.wav", 100);
    WriteSine(dir / "b.wav", 100);
    HookedHost host;
    ArchiverWindow window;
    window.frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.frame.get()));
    // With the list empty, every command that needs a row is off, and the ones that don't need a
    // row are on.
    for (int id : {CmdRemove, CmdExtract, CmdLaunch, CmdProcess, CmdSelectAll, CmdSelectZipped,
                   CmdSelectUnzipped}) {
        QVERIFY2(!window.frame->Action(id)->isEnabled(), qPrintable(QString::number(id)));
    }
    for (int id : {CmdAddFile, CmdAddFolder, CmdOptions, CmdManual, CmdAbout, CmdExit}) {
        QVERIFY(window.frame->Action(id)->isEnabled());
    }
    window.view.setFocus();
    // Ctrl+P with nothing listed shows no box.
    QTest::keyClick(&window.view, Qt::Key_P, Qt::ControlModifier);  // nothing to process: no box
    QVERIFY(host.Boxes().isEmpty());
    window.commands.AddFiles({Q(dir / "a.wav"), Q(dir / "b.wav")});
    QVERIFY(window.frame->Action(CmdProcess)->isEnabled());
    // Process needs only listed rows, while Remove needs a selection.
    QVERIFY(!window.frame->Action(CmdRemove)->isEnabled());
    QTest::keyClick(&window.view, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(window.view.SelectedCount(), 2);
    QVERIFY(window.frame->Action(CmdRemove)->isEnabled());
    // Launch is off with two rows selected.
    QVERIFY(!window.frame->Action(CmdLaunch)->isEnabled());
    // Launch from the context menu while unavailable does nothing: xdg-open is never run.
    std::unique_ptr<QMenu> menu(window.commands.MakeContextMenu());
    // Item 7 is Launch, as the context menu test lists it.
    menu->actions()[7]->trigger();
    // Gives a launch, had one started, time to report.
    QTest::qWait(100);
    QVERIFY(host.Boxes().isEmpty());
    // Delete removes both selected rows and turns Remove off again.
    QTest::keyClick(&window.view, Qt::Key_Delete);
    QCOMPARE(window.view.Model().rowCount(), 0);
    QVERIFY(!window.frame->Action(CmdRemove)->isEnabled());
}

void FileListTest::removingAnArchivesEntriesFreesItOnce() {
    QTemporaryDir folder;
    fs::path dir = folder.path().toStdString();
    fs::path archive = MakeArchive(dir);
    WriteSine(dir / "plain.wav", 100);
    HookedHost host;
    ArchiverWindow window;
    window.commands.AddFiles({Q(dir / "plain.wav"), Q(archive)});
    // A weak pointer watches the reader without keeping it alive.
    std::weak_ptr<ArchiveReader> watched = Rows(window.view)[1]->archive;
    // The rows are plain.wav, three.wav, two.wav and one.wav; this removes three.wav and one.wav.
    SelectRows(window.view, {1, 3});
    window.commands.Remove();
    // two.wav still holds the reader, so the archive stays listed.
    QVERIFY(!watched.expired());
    QCOMPARE(RowTexts(window.view, ColumnName), QStringList({"plain.wav", "two.wav"}));
    QVERIFY(window.model.IsArchiveListed(archive.string()));
    CheckIndex(window.view);
    SelectRows(window.view, {0, 1});
    window.commands.Remove();
    // Removing the last member row frees the reader and unlists the archive.
    QVERIFY(watched.expired());
    QVERIFY(!window.model.IsArchiveListed(archive.string()));
    QVERIFY(!window.model.IsFileListed((dir / "plain.wav").string()));
    QVERIFY(window.model.NewestFirst().empty());
}

void FileListTest::contextMenuHasFourteenPositions() {
    HookedHost host;
    ArchiverWindow window;
    std::unique_ptr<QMenu> menu(window.commands.MakeContextMenu());
    QStringList items;
    for (QAction* item : menu->actions()) {
        // Each item is shown as its object name and text, or as "-" for a separator.
        items << (item->isSeparator() ? QStringLiteral("-")
                                      : item->objectName() + " " + item->text());
        // Every item is enabled even on an empty list, unlike the window's actions checked in the
        // availability test.
        QVERIFY(item->isEnabled());
    }
    QCOMPARE(items,
             QStringList({"32782 &Add File\tIns", "32783 Add &Folder", "32775 &Remove\tDel", "-",
                          "32774 &Process\tCtrl+P", "32786 &Extract\tCtrl+E", "-", "32791 &Launch",
                          "-", "32776 Select &All\tCtrl+A", "32777 Select &Zipped",
                          "32778 Select &Unzipped", "-", "32781 &Options"}));
}

void FileListTest::launchRunsXdgOpenAndReportsFailure() {
    QTemporaryDir folder;
    fs::path dir = folder.path().toStdString();
    fs::path archive = MakeArchive(dir);
    WriteSine(dir / "good.wav", 100);
    WriteSine(dir / "orphan.xyz", 100);
    // The fake opener writes down what it was asked to open and knows only .wav files.
    WriteFile(dir / "bin" / "xdg-open", "#!/bin/sh\necho \"$1\" >> " + (dir / "opened").string() +
                                            "\ncase \"$1\" in *.wav) exit 0;; *) exit 3;; esac\n");
    // owner_all makes the script runnable.
    fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
    QByteArray path = qgetenv("PATH");
    // PATH is prefixed so this xdg-open is found before any other; the old value is put back at
    // the end.
    qputenv("PATH", QByteArray::fromStdString((dir / "bin").string() + ":") + path);
    HookedHost host;
    ArchiverWindow window;
    window.commands.AddFiles({Q(dir / "good.wav"), Q(dir / "orphan.xyz"), Q(archive)});
    SelectRows(window.view, {0});
    window.commands.RunCommand(CmdLaunch);
    // QTRY is used because the launch runs apart from the call; the script appends its argument to
    // opened.
    QTRY_COMPARE(QString::fromStdString(ReadFile(dir / "opened")), Q(dir / "good.wav") + "\n");
    // Waits so that a box arriving late would still be caught.
    QTest::qWait(200);
    QVERIFY(host.Boxes().isEmpty());
    SelectRows(window.view, {1});
    window.commands.RunCommand(CmdLaunch);
    // orphan.xyz makes the script exit 3, which is reported as a launch error.
    QTRY_COMPARE(host.Boxes(), QStringList({"Launch error: It was not possible to launch the "
                                            "external editor for the selected file"}));
    SelectRows(window.view, {2});
    // Row 2 is the member three.wav, refused before anything is run.
    window.commands.RunCommand(CmdLaunch);
    QCOMPARE(
        host.Boxes().last(),
        QStringLiteral("Launch error: The launch command is only valid for uncompressed files"));
    // A double click with nothing selected does nothing.
    window.view.clearSelection();
    // The signal is emitted directly on row 0 with nothing selected; the box count stays 2.
    emit window.view.doubleClicked(window.view.Model().index(0, 0));
    QTest::qWait(200);
    QCOMPARE(host.Boxes().size(), 2);
    qputenv("PATH", path);
}

// No size or status is cut, whatever the font; the last column fills the window; a column the
// user widened stays as wide.
void FileListTest::columnsFitTheirTextsAndTheLastStretches() {
    QTemporaryDir folder;
    fs::path dir = folder.path().toStdString();
    const fs::path big = dir / "a rather long name for a recording of the whole concert.wav";
    { std::ofstream(big.string()) << "x"; }
    // The largest int size, made sparse so it takes no disk space; it shows as 2097151Kb.
    fs::resize_file(big, 0x7FFFFFFF);  // sparse
    HookedHost host;
    ArchiverWindow window;
    QFont large = window.view.font();
    // A larger font, so that widths fitted to the default font would cut the texts.
    large.setPointSizeF(large.pointSizeF() * 1.6);
    window.view.setFont(large);
    window.frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.frame.get()));
    window.commands.AddFiles({Q(big)});
    // The error bit gives the longer status text.
    Rows(window.view).front()->flags |= EntryError;
    window.model.Refresh(Rows(window.view).front());
    const QFontMetrics metrics(large);
    for (int column : {ColumnName, ColumnSize, ColumnStatus, ColumnFilePath}) {
        const QString text = RowTexts(window.view, column).front();
        // QTRY is used because widths are fitted after layout; each column must end up wider than
        // its text's advance.
        QTRY_VERIFY2(window.view.columnWidth(column) > metrics.horizontalAdvance(text),
                     qPrintable(text));
    }
    QVERIFY(window.view.header()->stretchLastSection());
    // A width set by the user survives a later refresh.
    window.view.setColumnWidth(ColumnStatus, 400);
    window.model.Refresh(Rows(window.view).front());
    QCoreApplication::processEvents();
    QCOMPARE(window.view.columnWidth(ColumnStatus), 400);
}

// Enter acts as a double click, Ctrl+E extracts, and the Menu key and Shift+F10 open the
// right-click menu under the current row.
void FileListTest::keysDoWhatTheMouseDoes() {
    QTemporaryDir folder;
    fs::path dir = folder.path().toStdString();
    fs::path archive = MakeArchive(dir);
    WriteSine(dir / "good.wav", 100);
    fs::create_directories(dir / "out");
    // This opener records each argument and always succeeds.
    WriteFile(dir / "bin" / "xdg-open",
              "#!/bin/sh\necho \"$1\" >> " + (dir / "opened").string() + "\n");
    fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
    QByteArray path = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString((dir / "bin").string() + ":") + path);
    HookedHost host;
    ArchiverWindow window;
    ResetOptions(theOptions);
    theOptions.decompressedFolder = (dir / "out").string() + "/";
    // The rows are good.wav, three.wav, two.wav and one.wav; extracted members land in out/.
    window.commands.AddFiles({Q(dir / "good.wav"), Q(archive)});
    window.frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.frame.get()));
    window.view.setFocus();
    auto pick = [&](int row) {
        // A run's dialog has had the focus: the keys go to the window again.
        window.frame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.frame.get()));
        window.view.setCurrentIndex(window.model.index(row, 0));
        SelectRows(window.view, {row});
    };
    pick(0);
    // Return on a plain file launches it.
    QTest::keyClick(&window.view, Qt::Key_Return);
    QTRY_COMPARE(QString::fromStdString(ReadFile(dir / "opened")), Q(dir / "good.wav") + "\n");
    pick(1);
    // Keypad Enter on three.wav extracts it; RunGuarded is used because the run shows its dialog
    // in a nested loop.
    RunGuarded([&] { QTest::keyClick(&window.view, Qt::Key_Enter, Qt::KeypadModifier); });
    pick(2);
    // Ctrl+E on two.wav extracts it.
    RunGuarded([&] { QTest::keyClick(&window.view, Qt::Key_E, Qt::ControlModifier); });
    // Only the two extracted members turn UnZip,OK; good.wav and one.wav stay as they were.
    QCOMPARE(RowTexts(window.view, ColumnStatus),
             QStringList({"UnZip", "UnZip,OK", "UnZip,OK", "Zipped"}));
    QVERIFY(fs::exists(dir / "out" / "three.wav") && fs::exists(dir / "out" / "two.wav"));
    QVERIFY(host.Boxes().isEmpty());
    pick(3);
    const QRect row = window.view.visualRect(window.model.index(3, 0));
    // The expected menu position: the bottom-left of row 3's first cell, in screen coordinates.
    const QPoint under = window.view.viewport()->mapToGlobal(row.bottomLeft());
    // The keys as the view gets them, and the Menu key as some platforms turn it into a
    // request of their own, which names a point of its choice.
    const std::function<void()> presses[] = {
        [&] { QTest::keyClick(&window.view, Qt::Key_Menu); },
        [&] { QTest::keyClick(&window.view, Qt::Key_F10, Qt::ShiftModifier); },
        [&] {
            // A keyboard request naming a point of its own, (200, 5); the menu must still open
            // under the current row.
            QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(200, 5),
                                      window.view.mapToGlobal(QPoint(200, 5)));
            QApplication::sendEvent(&window.view, &request);
        },
    };
    for (const std::function<void()>& press : presses) {
        QPoint shownAt;
        qsizetype items = 0;
        // A zero timer fires inside the popup's own event loop once the menu is up. It records the
        // menu's position and item count and closes it, so press returns.
        QTimer::singleShot(0, [&] {
            QWidget* menu = QApplication::activePopupWidget();
            if (!menu) return;
            shownAt = menu->pos();
            items = menu->actions().size();
            menu->close();
        });
        press();
        // Each press opens the same fourteen-item menu.
        QCOMPARE(items, qsizetype{14});
        QCOMPARE(shownAt, under);
    }
    qputenv("PATH", path);
}

// The key question comes from the worker that loads the catalog; while it is up the window's
// events are served, and the list's commands and drops wait, the frame's own do not.
void FileListTest::aCatalogLoadLeavesTheWindowServedAndTheListWaiting() {
    QTemporaryDir folder;
    fs::path dir = folder.path().toStdString();
    WriteSine(dir / "a.wav", 3000);
    QCOMPARE(RunQpak(dir, {"a", "-k", "secret1", "locked.qpf", "a.wav"}), QString());
    HookedHost host;
    ArchiverWindow window;
    // a.wav is listed first so that Process is enabled before the load starts.
    window.commands.AddFiles({Q(dir / "a.wav")});
    QVERIFY(window.frame->Action(CmdProcess)->isEnabled());
    bool timerRan = false;
    QStringList asked;
    host.scripted.KeyNext("secret1");
    // Inside the question, a zero timer must fire, which shows the event loop is running; then the
    // states are read.
    host.onAskKey = [&] {
        QTimer::singleShot(0, [&] { timerRan = true; });
        QTRY_VERIFY(timerRan);
        asked << QString::number(window.commands.Busy())
              << QString::number(window.frame->Action(CmdProcess)->isEnabled())
              << QString::number(window.frame->Action(CmdAddFile)->isEnabled())
              << QString::number(window.view.acceptDrops())
              << QString::number(window.frame->Action(CmdAbout)->isEnabled());
    };
    window.commands.AddFiles({Q(dir / "locked.qpf")});
    // During the load: busy is set, Process, Add File and drops are off, and About is still on.
    QCOMPARE(asked, QStringList({"1", "0", "0", "0", "1"}));
    // The plain a.wav and the member a.wav show the same name.
    QCOMPARE(RowTexts(window.view, ColumnName), QStringList({"a.wav", "a.wav"}));
    // Once the load ends, everything it turned off is on again.
    QVERIFY(!window.commands.Busy());
    QVERIFY(window.frame->Action(CmdProcess)->isEnabled());
    QVERIFY(window.view.acceptDrops());
}

// Work that outlasts half a second shows what it does and stops when its window is cancelled.
void FileListTest::longWorkShowsItsWindowLateAndCanBeCancelled() {
    HookedHost host;
    ArchiverWindow window;
    CancelToken cancel;
    std::atomic<bool> started{false};
    QString shown;
    bool visible = false;
    // At 700 ms, past the half second, the work's dialog must exist and be visible; the timer then
    // clicks its Cancel.
    QTimer::singleShot(700, [&] {
        auto* work = window.view.findChild<QDialog*>(QString::number(IdBackgroundWork));
        QVERIFY(work);
        visible = work->isVisible();
        shown = work->findChild<QLabel*>()->text();
        QTest::mouseClick(work->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel),
                          Qt::LeftButton);
    });
    // RunInBackground returns only when the work ends, and the work spins until cancel is set, so
    // only the dialog's Cancel can end it.
    JobResult result = RunInBackground(
        &window.view, cancel,
        [&](JobObserver&) {
            // started is atomic because it is written on the worker thread and read here.
            started = true;
            while (!cancel.Cancelled()) std::this_thread::yield();
            return JobResult::Cancelled;
        },
        [] { return QStringLiteral("Looking"); });
    QVERIFY(started);
    QVERIFY(visible);
    QCOMPARE(shown, QStringLiteral("Looking"));
    QCOMPARE(result, JobResult::Cancelled);
}

QTEST_MAIN(FileListTest)
#include "FileListTest.moc"
