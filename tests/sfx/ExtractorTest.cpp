// The self-extractor driven as a user would: programs made by the real `qpak a --sfx` are
// opened by the extractor's dialog, and the user types the key, chooses the folder, answers the
// questions or cancels. Each test checks what was shown and what landed on disk.
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <optional>

#include "QuillpakVersion.h"
#include "SfxFixture.h"
#include "UserDriver.h"
#include "console/ConsoleJob.h"
#include "platform/core/Files.h"
#include "platform/qt/ControlById.h"
#include "platform/qt/QtHost.h"
#include "platform/qt/ScriptedHost.h"
#include "sfx/DestinationDialog.h"
#include "sfx/ExtractorApp.h"
#include "sfx/ExtractorForms.h"
#include "sfx/ExtractorIds.h"
#include "sfx/ExtractorState.h"
#include "sfx/ExtractorWindow.h"

using namespace quillpak;

namespace {

const QString kDestinationCaption = QStringLiteral("Quillpak - Choose destination folder");
const QString kKeyCaption = QStringLiteral("Quillpak - Decryption key");

QString Q(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// A process-wide variable set for one test and put back afterwards.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, std::optional<std::string> value) : name(name) {
        if (const char* old = std::getenv(name)) saved = old;
        value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }
    ~ScopedEnvironment() { saved ? setenv(name, saved->c_str(), 1) : unsetenv(name); }

private:
    const char* name;
    std::optional<std::string> saved;
};

// Runs the dialog until it closes by itself; a run that hangs is failed and its windows closed.
void RunDialog(ExtractorWindow& dialog) {
    QTimer stop;
    stop.setSingleShot(true);
    QObject::connect(&stop, &QTimer::timeout, [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* other = qobject_cast<QDialog*>(window);
            if (other && other != &dialog && other->isVisible()) other->done(QDialog::Rejected);
        }
        dialog.done(QDialog::Rejected);
        QFAIL("the self-extractor did not finish");
    });
    stop.start(60000);
    dialog.exec();
}

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// The box that ends a successful run, as the user sees it: caption, then text.
QString DoneBox(qsizetype extracted, qsizetype kept, const fs::path& out) {
    return QStringLiteral("Quillpak - set.exe: ") +
           Text(ExtractedText(size_t(extracted), size_t(kept), out.string()));
}

enum class Program { StubAlone, NoMarker, Missing, Encrypted };

// Lays the widget's layouts out from the top down, as showing it would, without showing it.
void LayOut(QWidget& widget) {
    if (widget.layout()) widget.layout()->activate();
    for (QWidget* child : widget.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!child->isWindow()) LayOut(*child);
    }
}

// One of the self-extractor's dialogs, by its id, laid out and not shown.
std::unique_ptr<QDialog> MakeDialog(int dialogId) {
    std::unique_ptr<QDialog> dialog;
    if (dialogId == IdExtractorDialog) dialog = std::make_unique<ExtractorWindow>("unused.exe");
    if (dialogId == IdDestinationDialog) dialog = std::make_unique<DestinationDialog>(nullptr);
    if (dialogId == IdKeyDialog)
        dialog = std::make_unique<KeyDialog>(ExtractorKeyForm(), "", nullptr);
    if (dialogId == IdAboutBox) dialog = std::make_unique<AboutBox>(ExtractorAboutForm(), nullptr);
    LayOut(*dialog);
    return dialog;
}

// Every control of the dialog, at any depth, with its rectangle in the dialog's coordinates.
QList<std::pair<QWidget*, QRect>> PlacedControls(const QDialog& dialog) {
    QList<std::pair<QWidget*, QRect>> placed;
    for (QWidget* control : dialog.findChildren<QWidget*>()) {
        if (control->isWindow() || control->isHidden()) continue;
        placed.append({control, QRect(control->mapTo(&dialog, QPoint(0, 0)), control->size())});
    }
    return placed;
}

}  // namespace

