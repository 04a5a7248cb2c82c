// The options dialog driven through its real widgets: the enabling rules, the refusal boxes,
// the buttons, the drive list and the pickers.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "app/AppState.h"
#include "app/OptionsDialog.h"
#include "app/OptionsLayout.h"
#include "app/Settings.h"
#include "platform/core/Drives.h"
#include "platform/qt/ControlById.h"
#include "platform/qt/ScriptedHost.h"

using namespace quillpak;

namespace {

// Declared removable media; nothing else is a drive.
class FakeMedia final : public Drives {
public:
    // Registers this object as the drive source as soon as it is built. The destructor withdraws
    // it, so only one FakeMedia may live at a time.
    explicit FakeMedia(std::vector<std::string> media) : media(std::move(media)) {
        UseDrives(this);
    }
    ~FakeMedia() override { UseDrives(nullptr); }
    // Every path is reported as lying on the root drive, so no path names a removable medium by
    // itself.
    std::string DriveOf(const std::string&) override { return "/"; }
    // An exact, case-sensitive string match against the declared list, so "/media/A" is not the
    // medium "/media/a".
    bool IsRemovable(const std::string& drive) override {
        return std::find(media.begin(), media.end(), drive) != media.end();
    }
    // Hands back the media in the order they were declared. The drive-list test declares them out
    // of order to show that the dialog does its own sorting.
    std::vector<std::string> RemovableMedia() override { return media; }
    // Always succeeds and reports 1 << 30 = 1073741824 bytes free, so free space never decides
    // anything in these tests.
    bool FreeSpace(const std::string&, int64_t& bytes) override {
        bytes = int64_t{1} << 30;
        return true;
    }

private:
    std::vector<std::string> media;
};

// Reads a whole file into a string, so the settings file can be compared byte for byte before and
// after an action.
std::string ReadText(const std::string& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// The controls whose enabled state Signature reports, in four groups: six single-output controls,
// three for split files, three for volumes and two for the key. Each 0 is only a separator that
// becomes a blank and is never looked up.
const int kEnablingIds[] = {IdSelfExtracting,
                            IdFileNameLabel,
                            IdOutputFileName,
                            IdBrowseOutputFile,
                            IdSingleOutputGroup,
                            IdSplit,
                            0,
                            IdSeveralFiles,
                            IdFileSizeLabel,
                            IdFileSize,
                            0,
                            IdSeveralVolumes,
                            IdDriveLabel,
                            IdOutputDrive,
                            0,
                            IdKeyLabel,
                            IdEncryptionKey};
// The six check boxes and radio buttons whose checked state makes up the part of Signature after
// the bar, in this order.
const int kCheckIds[] = {IdSingleOutput, IdSelfExtracting, IdSplit,
                         IdSeveralFiles, IdSeveralVolumes, IdEncrypt};

// "E" or "-" per control of the four sets (groups parted by blanks), then "x" or "." per box.
QString Signature(const QDialog& dialog) {
    // Builds, for example, "EEEEEE --- --- -- | xx...." when single output and self-extracting are
    // checked and nothing else is. Here the whole single-output group is enabled while the split
    // and key groups are greyed.
    QString text;
    for (int id : kEnablingIds) {
        // A 0 entry adds a blank; any other id adds "E" or "-" according to the widget's enabled
        // state.
        text += id == 0                                         ? QStringLiteral(" ")
                : ControlById<QWidget>(dialog, id)->isEnabled() ? QStringLiteral("E")
                                                                : QStringLiteral("-");
    }
    text += QStringLiteral(" | ");
    for (int id : kCheckIds) {
        text += ControlById<QAbstractButton>(dialog, id)->isChecked() ? QStringLiteral("x")
                                                                      : QStringLiteral(".");
    }
    return text;
}

// Sends a real mouse event rather than toggling the widget, so a disabled control ignores it. The
// data rows marked "the click does nothing" depend on this.
void Click(QDialog& dialog, int id) {
    QWidget* control = ControlById<QWidget>(dialog, id);
    // Inside the box or circle, where a click always lands on the control.
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(6, control->height() / 2));
}

// Replaces an edit's text the way a user would, so the dialog's edit signals fire. Passing an
// empty text leaves the field empty.
void Retype(QDialog& dialog, int id, const QString& text) {
    auto* edit = ControlById<QLineEdit>(dialog, id);
    edit->setFocus();
    edit->selectAll();
    // Delete removes the whole selection; on a field that is already empty it changes nothing.
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// The only removable medium that init declares, and the drive stored for the "split over volumes"
// starting state.
const char* const kMedia = "/media/user/STICK";

// The options each starting state is shown from.
ProgramOptions StartingState(const QString& state) {
    // Starts from the reset options and changes only what the state name asks for. "single off"
    // and "encryption on" keep single output off; every other name, unknown ones included, turns
    // on single output and self-extracting with the name "set.exe".
    ProgramOptions o;
    ResetOptions(o);
    if (state != "single off" && state != "encryption on") {
        o.singleOutputFile = true;
        o.selfExtracting = true;
        o.outputFileName = "set.exe";
    }
    if (state == "split into files") o.splitMode = SplitFiles;
    // Volumes also need a stored drive that is one of the declared media, so the drive list opens
    // with a selection.
    if (state == "split over volumes") {
        o.splitMode = SplitVolumes;
        o.outputDrive = kMedia;
    }
    if (state == "encryption on") {
        o.useEncryption = true;
        o.encryptionKey = "secret key";
    }
    return o;
}

// A control by its id, or by its text where it has none.
QString Named(const QWidget* control) {
    // The dialog's controls carry their numeric id as object name, which is what the messages show
    // first.
    if (!control->objectName().isEmpty()) return control->objectName();
    if (auto* group = qobject_cast<const QGroupBox*>(control)) return '"' + group->title() + '"';
    if (auto* label = qobject_cast<const QLabel*>(control)) return '"' + label->text() + '"';
    return control->metaObject()->className();
}

// Runs `check` on a dialog made with the desktop's font, then on one made with a font a quarter
// larger; `where` names the font for messages. The font is put back even after a failure.
void AtNormalAndLargerFonts(
    const std::function<void(OptionsDialog& dialog, const QString& where)>& check) {
    // Two passes, scale 1.0 and then 1.25; a 10-point desktop font becomes 12.5 points on the
    // second pass.
    const QFont normal = QApplication::font();
    for (double scale : {1.0, 1.25}) {
        QFont font = normal;
        font.setPointSizeF(normal.pointSizeF() * scale);
        QApplication::setFont(font);
        // A fresh dialog is built on each pass so that it lays itself out with the font just set.
        OptionsDialog dialog(nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        check(dialog, QString(" at %1").arg(scale));
        // A failed check only returns from the lambda, so the loop stops here and still reaches
        // the restore below.
        if (QTest::currentTestFailed()) break;
    }
    QApplication::setFont(normal);
}

// Formats a box as "caption: text", the same way the test joins a recorded box, with the caption
// "Parameter error!".
QString Box(const char* text) {
    return QStringLiteral("Parameter error!: ") + QString::fromLatin1(text);
}

}  // namespace

// QtTest runs init before and cleanup after each test function, and once per data row for
// data-driven ones, so every run gets a fresh folder, host, media and options.
class OptionsDialogTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void clicksFollowTheEnablingRules_data();
    void clicksFollowTheEnablingRules();
    void okRefusesWithOneBoxPerBrokenRule_data();
    void okRefusesWithOneBoxPerBrokenRule();
    void clearingSingleOutputClearsItsGroupInTheOptions();
    void defaultsThenCancelKeepsDefaultsInMemoryOnly();
    void saveWritesWhatTheNextStartLoads();
    void keyNoteFollowsTheExtendedFormatBox();
    void fastCodingNeedsTheExtendedFormatAndExcludesMaximum();
    void theKeyReachesTheJobExactlyAsTyped();
    void theDriveListShowsTheMediaSortedAndOnlyAStoredOne();
    void browseButtonsFillTheirEditsUnlessCancelled();
    void tabOrderFollowsTheGroupsWithMaximumCompressionLast();
    void everyButtonHasALetterOfItsOwn();
    void everyTextFitsOnTheScreenAtNormalAndLargerFonts();
    void controlsStayClearOfGroupFramesAndTheDialogEdge();

private:
    // Records the message boxes the dialog raises (read through host->host.boxes) so they can be
    // compared instead of shown.
    std::unique_ptr<ScopedScriptedHost> host;
    std::unique_ptr<FakeMedia> media;
    // The temporary folder that programFolder points at, so the settings file of each run is
    // written there.
    std::string sandbox;
};

void OptionsDialogTest::init() {
    // mkdtemp replaces the six X characters in place and returns null on failure, which fails the
    // test here.
    char pattern[] = "/tmp/options-dialog-test-XXXXXX";
    QVERIFY(::mkdtemp(pattern));
    sandbox = pattern;
    programFolder = sandbox;
    host = std::make_unique<ScopedScriptedHost>();
    media = std::make_unique<FakeMedia>(std::vector<std::string>{kMedia});
    // Clears every field before ResetOptions, so nothing is left over from an earlier test.
    theOptions = ProgramOptions{};
    ResetOptions(theOptions);
}

void OptionsDialogTest::cleanup() {
    // Undoes init in reverse order: the media first, which also withdraws them as the drive
    // source, then the host, then the folder.
    media.reset();
    host.reset();
    programFolder.clear();
    std::system(("rm -rf '" + sandbox + "'").c_str());
}

void OptionsDialogTest::clicksFollowTheEnablingRules_data() {
    // One row per starting state and clicked control: the Signature expected before the click and
    // the one expected after it.
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("clicked");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    // Single-output set, the files radio and size pair, the volumes radio and drive pair, the key
    // pair; then the boxes 1004, 1006, 1007, 1008, 1009, 1015.
    const QString off = "------ --- --- -- | ......";
    // Single output on with the split box clear: only the first group is enabled.
    const QString single = "EEEEEE --- --- -- | xx....";
    // Split into files: the files radio with its size pair is enabled, as is the volumes radio,
    // but the drive pair stays greyed.
    const QString files = "EEEEEE EEE E-- -- | xxxx..";
    const QString volumes = "EEEEEE E-- EEE -- | xxx.x.";
    // Encryption alone: only the key pair is enabled and only the encrypt box is checked.
    const QString key = "------ --- --- EE | .....x";
    struct Row {
        const char* state;
        int clicked;
        QString before;
        QString after;
    } rows[] = {
        {"single off", IdSingleOutput, off, "EEEEEE --- --- -- | x....."},
        {"single off", IdSplit, off, off},  // disabled: the click does nothing
        {"single off", IdSeveralFiles, off, off},
        {"single off", IdSeveralVolumes, off, off},
        {"single off", IdEncrypt, off, key},
        {"single on", IdSingleOutput, single, off},
        {"single on", IdSplit, single, files},
        {"single on", IdSeveralFiles, single, single},
        {"single on", IdSeveralVolumes, single, single},
        {"single on", IdEncrypt, single, "EEEEEE --- --- EE | xx...x"},
        {"split into files", IdSingleOutput, files, off},
        {"split into files", IdSplit, files, single},
        {"split into files", IdSeveralFiles, files, files},
        {"split into files", IdSeveralVolumes, files, volumes},
        {"split into files", IdEncrypt, files, "EEEEEE EEE E-- EE | xxxx.x"},
        {"split over volumes", IdSingleOutput, volumes, off},
        {"split over volumes", IdSplit, volumes, single},
        {"split over volumes", IdSeveralFiles, volumes, files},
        {"split over volumes", IdSeveralVolumes, volumes, volumes},
        {"split over volumes", IdEncrypt, volumes, "EEEEEE E-- EEE EE | xxx.xx"},
        {"encryption on", IdSingleOutput, key, "EEEEEE --- --- EE | x....x"},
        {"encryption on", IdSplit, key, key},
        {"encryption on", IdEncrypt, key, off},
    };
    // Names each row by its state and the clicked id, for example "single off, click 1004", since
    // ids are the controls' names.
    for (const Row& row : rows) {
        QTest::addRow("%s, click %d", row.state, row.clicked)
            << QString(row.state) << row.clicked << row.before << row.after;
    }
}

void OptionsDialogTest::clicksFollowTheEnablingRules() {
    QFETCH(QString, state);
    QFETCH(int, clicked);
    QFETCH(QString, before);
    QFETCH(QString, after);
    // The options are set before the dialog is built because the dialog shows them when it is
    // created.
    theOptions = StartingState(state);
    OptionsDialog dialog(nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Checking the starting Signature first separates a wrong starting state from a wrong reaction
    // to the click.
    QCOMPARE(Signature(dialog), before);
    Click(dialog, clicked);
    QCOMPARE(Signature(dialog), after);
}

void OptionsDialogTest::okRefusesWithOneBoxPerBrokenRule_data() {
    // Each row fills the dialog through its widgets and lists the warning boxes OK must raise, in
    // order; an empty list means OK accepts.
    QTest::addColumn<bool>("selfExtracting");
    QTest::addColumn<QString>("name");
    // 0, 1 and 2 are compared with SplitNone, SplitFiles and SplitVolumes below; the size column
    // is only typed for 1.
    QTest::addColumn<int>("splitMode");
    QTest::addColumn<QString>("sizeKb");
    QTest::addColumn<QString>("key");  // empty: no encryption
    QTest::addColumn<QStringList>("boxes");
    const QString none;
    QTest::newRow("no dot") << false << "output" << 0 << none << none
                            << QStringList{Box("When using a single output file, you must specify\n"
                                               "an output file extension.\nPlease correct and try "
                                               "again.")};
    // Accepted, so the extension check ignores letter case.
    QTest::newRow("archive extension in capitals")
        << false << "OUT.QPF" << 0 << none << none << QStringList{};
    QTest::newRow("self-extracting demands .EXE, .RUN or none")
        << true << "OUT.QPF" << 0 << none << none
        << QStringList{Box("When making a self-extracting archive you must specify\n.EXE as the "
                           "output file extension.\nPlease correct and try again.\n(.RUN, or no "
                           "extension at all, also make a program.)")};
    QTest::newRow("self-extracting .Exe")
        << true << "dir.v2/set.Exe" << 0 << none << none << QStringList{};
    QTest::newRow("self-extracting .run")
        << true << "set.run" << 0 << none << none << QStringList{};
    QTest::newRow("self-extracting without an extension")
        << true << "dir.v2/set" << 0 << none << none << QStringList{};
    // Only the last path part counts, so "dir.v2/set" has no extension and is refused without
    // self-extracting.
    QTest::newRow("a dot in a folder is no extension")
        << false << "dir.v2/set" << 0 << none << none
        << QStringList{Box("When using a single output file, you must specify\n"
                           "an output file extension.\nPlease correct and try again.")};
    QTest::newRow("other extension")
        << false << "song.wav" << 0 << none << none
        << QStringList{Box("When using a single output file, you must specify\n"
                           ".QPF as the output file extension.\nPlease correct "
                           "and try again.")};
    // Both the name rule and the size rule are broken, and both boxes appear one after the other
    // instead of stopping at the first.
    QTest::newRow("empty name and 0 KB: two boxes in a row")
        << false << "" << 1 << "0" << none
        << QStringList{Box("When using a single output file, you must specify\nan output file "
                           "name\nPlease correct and try again."),
                       Box("You must specify a file size equal to or greater than 1 "
                           "(Kbytes)\nPlease correct and try again.")};
    // 1 KB is the smallest size accepted.
    QTest::newRow("1 KB pieces") << false << "a.qpf" << 1 << "1" << none << QStringList{};
    QTest::newRow("a size that is not a number")
        << false << "a.qpf" << 1 << "12k" << none
        << QStringList{Box("You must specify a file size equal to or greater than 1 "
                           "(Kbytes)\nPlease correct and try again.")};
    // Eight characters but only five of them letters: spaces do not count toward the six printable
    // ones.
    QTest::newRow("five letters and three spaces")
        << false << "a.qpf" << 0 << none << "ab c d e "
        << QStringList{Box("The encryption key must have at least 6 printable "
                           "characters\nPlease correct and try again.")};
    QTest::newRow("six letters with spaces")
        << false << "a.qpf" << 0 << none << " a b c d e f " << QStringList{};
    // The list does hold a medium, but the test clears the selection so that none is chosen.
    QTest::newRow("volumes with no medium chosen")
        << false << "a.qpf" << 2 << none << none
        << QStringList{Box("When creating a multi-volume set, you must choose\nthe drive of a "
                           "removable medium.\nPlease correct and try again.")};
}

void OptionsDialogTest::okRefusesWithOneBoxPerBrokenRule() {
    QFETCH(bool, selfExtracting);
    QFETCH(QString, name);
    QFETCH(int, splitMode);
    QFETCH(QString, sizeKb);
    QFETCH(QString, key);
    QFETCH(QStringList, boxes);
    // A copy of the options taken before OK, to show that a refusal leaves the stored name
    // untouched.
    const ProgramOptions before = theOptions;
    OptionsDialog dialog(nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Single output starts off after init, so this click turns it on and enables the name field.
    Click(dialog, IdSingleOutput);
    if (selfExtracting) Click(dialog, IdSelfExtracting);
    Retype(dialog, IdOutputFileName, name);
    if (splitMode != SplitNone) Click(dialog, IdSplit);
    if (splitMode == SplitFiles) Retype(dialog, IdFileSize, sizeKb);
    if (splitMode == SplitVolumes) {
        Click(dialog, IdSeveralVolumes);
        // Index -1 removes the selection while kMedia stays listed.
        ControlById<QComboBox>(dialog, IdOutputDrive)->setCurrentIndex(-1);
    }
    if (!key.isEmpty()) {
        Click(dialog, IdEncrypt);
        Retype(dialog, IdEncryptionKey, key);
    }
    QTest::mouseClick(ControlById<QPushButton>(dialog, IdOptionsOk), Qt::LeftButton);

    QStringList seen;
    // Every box must belong to the dialog, carry the warning icon and offer only an OK button.
    for (const ScriptedHost::Box& box : host->host.boxes) {
        seen << QString::fromStdString(box.caption + ": " + box.text);
        QCOMPARE(box.owner, static_cast<QWidget*>(&dialog));
        QVERIFY(box.icon == Icon::Warning && box.buttons == Buttons::Ok);
    }
    QCOMPARE(seen, boxes);
    // A refusal keeps the dialog open; acceptance closes it.
    QCOMPARE(dialog.isVisible(), !boxes.isEmpty());
    // Single output was off before, so the stored flag turns true only when OK accepts.
    QCOMPARE(theOptions.singleOutputFile, boxes.isEmpty());
    if (!boxes.isEmpty()) QCOMPARE(theOptions.outputFileName, before.outputFileName);
    if (boxes.isEmpty()) QCOMPARE(QString::fromStdString(theOptions.outputFileName), name);
}

void OptionsDialogTest::clearingSingleOutputClearsItsGroupInTheOptions() {
    // Starts from split into files with a size of 102400 stored, so the checks below show the
    // whole group being put back.
    theOptions = StartingState("split into files");
    theOptions.splitFileSize = 100 * 1024;
    OptionsDialog dialog(nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The click clears single output; OK must then reset every option of its group, not just the
    // box.
    Click(dialog, IdSingleOutput);
    QTest::mouseClick(ControlById<QPushButton>(dialog, IdOptionsOk), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!theOptions.singleOutputFile);
    QVERIFY(!theOptions.selfExtracting);
    QCOMPARE(theOptions.outputFileName, std::string());
    QCOMPARE(theOptions.splitMode, SplitNone);
    QCOMPARE(theOptions.splitFileSize, kDefaultSplitFileSize);
}

void OptionsDialogTest::defaultsThenCancelKeepsDefaultsInMemoryOnly() {
    theOptions = StartingState("split into files");
    theOptions.overwriteFiles = true;
    theOptions.extendedFormat = true;
    theOptions.outputDrive = kMedia;
    // Writes the starting options to the settings file and keeps its text, so the test can show
    // that Cancel writes nothing.
    SaveSettings();
    const std::string saved = ReadText(SettingsFilePath());
    OptionsDialog dialog(nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Defaults change the options in memory at once; the checks after Cancel show that Cancel does
    // not undo them.
    QTest::mouseClick(ControlById<QPushButton>(dialog, IdDefaultOptions), Qt::LeftButton);
    // Everything off and greyed; the self-extracting box and the files radio keep their marks,
    // as showing the options never clears them, and only come back with single output.
    QCOMPARE(Signature(dialog), QString("------ --- --- -- | .x.x.."));
    // Files are never replaced without a question by default.
    QVERIFY(!ControlById<QCheckBox>(dialog, IdOverwriteFiles)->isChecked());
    QVERIFY(!ControlById<QCheckBox>(dialog, IdExtendedFormat)->isChecked());
    QTest::mouseClick(ControlById<QPushButton>(dialog, IdOptionsCancel), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!theOptions.singleOutputFile);
    QVERIFY(!theOptions.overwriteFiles);
    QVERIFY(!theOptions.extendedFormat);
    QCOMPARE(theOptions.outputDrive, std::string(kMedia));  // Defaults leave the drive alone
    // The file is byte-for-byte what was saved before Defaults were pressed.
    QCOMPARE(ReadText(SettingsFilePath()), saved);
    // Loading again brings back the saved values, which proves the defaults never reached the
    // file.
    LoadSettings();
    QVERIFY(theOptions.singleOutputFile);
    QVERIFY(theOptions.overwriteFiles);
    QVERIFY(theOptions.extendedFormat);
}

void OptionsDialogTest::saveWritesWhatTheNextStartLoads() {
    OptionsDialog dialog(nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    Click(dialog, IdSingleOutput);
    Retype(dialog, IdOutputFileName, "both.qpf");
    Click(dialog, IdSplit);
    Click(dialog, IdSeveralVolumes);
    // Index 0 is kMedia, the only medium declared in init.
    ControlById<QComboBox>(dialog, IdOutputDrive)->setCurrentIndex(0);
    Click(dialog, IdEncrypt);
    // Leading and trailing blanks are part of the key and must survive the save and load
    // unchanged.
    Retype(dialog, IdEncryptionKey, "  my key 1  ");
    // Typed without a trailing slash; the applied value checked below ends with "/".
    Retype(dialog, IdCompressedFolder, "/home/user/packed");
    Click(dialog, IdOverwriteFiles);
    Click(dialog, IdMaximumCompression);
    Click(dialog, IdExtendedFormat);
    QTest::mouseClick(ControlById<QPushButton>(dialog, IdSaveOptions), Qt::LeftButton);
    // Save applies the options and writes the file while the dialog stays open.
    QVERIFY(dialog.isVisible());  // Save keeps the dialog open
    QVERIFY(host->host.boxes.empty());

    // A copy of what Save applied. The options are then wiped, so every value compared below must
    // have come from the file.
    const ProgramOptions applied = theOptions;
    QCOMPARE(applied.splitMode, SplitVolumes);
    QCOMPARE(applied.outputDrive, std::string(kMedia));
    QCOMPARE(applied.compressedFolder, std::string("/home/user/packed/"));
    theOptions = ProgramOptions{};
    LoadSettings();
    QCOMPARE(theOptions.singleOutputFile, applied.singleOutputFile);
    QCOMPARE(theOptions.outputFileName, applied.outputFileName);
    QCOMPARE(theOptions.splitMode, applied.splitMode);
    QCOMPARE(theOptions.splitFileSize, applied.splitFileSize);
    QCOMPARE(theOptions.outputDrive, applied.outputDrive);
    QCOMPARE(theOptions.useEncryption, true);
    QCOMPARE(theOptions.encryptionKey, std::string("  my key 1  "));
    QCOMPARE(theOptions.compressedFolder, applied.compressedFolder);
    QCOMPARE(theOptions.decompressedFolder, applied.decompressedFolder);
    QCOMPARE(theOptions.maximumCompression, true);
    QCOMPARE(theOptions.extendedFormat, true);
    QCOMPARE(theOptions.overwriteFiles, true);
    QCOMPARE(theOptions.recurseSubfolders, applied.recurseSubfolders);
    QCOMPARE(theOptions.eraseMediaFirst, applied.eraseMediaFirst);
}

// The fast box is greyed without the extended format, and it and the maximum-compression box
// clear each other; what OK keeps is what the next start loads.
void OptionsDialogTest::fastCodingNeedsTheExtendedFormatAndExcludesMaximum() {
    // Starts with the default options, in which the fast box is greyed, as the first check shows.
    theOptions = StartingState("single off");
    OptionsDialog dialog(nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* fast = ControlById<QCheckBox>(dialog, IdFastCompression);
    auto* maximum = ControlById<QCheckBox>(dialog, IdMaximumCompression);
    QVERIFY(!fast->isEnabled());
    Click(dialog, IdExtendedFormat);
    QVERIFY(fast->isEnabled());
    // Maximum is checked first so that checking fast must clear it.
    Click(dialog, IdMaximumCompression);
    Click(dialog, IdFastCompression);
    QVERIFY(fast->isChecked());
    QVERIFY(!maximum->isChecked());
    Click(dialog, IdMaximumCompression);
    QVERIFY(!fast->isChecked());
    // Fast is checked again last, so the save that follows stores fast on and maximum off.
    Click(dialog, IdFastCompression);
    QTest::mouseClick(ControlById<QPushButton>(dialog, IdSaveOptions), Qt::LeftButton);
    QVERIFY(theOptions.fastCompression);
    QVERIFY(!theOptions.maximumCompression);
    // A fresh load from the file must give back the same fast and extended-format values.
    theOptions = ProgramOptions{};
    LoadSettings();
    QVERIFY(theOptions.fastCompression);
    QVERIFY(theOptions.extendedFormat);
    // Without the extended format a checked fast box is not kept.
    Click(dialog, IdExtendedFormat);
    QVERIFY(!fast->isEnabled());
    QTest::mouseClick(ControlById<QPushButton>(dialog, IdSaveOptions), Qt::LeftButton);
    QVERIFY(!theOptions.fastCompression);
}

// The note beside the encryption box says what the key does in the format the box chooses, whether
// the box is clicked or set by Defaults, and the dialog keeps its size when the note changes.
void OptionsDialogTest::keyNoteFollowsTheExtendedFormatBox() {
    // Encryption on, so the note starts enabled together with the key field.
    theOptions = StartingState("encryption on");
    OptionsDialog dialog(nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* note = ControlById<QLabel>(dialog, IdKeyNote);
    QVERIFY(note->isEnabled());
    QCOMPARE(note->text(), KeyNote(false));
    QVERIFY(note->text().contains("only hides"));
    QVERIFY(note->toolTip().contains("anyone who has the archive can"));
    // The size before the note changes; the longer note must fit inside the existing width without
    // resizing the dialog.
    const QSize size = dialog.size();
    Click(dialog, IdExtendedFormat);
    QCOMPARE(note->text(), KeyNote(true));
    QVERIFY(note->text().contains("real encryption"));
    QVERIFY(note->toolTip().contains("exactly as typed"));
    QVERIFY(note->sizeHint().width() <= note->width());
    QCOMPARE(dialog.size(), size);
    // Clearing encryption greys the key, and the note with it.
    Click(dialog, IdEncrypt);
    QVERIFY(!note->isEnabled());  // greyed with the key it speaks of
    // Defaults must also reset the note's text, not only the box it follows.
    QTest::mouseClick(ControlById<QPushButton>(dialog, IdDefaultOptions), Qt::LeftButton);
    QCOMPARE(note->text(), KeyNote(false));
    QCOMPARE(dialog.size(), size);
}

// A sealed archive's key is used as typed: nothing between the key field and the job folds
// letters, drops blanks or cuts a long key, in either format.
void OptionsDialogTest::theKeyReachesTheJobExactlyAsTyped() {
    // 22 leading characters plus 300 letters give a key of 322 characters, long enough to show
    // that nothing cuts it.
    const QString typed = QStringLiteral("  Mixed case & spaces ") + QString(300, 'k');
    // Typed through an input method: key events carry only ASCII.
    const QString composed = QStringLiteral(" ünï");
    // The same key is tried with the extended format on and off, and the job must carry the format
    // the dialog chose.
    for (bool extended : {true, false}) {
        theOptions = StartingState("single off");
        theOptions.extendedFormat = extended;
        OptionsDialog dialog(nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        Click(dialog, IdEncrypt);
        Retype(dialog, IdEncryptionKey, typed);
        // insert puts the text at the cursor, which sits at the end after typing, so the full key
        // becomes 326 characters with the non-ASCII part last.
        ControlById<QLineEdit>(dialog, IdEncryptionKey)->insert(composed);
        QTest::mouseClick(ControlById<QPushButton>(dialog, IdOptionsOk), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The job options are read after OK, so the key passes through both the dialog and the
        // stored options.
        const JobOptions job = CurrentJobOptions();
        QVERIFY(job.useEncryption);
        QCOMPARE(job.extendedFormat, extended);
        QCOMPARE(QString::fromStdString(job.encryptionKey), typed + composed);
    }
}

void OptionsDialogTest::theDriveListShowsTheMediaSortedAndOnlyAStoredOne() {
    // The old media must go first: its destructor withdraws the drive source and would otherwise
    // undo the new object's registration.
    media.reset();
    media = std::make_unique<FakeMedia>(std::vector<std::string>{"/media/b", "/media/a"});
    struct Case {
        const char* stored;
        int selected;
    } cases[] = {{"/media/b", 1}, {"/media/A", -1}, {"/media/zip", -1}, {"", -1}};
    for (const Case& c : cases) {
        theOptions.outputDrive = c.stored;
        OptionsDialog dialog(nullptr);
        // The dialog is not shown here; the list is already filled and selected when the dialog is
        // built.
        auto* list = ControlById<QComboBox>(dialog, IdOutputDrive);
        // Two entries whatever is stored, so a stored drive that is no medium is never added to
        // the list.
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->itemText(0), QString("/media/a"));
        QCOMPARE(list->currentIndex(), c.selected);
        if (c.selected < 0) QCOMPARE(list->currentText(), QString());
    }
    // Text typed into the field names no medium: reading finds no drive.
    theOptions = StartingState("split over volumes");
    theOptions.outputDrive = "/media/a";
    OptionsDialog dialog(nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* list = ControlById<QComboBox>(dialog, IdOutputDrive);
    // The drive field is editable; selecting all and typing replaces the chosen medium's text with
    // "/tmp".
    list->lineEdit()->selectAll();
    QTest::keyClicks(list->lineEdit(), "/tmp");
    ProgramOptions read;
    // Reading the dialog directly, without OK, shows that text naming no listed medium yields an
    // empty drive.
    dialog.ReadOptionsDialog(read);
    QCOMPARE(read.outputDrive, std::string());
}

void OptionsDialogTest::browseButtonsFillTheirEditsUnlessCancelled() {
    QStringList titles;
    // Answers the next picker once it is up: picks `choice`, or cancels when it is empty.
    auto answer = [&titles](const QString& choice) {
        // Polls every 20 ms until a modal file dialog is active, then answers it once.
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [&titles, choice, poll] {
            auto* picker = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!picker) return;
            // deleteLater is safe to call from inside the timer's own slot; stop keeps the timer
            // from firing again before the deletion.
            poll->deleteLater();
            poll->stop();
            titles << picker->windowTitle();
            if (choice.isEmpty()) {
                picker->reject();
                return;
            }
            // A folder picker is pointed at the choice; a file picker gets the folder and then the
            // file name typed into its name field.
            if (picker->fileMode() == QFileDialog::Directory) {
                picker->setDirectory(choice);
            } else {
                // Typed, as the user would: the name field has the focus.
                picker->setDirectory(QFileInfo(choice).path());
                // Looks up Qt's own file name field by its object name, so this works only with
                // Qt's built-in file dialog.
                picker->findChild<QLineEdit*>("fileNameEdit")
                    ->setText(QFileInfo(choice).fileName());
            }
            static_cast<QDialog*>(picker)->accept();
        });
        poll->start(20);
    };
    const QString folder = QString::fromStdString(sandbox);
    OptionsDialog dialog(nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // A known value, so the cancelled picker that follows can be seen leaving it unchanged.
    Retype(dialog, IdCompressedFolder, "/kept");
    answer(QString());
    QTest::mouseClick(ControlById<QPushButton>(dialog, IdBrowseCompressedFolder), Qt::LeftButton);
    QCOMPARE(ControlById<QLineEdit>(dialog, IdCompressedFolder)->text(), QString("/kept"));
    answer(folder);
    QTest::mouseClick(ControlById<QPushButton>(dialog, IdBrowseDecompressedFolder), Qt::LeftButton);
    QCOMPARE(ControlById<QLineEdit>(dialog, IdDecompressedFolder)->text(), folder);

    // Single output enables the output-file browse button, which is greyed until then.
    Click(dialog, IdSingleOutput);
    // Chooses "new" inside the sandbox; the edit ends up with only the file name, with ".qpf"
    // added.
    answer(folder + "/new");
    QTest::mouseClick(ControlById<QPushButton>(dialog, IdBrowseOutputFile), Qt::LeftButton);
    QCOMPARE(ControlById<QLineEdit>(dialog, IdOutputFileName)->text(), QString("new.qpf"));
    // Cancelled pickers are recorded too, so three titles mean that each button opened its own
    // picker.
    QCOMPARE(titles, (QStringList{"Choose a folder where to put compressed files",
                                  "Choose a folder where to put decompressed files", "Open"}));
}

// Alt and the underlined letter reach each check box, radio button and button; two sharing a
// letter would make Alt cycle between them instead.
void OptionsDialogTest::everyButtonHasALetterOfItsOwn() {
    OptionsDialog dialog(nullptr);
    std::map<QString, QString> letters;
    const QList<QAbstractButton*> buttons = dialog.findChildren<QAbstractButton*>();
    // Exactly 19 buttons; adding or removing one needs this count changed.
    QCOMPARE(buttons.size(), 19);
    for (QAbstractButton* button : buttons) {
        // mnemonic gives the Alt sequence of the ampersand letter, or an empty sequence when the
        // text has none.
        const QString letter = QKeySequence::mnemonic(button->text()).toString();
        QVERIFY2(!letter.isEmpty(), qPrintable(button->text()));
        // emplace fails on a letter already taken, and the message then names both buttons.
        QVERIFY2(letters.emplace(letter, button->text()).second,
                 qPrintable(button->text() + " and " + letters[letter]));
    }
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* single = ControlById<QCheckBox>(dialog, IdSingleOutput);
    const bool before = single->isChecked();
    // Alt+A must toggle the single-output box; QTRY_COMPARE waits for the change instead of
    // checking once.
    QTest::keyClick(&dialog, Qt::Key_A, Qt::AltModifier);
    QTRY_COMPARE(single->isChecked(), !before);
}

// The answer buttons are tabbed through in the order the desktop shows them.
void OptionsDialogTest::tabOrderFollowsTheGroupsWithMaximumCompressionLast() {
    theOptions = StartingState("split into files");
    OptionsDialog dialog(nullptr);
    QCOMPARE(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(),
             QString());  // not shown yet
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // On show, focus starts on 1004, the single-output box and the first of kCheckIds.
    QCOMPARE(QApplication::focusWidget()->objectName(), QString("1004"));

    QStringList order;
    QWidget* widget = &dialog;
    // Walks the focus chain once round, back to the dialog, keeping only numbered widgets of this
    // window that Tab can reach.
    do {
        widget = widget->nextInFocusChain();
        bool numbered = false;
        widget->objectName().toInt(&numbered);
        if (numbered && widget->window() == &dialog && (widget->focusPolicy() & Qt::TabFocus)) {
            order << widget->objectName();
        }
    } while (widget != &dialog);
    QList<QPushButton*> buttons;
    for (int id : {IdSaveOptions, IdDefaultOptions, IdOptionsCancel, IdOptionsOk}) {
        buttons << ControlById<QPushButton>(dialog, id);
    }
    // Sorts the four answer buttons by their x position in the dialog, giving the order in which
    // they are shown.
    std::sort(buttons.begin(), buttons.end(), [&](QWidget* a, QWidget* b) {
        return a->mapTo(&dialog, QPoint()).x() < b->mapTo(&dialog, QPoint()).x();
    });
    QStringList shown;
    for (QPushButton* button : buttons) shown << button->objectName();
    // Save, Defaults, Cancel, OK from left to right, and Tab takes them in that order.
    const QString answers =
        QStringList{QString::number(IdSaveOptions), QString::number(IdDefaultOptions),
                    QString::number(IdOptionsCancel), QString::number(IdOptionsOk)}
            .join(' ');
    QCOMPARE(shown.join(' '), answers);
    // The answer buttons come after the group controls, and 1027 is taken only after all four of
    // them.
    QCOMPARE(order.join(' '), QString("1004 1006 1005 1022 1007 1010 1012 1015 1016 1025 1002 1024 "
                                      "1003 1011 1013 1014 1028 1030 ") +
                                  answers + " 1027");
}

// Every label, check box, radio and button text is as wide as its control allows, and the dialog
// fits a 1366 x 768 screen, with the desktop's font and with one a quarter larger.
void OptionsDialogTest::everyTextFitsOnTheScreenAtNormalAndLargerFonts() {
    AtNormalAndLargerFonts([](OptionsDialog& dialog, const QString& where) {
        // Leaves 40 of the 768 pixels spare, so the dialog may be at most 728 pixels high.
        QVERIFY2(dialog.width() <= 1366 && dialog.height() + 40 <= 768,
                 qPrintable(QString("%1 x %2").arg(dialog.width()).arg(dialog.height()) + where));
        for (QWidget* control : dialog.findChildren<QWidget*>()) {
            // Only labels and buttons are checked, the controls whose text can be cut.
            if (!qobject_cast<QLabel*>(control) && !qobject_cast<QAbstractButton*>(control))
                continue;
            // A size hint wider than the control means that part of its text is cut.
            QVERIFY2(control->sizeHint().width() <= control->width(),
                     qPrintable(Named(control) + where));
        }
    });
}

// A control drawn on a group's frame or caption, or on the dialog's edge, reads as a layout fault
// even when no text is cut.
void OptionsDialogTest::controlsStayClearOfGroupFramesAndTheDialogEdge() {
    // Every control must stay at least 2 pixels inside the edge it sits within.
    constexpr int kClearance = 2;
    AtNormalAndLargerFonts([](OptionsDialog& dialog, const QString& where) {
        // For a 600 x 400 dialog this keeps controls within (2, 2) to (597, 397).
        const QRect inside =
            dialog.rect().adjusted(kClearance, kClearance, -kClearance, -kClearance);
        // Direct children only; controls inside groups are measured against their group in the
        // loop below.
        for (QWidget* control : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            QVERIFY2(inside.contains(control->geometry()), qPrintable(Named(control) + where));
        }
        for (QGroupBox* group : dialog.findChildren<QGroupBox*>()) {
            // A titled group keeps one line of its font's height clear at the top for the caption;
            // an untitled one needs only the 2 pixels.
            const int caption =
                group->title().isEmpty() ? kClearance : QFontMetrics(group->font()).height();
            const QRect clear =
                group->rect().adjusted(kClearance, caption, -kClearance, -kClearance);
            // The group list is searched recursively, so groups nested in groups are checked the
            // same way.
            for (QWidget* control : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                QVERIFY2(clear.contains(control->geometry()),
                         qPrintable(Named(control) + " in " + Named(group) + where));
            }
        }
    });
}

// Creates the application object and runs the private slots in the order they are declared.
QTEST_MAIN(OptionsDialogTest)
#include "OptionsDialogTest.moc"