Q_DECLARE_METATYPE(Program)

class ExtractorTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void extractsEveryMemberByteExact_data();
    void extractsEveryMemberByteExact();
    void unreadableCatalogEndsTheProgram_data();
    void unreadableCatalogEndsTheProgram();
    void exitStatusTellsHowTheRunEnded();
    void emptyDestinationKeepsTheDialogOpen();
    void temporaryFolderComesFromTheEnvironment_data();
    void temporaryFolderComesFromTheEnvironment();
    void browsePicksTheFolder();
    void existingFileIsAskedAboutFromTheWorker_data();
    void existingFileIsAskedAboutFromTheWorker();
    void cancelOnlyAsksTheWorkerToStop_data();
    void cancelOnlyAsksTheWorkerToStop();
    void aboutItemOpensTheAboutBox();
    void everyTextFitsItsDialog_data();
    void everyTextFitsItsDialog();
    void dialogsLookAsTheDesktopExpects_data();
    void dialogsLookAsTheDesktopExpects();
    void destinationShowsALongFolderWhole();

private:
    fs::path MakeProgram(const QStringList& options);
    void AddWaveOfTheCello();
    void ExpectExtracted(const fs::path& out, const QStringList& names);

    std::unique_ptr<QTemporaryDir> scratch;
    fs::path folder;
    QStringList members;
    QtHost shownHost{AskExtractorKey};
    WatchingHost host{shownHost};
};

// Each test starts as the program does, in a fresh folder that is also the temporary folder.
void ExtractorTest::init() {
    scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch->isValid());
    folder = scratch->path().toStdString();
    {
        ScopedEnvironment temp("TMP", folder.string());
        InitExtractorState();
    }
    destinationFolder = folder.string();
    members = MakeMusicTree(folder);
    InstallHost(&host);
}

void ExtractorTest::cleanup() {
    host.onEvent = nullptr;
    InstallHost(nullptr);
    files::FailNthRead(0);
    scratch.reset();
}

// set.exe in the test folder, made with `qpak a --sfx` and the given options.
fs::path ExtractorTest::MakeProgram(const QStringList& options) {
    QString failure = RunQpak(
        folder, QStringList{"a", "-q", "--sfx"} + options + QStringList{"set.exe", "music"});
    if (!failure.isEmpty()) qFatal("%s", qPrintable(failure));
    return folder / "set.exe";
}

// The cello's samples behind a real WAV header, which the extended format codes as audio.
void ExtractorTest::AddWaveOfTheCello() {
    const std::string samples = ReadFile(folder / "music/cello.raw");
    std::string wave;
    auto put = [&](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) wave += static_cast<char>(value >> (8 * i));
    };
    wave += "RIFF";
    put(static_cast<uint32_t>(36 + samples.size()), 4);
    wave += "WAVEfmt ";
    for (auto [value, size] :
         {std::pair{16u, 4}, {1u, 2}, {2u, 2}, {44100u, 4}, {176400u, 4}, {4u, 2}, {16u, 2}}) {
        put(value, size);
    }
    wave += "data";
    put(static_cast<uint32_t>(samples.size()), 4);
    WriteFile(folder / "music/cello.wav", wave + samples);
    members << "music/cello.wav";
    members.sort();
}

void ExtractorTest::ExpectExtracted(const fs::path& out, const QStringList& names) {
    QCOMPARE(FilesBelow(out), names);
    for (const QString& name : names) {
        const std::string file = name.toStdString();
        QVERIFY2(ReadFile(out / file) == ReadFile(folder / file), qPrintable(name));
    }
}

void ExtractorTest::extractsEveryMemberByteExact_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("key");
    QTest::newRow("plain") << QStringList{} << QString();
    QTest::newRow("encrypted") << QStringList{"-k", "tea for two"} << "tea for two";
    QTest::newRow("split") << QStringList{"-s", "64"} << QString();
    QTest::newRow("split and encrypted")
        << QStringList{"-s", "64", "-k", "tea for two"} << "tea for two";
    QTest::newRow("extended") << QStringList{"-x"} << QString();
    QTest::newRow("extended, split and encrypted")
        << QStringList{"-x", "-s", "64", "-k", "tea for two"} << "tea for two";
}

void ExtractorTest::extractsEveryMemberByteExact() {
    QFETCH(QStringList, options);
    QFETCH(QString, key);
    if (options.contains("-x")) AddWaveOfTheCello();
    const fs::path program = MakeProgram(options);
    const bool split = options.contains("-s");
    QCOMPARE(fs::exists(folder / "set.A01"), split);
    // Not there yet: the destination is made, each missing level of it.
    const fs::path out = folder / "new/out";

    ExtractorWindow dialog(program.string());
    QString captionAtDestination;
    std::vector<UserDriver::Step> steps;
    if (!key.isEmpty()) steps.push_back(TypeKey(key));
    steps.push_back([&](QWidget* destination) {
        captionAtDestination = dialog.windowTitle();
        ChooseFolder(Q(out))(destination);
    });
    UserDriver user(steps);
    RunDialog(dialog);

    // The key comes before the destination; nothing else is asked or reported, and the end is
    // told.
    QStringList expected{kDestinationCaption, DoneBox(members.size(), 0, out)};
    if (!key.isEmpty()) expected.prepend(kKeyCaption);
    QCOMPARE(user.seen, expected);
    QCOMPARE(captionAtDestination, QStringLiteral("Quillpak - set.exe"));
    ExpectExtracted(out, members);
    QCOMPARE(ControlById<QProgressBar>(dialog, IdFileProgress)->value(), 100);
    QCOMPARE(ControlById<QProgressBar>(dialog, IdTotalProgress)->value(), 100);
    QCOMPARE(ControlById<QLineEdit>(dialog, IdCurrentFile)->text(), QStringLiteral("ramp.raw"));
    QCOMPARE(dialog.ExitStatus(), kExitOk);
    // A split set's joined copy went to the temporary folder (TMP) and was removed with the run.
    QCOMPARE(Text(ExtractionOptions().tempFolder), Text(folder.string()));
    QCOMPARE(QDir(Q(folder)).entryList({"qp*.tmp"}, QDir::Files | QDir::Hidden), QStringList());
}

void ExtractorTest::unreadableCatalogEndsTheProgram_data() {
    QTest::addColumn<Program>("program");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<int>("failRead");
    QTest::addColumn<bool>("asksKey");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("failure");  // after "Error while reading the archive NAME.\n"
    QTest::addColumn<QString>("detail");   // under both boxes' texts, after the test's folder

    QTest::newRow("the stub by itself")
        << Program::StubAlone << QStringList{} << 0 << false << "Quillpak.bin"
        << "Could not read the archive header" << QString();
    QTest::newRow("no marker") << Program::NoMarker << QStringList{} << 0 << false << "plain.exe"
                               << "This is an invalid or corrupted archive" << QString();
    QTest::newRow("program file missing")
        << Program::Missing << QStringList{} << 0 << false << "gone.exe"
        << "Could not open archive file"
        << "/gone.exe: No such file or directory";
    QTest::newRow("head read short")
        << Program::Encrypted << QStringList{} << 1 << false << "set.exe"
        << "Error while reading catalog" << QString();
    QTest::newRow("wrong key") << Program::Encrypted << QStringList{"tea for three"} << 0 << true
                               << "set.exe"
                               << "This is an invalid or corrupted archive"
                               << "The archive is encrypted: the key given may be wrong.";
    QTest::newRow("key dialog cancelled")
        << Program::Encrypted << QStringList{} << 0 << true << "set.exe" << QString() << QString();
}

// Every failure is told by the engine's report and then the catalog message, both owned by the
// main dialog; a cancelled key question ends the program without a word.
void ExtractorTest::unreadableCatalogEndsTheProgram() {
    QFETCH(Program, program);
    QFETCH(QStringList, keys);
    QFETCH(int, failRead);
    QFETCH(bool, asksKey);
    QFETCH(QString, name);
    QFETCH(QString, failure);
    QFETCH(QString, detail);
    fs::path path = folder / name.toStdString();
    if (program == Program::StubAlone) fs::copy_file(StubFor(folder), path);
    if (program == Program::NoMarker)
        WriteFile(path,
                  "\x7f"
                  "ELF" +
                      std::string(5000, 'x'));
    if (program == Program::Encrypted) path = MakeProgram({"-k", "tea for two"});

    ScopedScriptedHost scripted;
    for (const QString& key : keys) scripted.host.KeyNext(key.toStdString());
    ExtractorWindow dialog(path.string());
    UserDriver user({});
    files::FailNthRead(failRead);
    RunDialog(dialog);

    QCOMPARE(user.seen, QStringList{});  // no destination is asked for
    QCOMPARE(int(scripted.host.keyQuestions.size()), asksKey ? 1 : 0);
    QCOMPARE(dialog.ExitStatus(), failure.isEmpty() ? kExitCancelled : kExitFailure);
    const auto& boxes = scripted.host.boxes;
    if (failure.isEmpty()) {
        QCOMPARE(int(boxes.size()), 0);
        return;
    }
    QCOMPARE(int(boxes.size()), 2);
    const std::string report =
        "Error while reading the archive " + name.toStdString() + ".\n" + failure.toStdString();
    QCOMPARE(Text(boxes[0].text), Text(report));
    QCOMPARE(Text(boxes[0].caption), QStringLiteral("Fatal Error!"));
    QVERIFY(boxes[0].icon == Icon::Error);
    QCOMPARE(Text(boxes[1].text), QStringLiteral("Couldn't load the catalog for the archive."));
    QCOMPARE(Text(boxes[1].caption), QStringLiteral("File error"));
    QVERIFY(boxes[1].icon == Icon::Warning);
    QVERIFY(boxes[0].owner == &dialog && boxes[1].owner == &dialog);
    // The system's reason or the likely cause, where there is one, goes under both texts.
    const QString fullDetail = detail.startsWith('/') ? Q(fs::canonical(folder)) + detail : detail;
    QCOMPARE(Text(boxes[0].detail), fullDetail);
    QCOMPARE(Text(boxes[1].detail), fullDetail);
}

// Scripts tell the endings apart: the destination refused is a cancel, a damaged member a
// failure, even though the other members came out.
void ExtractorTest::exitStatusTellsHowTheRunEnded() {
    const fs::path program = MakeProgram({});
    {
        ExtractorWindow dialog(program.string());
        UserDriver user({[](QWidget* destination) { ClickButton(destination, IdCancel); }});
        RunDialog(dialog);
        QCOMPARE(user.seen, QStringList{kDestinationCaption});
        QCOMPARE(dialog.ExitStatus(), kExitCancelled);
    }
    std::string bytes = ReadFile(program);
    bytes[bytes.size() - 10] ^= 0x5a;  // inside the last member's data
    WriteFile(program, bytes);
    const fs::path out = folder / "out";
    fs::create_directory(out);
    ExtractorWindow dialog(program.string());
    UserDriver user({ChooseFolder(Q(out)), Press(QMessageBox::Ok)});
    RunDialog(dialog);
    QCOMPARE(user.seen.size(), 2);
    QVERIFY2(user.seen[1].startsWith("Fatal Error!: "), qPrintable(user.seen[1]));
    QCOMPARE(dialog.ExitStatus(), kExitFailure);
}

void ExtractorTest::emptyDestinationKeepsTheDialogOpen() {
    const fs::path program = MakeProgram({});
    const fs::path out = folder / "out";
    fs::create_directory(out);
    ExtractorWindow dialog(program.string());
    UserDriver user({ChooseNoFolder(), Press(QMessageBox::Ok), ChooseFolder(Q(out))});
    RunDialog(dialog);

    QCOMPARE(user.seen, (QStringList{kDestinationCaption,
                                     "File error: You must specify a valid destination folder",
                                     kDestinationCaption, DoneBox(members.size(), 0, out)}));
    ExpectExtracted(out, members);
}

void ExtractorTest::temporaryFolderComesFromTheEnvironment_data() {
    QTest::addColumn<bool>("tmpSet");
    QTest::newRow("TMP unset: the destination's") << false;
    QTest::newRow("TMP set: stays") << true;
}

void ExtractorTest::temporaryFolderComesFromTheEnvironment() {
    QFETCH(bool, tmpSet);
    const std::string tmp = (folder / "tmp").string();
    ScopedEnvironment environment("TMP", tmpSet ? std::optional(tmp) : std::nullopt);
    ScopedEnvironment noTmpdir("TMPDIR", std::nullopt);
    InitExtractorState();
    const std::string start = destinationFolder;
    // None: the engine joins a split set beside its output, in the destination.
    QCOMPARE(Text(ExtractionOptions().tempFolder), tmpSet ? Text(tmp) : QString());

    DestinationDialog destination(nullptr);
    QCOMPARE(ControlById<QLineEdit>(destination, IdDestinationFolder)->text(),
             QString::fromStdString(start));
    UserDriver user({ChooseFolder(Q(folder / "out"))});
    QCOMPARE(destination.exec(), int(QDialog::Accepted));
    QCOMPARE(Text(destinationFolder), Q(folder / "out"));
    QCOMPARE(Text(ExtractionOptions().tempFolder), tmpSet ? Text(tmp) : QString());
}

// Browse opens the folder picker over the destination dialog; the folder chosen there replaces
// the typed one.
void ExtractorTest::browsePicksTheFolder() {
    const fs::path picked = folder / "music/takes";
    DestinationDialog destination(nullptr);
    QWidget* pickerOwner = nullptr;
    UserDriver user({[](QWidget* dialog) { ClickButton(dialog, IdBrowse); },
                     [&](QWidget* picker) {
                         pickerOwner = picker->parentWidget();
                         auto* name = picker->findChild<QLineEdit*>("fileNameEdit");
                         QTest::keyClicks(name, Q(picked));
                         QTest::keyClick(name, Qt::Key_Return);
                     },
                     [](QWidget* dialog) { ClickButton(dialog, IdOk); }});
    QCOMPARE(destination.exec(), int(QDialog::Accepted));
    QCOMPARE(user.seen, (QStringList{kDestinationCaption, "Choose the destination folder",
                                     kDestinationCaption}));
    QCOMPARE(pickerOwner, &destination);
    QCOMPARE(Text(destinationFolder), Q(picked));
}

void ExtractorTest::existingFileIsAskedAboutFromTheWorker_data() {
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::newRow("Yes replaces it") << QMessageBox::Yes;
    QTest::newRow("No keeps that file, the run goes on") << QMessageBox::No;
    QTest::newRow("Cancel stops the whole run") << QMessageBox::Cancel;
}

// The question comes from the worker thread; it must show on the GUI thread, owned by the main
// dialog, and its answer must reach the worker.
void ExtractorTest::existingFileIsAskedAboutFromTheWorker() {
    QFETCH(QMessageBox::StandardButton, answer);
    const fs::path program = MakeProgram({});
    const fs::path out = folder / "out";
    WriteFile(out / "music/noise.bin", "older take");
    ExtractorWindow dialog(program.string());
    QWidget* boxOwner = nullptr;
    UserDriver user({ChooseFolder(Q(out)), [&](QWidget* box) {
                         boxOwner = box->parentWidget();
                         Press(answer)(box);
                     }});
    RunDialog(dialog);

    QStringList expected{kDestinationCaption,
                         "Overwrite?: The file noise.bin already exists.\nDo you "
                         "want to overwrite it?"};
    // A run that went to its end says so, counting the file the user kept.
    const qsizetype kept = answer == QMessageBox::No ? 1 : 0;
    if (answer != QMessageBox::Cancel) expected << DoneBox(members.size() - kept, kept, out);
    QCOMPARE(user.seen, expected);
    QCOMPARE(boxOwner, &dialog);
    QCOMPARE(dialog.ExitStatus(), answer == QMessageBox::Cancel ? kExitCancelled : kExitOk);
    if (answer == QMessageBox::Yes) {
        ExpectExtracted(out, members);
    } else if (answer == QMessageBox::No) {
        QCOMPARE(FilesBelow(out), members);
        QVERIFY(ReadFile(out / "music/noise.bin") == "older take");
    } else {
        QCOMPARE(FilesBelow(out), (QStringList{"music/cello.raw", "music/noise.bin"}));
        QVERIFY(ReadFile(out / "music/cello.raw") == ReadFile(folder / "music/cello.raw"));
        QVERIFY(ReadFile(out / "music/noise.bin") == "older take");
    }
}

void ExtractorTest::cancelOnlyAsksTheWorkerToStop_data() {
    QTest::addColumn<QString>("gesture");
    QTest::newRow("Cancel button") << "click";
    QTest::newRow("Esc") << "escape";
    QTest::newRow("close box") << "close";
}

// The user stops the run while the first member is half written: the dialog stays until the
// worker has cleaned up and said it is done, and no partial file is left.
void ExtractorTest::cancelOnlyAsksTheWorkerToStop() {
    QFETCH(QString, gesture);
    const fs::path program = MakeProgram({});
    const fs::path out = folder / "out";
    fs::create_directory(out);
    ExtractorWindow dialog(program.string());
    std::optional<bool> openAfterGesture;
    GuiCall gui;
    // The worker waits at its first progress while the user acts.
    host.onEvent = [&](const JobEvent& event) {
        if (openAfterGesture || event.kind != JobEvent::Kind::Progress || event.percent == 0) {
            return;
        }
        gui.RunFromWorker([&] {
            if (gesture == "click") {
                QTest::mouseClick(ControlById<QPushButton>(dialog, IdCancel), Qt::LeftButton);
            } else if (gesture == "escape") {
                QTest::keyClick(&dialog, Qt::Key_Escape);
            } else {
                dialog.close();
            }
            openAfterGesture = dialog.isVisible();
        });
    };
    UserDriver user({ChooseFolder(Q(out))});
    RunDialog(dialog);

    QVERIFY(openAfterGesture.has_value());
    QVERIFY(*openAfterGesture);
    QCOMPARE(user.seen, QStringList{kDestinationCaption});
    QCOMPARE(FilesBelow(out), QStringList{});
    QCOMPARE(dialog.ExitStatus(), kExitCancelled);
}

void ExtractorTest::aboutItemOpensTheAboutBox() {
    ExtractorWindow dialog(folder.string() + "/unused.exe");
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Quillpak self-extractor"));
    QVERIFY(!ControlById<QPushButton>(dialog, IdExtract)->isVisibleTo(&dialog));
    QCOMPARE(dialog.contextMenuPolicy(), Qt::ActionsContextMenu);
    auto* about = dialog.findChild<QAction*>(QString::number(IdAboutCommand));
    QVERIFY(about);
    QCOMPARE(about->text(), QStringLiteral("&About Decanter..."));

    bool namesProgram = false;
    QStringList lines;
    UserDriver user({[&](QWidget* box) {
        for (auto* label : box->findChildren<QLabel*>()) {
            namesProgram |= label->text() == "Quillpak self-extractor Version 1.0";
            lines << label->text();
        }
        QTest::mouseClick(ControlById<QPushButton>(*box, IdOk), Qt::LeftButton);
    }});
    about->trigger();
    QCOMPARE(user.seen, QStringList{"About Quillpak self-extractor"});
    QVERIFY(namesProgram);
    // The version qpak --version gives; no made-up addresses.
    QVERIFY(lines.contains("Released with Quillpak " QUILLPAK_VERSION " for Linux"));
    for (const QString& line : lines) QVERIFY2(!line.contains("example"), qPrintable(line));
}

void ExtractorTest::everyTextFitsItsDialog_data() {
    QTest::addColumn<int>("dialogId");
    QTest::newRow("main dialog") << int(IdExtractorDialog);
    QTest::newRow("destination") << int(IdDestinationDialog);
    QTest::newRow("key") << int(IdKeyDialog);
    QTest::newRow("about box") << int(IdAboutBox);
}

// No label may be cut and no control may stick out of its dialog, whatever the font.
void ExtractorTest::everyTextFitsItsDialog() {
    QFETCH(int, dialogId);
    std::unique_ptr<QDialog> dialog = MakeDialog(dialogId);
    for (auto* label : dialog->findChildren<QLabel*>()) {
        QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->text()));
    }
    for (const auto& [control, rect] : PlacedControls(*dialog)) {
        QVERIFY2(dialog->rect().contains(rect), qPrintable(control->objectName()));
    }
}

void ExtractorTest::dialogsLookAsTheDesktopExpects_data() {
    everyTextFitsItsDialog_data();
}

// Fixed size with no maximise button; the current-file field neither takes focus nor looks
// editable; OK and Cancel in the desktop's order.
void ExtractorTest::dialogsLookAsTheDesktopExpects() {
    QFETCH(int, dialogId);
    std::unique_ptr<QDialog> dialog = MakeDialog(dialogId);
    QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
    QVERIFY(!(dialog->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(dialog->windowFlags() & Qt::WindowCloseButtonHint);
    QCOMPARE(bool(dialog->windowFlags() & Qt::WindowMinimizeButtonHint),
             dialogId == IdExtractorDialog);

    if (auto* current = ControlById<QLineEdit>(*dialog, IdCurrentFile);
        current && dialogId == IdExtractorDialog) {
        QVERIFY(current->isReadOnly());
        QCOMPARE(current->focusPolicy(), Qt::NoFocus);
        QCOMPARE(current->palette().color(QPalette::Base),
                 current->palette().color(QPalette::Window));
    }
    auto* ok = ControlById<QPushButton>(*dialog, IdOk);
    auto* cancel = ControlById<QPushButton>(*dialog, IdCancel);
    if (ok && cancel) {
        const int layout = dialog->style()->styleHint(QStyle::SH_DialogButtonLayout);
        const bool okFirst =
            layout != QDialogButtonBox::GnomeLayout && layout != QDialogButtonBox::MacLayout;
        QCOMPARE(ok->x() < cancel->x(), okFirst);
        QVERIFY(ok->isDefault() && !cancel->isDefault());
    }
}

void ExtractorTest::destinationShowsALongFolderWhole() {
    // Well past what the field shows of an ordinary folder, within what a small screen allows.
    destinationFolder = "/" + std::string(40, 'a') + "/" + std::string(30, 'b');
    std::unique_ptr<QDialog> destination = MakeDialog(IdDestinationDialog);
    auto* edit = ControlById<QLineEdit>(*destination, IdDestinationFolder);
    QVERIFY(edit->fontMetrics().horizontalAdvance(edit->text()) < edit->width());
    for (const auto& [control, rect] : PlacedControls(*destination)) {
        QVERIFY2(destination->rect().contains(rect), qPrintable(control->objectName()));
    }
    QVERIFY(ControlById<QPushButton>(*destination, IdBrowse)->x() > edit->geometry().right());
}

QTEST_MAIN(ExtractorTest)
#include "ExtractorTest.moc"
