// The archiver's shell: start-up order, the menus, keys and prompts from the command table, the
// toolbar, the status bar, the view toggles, the title and the about box.
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <array>
#include <map>

#include "AppFixture.h"
#include "app/AppIds.h"
#include "app/AppState.h"
#include "app/ArchiverApp.h"
#include "app/ArchiverForms.h"
#include "app/Commands.h"
#include "app/FileEntry.h"
#include "app/FileListModel.h"
#include "app/FileListView.h"
#include "app/Icons.h"
#include "app/ListCommands.h"
#include "app/MainWindow.h"
#include "app/Settings.h"
#include "platform/core/ProfileFile.h"
#include "platform/qt/ControlById.h"

using namespace quillpak;

namespace {

// One row per menu entry. text is the label as shown, with any key after a tab; shortcut is parsed
// by QKeySequence, so an empty one means the action must carry no key. An empty toolTip skips the
// tooltip check for that row.
struct MenuItem {
    const char* menu;
    int id;  // 0 for a separator
    const char* text;
    const char* shortcut;
    const char* status;
    const char* toolTip;
};

// The menu bar as users see it, top to bottom.
const MenuItem kMenuBar[] = {
    {"&File", 32782, "&Add File\tIns", "Ins", "Add a file to the list of files to process",
     "Add a file"},
    {"&File", 32783, "Add &Folder", "", "Add a folder to the list of files to process",
     "Add a folder"},
    {"&File", 32775, "&Remove\tDel", "Del", "Remove the selected files from the list",
     "Remove selected"},
    {"&File", 0, "", "", "", ""},
    {"&File", 32774, "&Process\tCtrl+P", "Ctrl+P", "Process the files in the list",
     "Process files"},
    {"&File", 32786, "&Extract\tCtrl+E", "Ctrl+E", "Extract the selected files from an archive",
     "Extract files"},
    {"&File", 0, "", "", "", ""},
    {"&File", 32791, "&Launch", "", "Launch the external file editor", "Launch external editor"},
    {"&File", 0, "", "", "", ""},
    {"&File", 57665, "E&xit\tCtrl+Q", "Ctrl+Q", "Quit the application", "Exit"},
    {"&Edit", 32776, "Select &All\tCtrl+A", "Ctrl+A", "Select all the files in the list", ""},
    {"&Edit", 32777, "Select &Zipped", "", "Select all the compressed files in the list", ""},
    {"&Edit", 32778, "Select &Unzipped", "", "Select all the uncompressed files in the list", ""},
    {"&Edit", 0, "", "", "", ""},
    {"&Edit", 32781, "&Options", "", "Edit the program options", "Edit options"},
    {"&View", 59392, "&Toolbar", "", "Show or hide the toolbar", "Toggle ToolBar"},
    {"&View", 59393, "&Status Bar", "", "Show or hide the status bar", "Toggle StatusBar"},
    {"&Help", 32784, "&Manual\tF1", "F1", "Shows the operation manual of the application",
     "Operation manual"},
    {"&Help", 57664, "&About Quillpak...", "",
     "Display program information, version number and copyright", "About"},
};

// Every key the settings file holds, by section.
const std::pair<const char*, const char*> kSettingsKeys[] = {
    {"When compressing...", "Single output file"},
    {"When compressing...", "Make self-extracting archive"},
    {"When compressing...", "File name/path"},
    {"When creating a single output file...", "Split output"},
    {"When creating a single output file...", "File size"},
    {"When creating a single output file...", "Output drive"},
    {"Encryption", "Use encryption"},
    {"Encryption", "Encryption key"},
    {"Output path", "When compressing"},
    {"Output path", "When decompressing"},
    {"Miscelanea", "Use maximum compression"},
    {"Miscelanea", "Overwrite files"},
    {"Miscelanea", "Recurse sub-directories"},
    {"Miscelanea", "Erase files on media"},
};

// The keys of the settings file at `path` that are missing, as "section/key".
QStringList MissingSettingsKeys(const std::string& path) {
    ProfileFile profile;
    profile.Load(path);
    QStringList missing;
    for (auto [section, key] : kSettingsKeys) {
        // The default is a value no stored setting is expected to hold, so getting it back means
        // the key is absent; a key present with an empty value still counts as present.
        if (profile.Get(section, key, "\x01") == "\x01")
            missing << QString("%1/%2").arg(section, key);
    }
    return missing;
}

// Matches the menu bar action's text exactly, ampersand included, and returns null when no menu
// has that title.
QMenu* MenuTitled(QMainWindow& frame, const QString& title) {
    for (QAction* item : frame.menuBar()->actions()) {
        if (item->text() == title) return item->menu();
    }
    return nullptr;
}

}  // namespace

// Qt Test runs each private slot as one test case, in declaration order; a slot ending in _data
// supplies the rows for the slot of the same name without that suffix.
class ShellTest : public QObject {
    Q_OBJECT

private slots:
    void menusKeysAndPromptsFollowTheTable();
    void toolbarHoldsItsButtonsInOrder();
    void iconsAreDrawnAtEverySize_data();
    void iconsAreDrawnAtEverySize();
    void statusBarShowsReadyAndThePromptOfTheHighlightedItem();
    void everyKeyReachesOneThingOnly();
    void viewMenuTogglesToolbarAndStatusBar();
    void titleAndAboutBox();
    void keyDialogNamesTheArchiveAndGivesWhatWasTyped();
    void startUpLoadsSettingsBeforeAddingTheStartupFile();
};

// Walks kMenuBar in order and compares each row with the next unvisited action of its menu, so
// both the order and the content of every menu are checked.
void ShellTest::menusKeysAndPromptsFollowTheTable() {
    ArchiverWindow window;
    MainWindow& frame = *window.frame;
    QStringList titles;
    for (QAction* item : frame.menuBar()->actions()) titles << item->text();
    QCOMPARE(titles, QStringList({"&File", "&Edit", "&View", "&Help"}));
    // Counts how many rows each menu has used so far, keyed by menu title.
    std::map<QString, int> position;
    for (const MenuItem& expected : kMenuBar) {
        QMenu* menu = MenuTitled(frame, QString::fromLatin1(expected.menu));
        QVERIFY(menu);
        // Post-increment: the third "&File" row reads action 2, then the cursor moves to 3.
        int at = position[expected.menu]++;
        QVERIFY2(at < menu->actions().size(), expected.text);
        QAction* item = menu->actions()[at];
        if (expected.id == 0) {
            QVERIFY(item->isSeparator());
            continue;
        }
        // Each action's object name is its command id written in decimal.
        QCOMPARE(item->objectName(), QString::number(expected.id));
        QCOMPARE(item->text(), QString::fromLatin1(expected.text));
        QCOMPARE(item->shortcut(), QKeySequence(QString::fromLatin1(expected.shortcut)));
        QCOMPARE(item->statusTip(), QString::fromLatin1(expected.status));
        // Rows with an empty tooltip are not compared, since those actions are not on the toolbar.
        if (*expected.toolTip) QCOMPARE(item->toolTip(), QString::fromLatin1(expected.toolTip));
    }
    // After the walk, each count equals the number of table rows for that menu, so any extra
    // action in a menu fails here.
    for (auto& [title, count] : position) {
        QCOMPARE(MenuTitled(frame, title)->actions().size(), count);
    }
}

void ShellTest::toolbarHoldsItsButtonsInOrder() {
    ArchiverWindow window;
    // The toolbar is found by its object name, the decimal text of IdToolBar.
    auto* toolBar = window.frame->findChild<QToolBar*>(QString::number(IdToolBar));
    QVERIFY(toolBar);
    QStringList order;
    for (QAction* item : toolBar->actions()) {
        // Separators are recorded as "|", so the comparison below checks the grouping as well as
        // the order, and every real button must have an icon.
        order << (item->isSeparator() ? QStringLiteral("|") : item->objectName());
        if (!item->isSeparator()) QVERIFY2(!item->icon().isNull(), qPrintable(item->toolTip()));
    }
    QCOMPARE(order, QStringList({"32782", "32775", "|", "32786", "|", "32774", "|", "32781", "|",
                                 "57664"}));
    // Action() looks an action up by command id; the same action serves the menu and the toolbar,
    // so its tooltip is the toolbar's tip.
    QCOMPARE(window.frame->Action(CmdProcess)->toolTip(), QStringLiteral("Process files"));
}

// The icons are SVG resources: without the resource registered, or without Qt's SVG icon engine
// and image plugin at run time, they come out empty, and the toolbar and list show blank squares.
void ShellTest::iconsAreDrawnAtEverySize_data() {
    QTest::addColumn<QIcon>("icon");
    // Each icon becomes one data row, named after its status index or command id, so a failure
    // shows which picture is blank.
    QTest::newRow("program") << ProgramIcon();
    const std::array<QIcon, kStatusIconCount> status = StatusIcons();
    for (size_t i = 0; i < status.size(); ++i) QTest::addRow("status %zu", i) << status[i];
    for (int command : {CmdAddFile, CmdRemove, CmdExtract, CmdProcess, CmdOptions, CmdAbout}) {
        QTest::addRow("command %d", command) << CommandIcon(command);
    }
}

void ShellTest::iconsAreDrawnAtEverySize() {
    QFETCH(QIcon, icon);
    for (int size : {16, 32, 48}) {
        // The pixmap is requested at the exact square size.
        const QImage image = icon.pixmap(QSize(size, size)).toImage();
        // This fails if the icon engine returns a smaller image than the size asked for.
        QCOMPARE(image.size(), QSize(size, size));
        int opaque = 0;
        for (int y = 0; y < size; ++y) {
            // Only pixels with full alpha 255 count; anti-aliased edges do not.
            for (int x = 0; x < size; ++x) opaque += qAlpha(image.pixel(x, y)) == 255;
        }
        // Every picture covers a good part of its square with solid colour.
        QVERIFY2(opaque >= size * size / 5, qPrintable(QString("%1 px: %2").arg(size).arg(opaque)));
    }
}

void ShellTest::statusBarShowsReadyAndThePromptOfTheHighlightedItem() {
    ArchiverWindow window;
    // The window is shown and exposed first, because isVisible on the status bar label only
    // becomes true once the frame itself is on screen.
    window.frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.frame.get()));
    QStatusBar* status = window.frame->statusBar();
    // The permanent "Ready" label is found by its object name.
    auto* ready = status->findChild<QLabel*>(QStringLiteral("Ready"));
    QVERIFY(ready && ready->isVisible());
    QCOMPARE(ready->text(), QStringLiteral("Ready"));
    QAction* item = window.frame->Action(CmdAddFolder);
    // showStatusText sends the action's status tip to the frame, which the status bar shows as a
    // temporary message.
    item->showStatusText(window.frame.get());
    QCOMPARE(status->currentMessage(),
             QStringLiteral("Add a folder to the list of files to process"));
    // While a temporary message is shown the Ready label is hidden, and clearing the message
    // brings it back.
    QVERIFY(!ready->isVisible());
    status->clearMessage();
    QVERIFY(ready->isVisible());
}

// The window's keys, the list's own (Enter, the menu keys) and the pane keys of the accelerator
// table: no key may stand for two things, or one of them would never be reached.
void ShellTest::everyKeyReachesOneThingOnly() {
    ArchiverWindow window;
    // Keys handled by the list view and the pane switching are seeded first, so any command
    // shortcut that collides with them is reported like a duplicate between two commands.
    std::map<QString, QString> owner{{"Return", "list"}, {"Enter", "list"},
                                     {"Menu", "list"},   {"Shift+F10", "list"},
                                     {"F6", "panes"},    {"Shift+F6", "panes"}};
    for (const Command& command : CommandTable()) {
        // Table rows with id 0 have no action and are skipped.
        if (command.id == 0) continue;
        for (const QKeySequence& key : window.frame->Action(command.id)->shortcuts()) {
            // toString gives the portable text form, for example "Ctrl+P", which is the form the
            // seeded keys use.
            const QString name = key.toString();
            QVERIFY2(!owner.contains(name), qPrintable(name + " twice"));
            owner[name] = QString::number(command.id);
        }
    }
    // Add File is the one command with two keys, Insert and Ctrl+O, and both must be listed in
    // that order.
    QCOMPARE(window.frame->Action(CmdAddFile)->shortcuts(),
             QList<QKeySequence>({QKeySequence(Qt::Key_Insert), QKeySequence("Ctrl+O")}));
    window.frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.frame.get()));
    // Ctrl+Q is the Exit key; the window must close through the shortcut itself.
    QTest::keyClick(window.frame.get(), Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(!window.frame->isVisible());
}

void ShellTest::viewMenuTogglesToolbarAndStatusBar() {
    ArchiverWindow window;
    window.frame->show();
    auto* toolBar = window.frame->findChild<QToolBar*>(QString::number(IdToolBar));
    // Both bars start visible; each toggle hides its bar, and a second toggle shows it again.
    QVERIFY(toolBar->isVisible() && window.frame->statusBar()->isVisible());
    window.frame->Action(CmdToggleToolbar)->trigger();
    window.frame->Action(CmdToggleStatusBar)->trigger();
    QVERIFY(!toolBar->isVisible() && !window.frame->statusBar()->isVisible());
    window.frame->Action(CmdToggleToolbar)->trigger();
    window.frame->Action(CmdToggleStatusBar)->trigger();
    QVERIFY(toolBar->isVisible() && window.frame->statusBar()->isVisible());
}

void ShellTest::titleAndAboutBox() {
    ArchiverWindow window;
    QCOMPARE(window.frame->windowTitle(),
             QStringLiteral("Quillpak - Media file Compressor/Archiver"));
    AboutBox about(ArchiverAboutForm(), window.frame.get());
    QCOMPARE(about.windowTitle(), QStringLiteral("About Quillpak"));
    QStringList lines;
    // Labels with empty text are skipped, so the count covers only lines of text.
    for (QLabel* label : about.findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) lines << label->text();
    }
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.front(), QStringLiteral("Quillpak Version 1.0"));
    auto* icon = ControlById<QLabel>(about, IdProgramIcon);
    QVERIFY(icon && !icon->pixmap().isNull());
    // The zero-delay timer fires inside exec's event loop and clicks OK; without it exec would
    // block the test.
    QTimer::singleShot(0, [&] { ControlById<QPushButton>(about, IdOk)->click(); });
    QCOMPARE(about.exec(), int(QDialog::Accepted));
}

// The archiver's key question shows the archive's name between its two texts, where it cannot be
// edited, says under the key what a key does in each format, and hands back the key exactly as
// typed: a sealed archive's key keeps its case, its blanks and its length.
void ShellTest::keyDialogNamesTheArchiveAndGivesWhatWasTyped() {
    // The form gives the layout and the text, and the archive name is passed in; no parent widget
    // is given.
    KeyDialog dialog(ArchiverKeyForm(), "locked.qpf", nullptr);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Quillpak - Decryption key"));
    auto* name = ControlById<QLineEdit>(dialog, IdArchiveName);
    QVERIFY(name && name->isReadOnly());
    QCOMPARE(name->text(), QStringLiteral("locked.qpf"));
    QStringList texts;
    // findChildren returns the labels in creation order, so the first two are the texts on either
    // side of the archive name.
    for (QLabel* label : dialog.findChildren<QLabel*>()) texts << label->text();
    QCOMPARE(
        texts.mid(0, 2),
        QStringList({"The archive", "is encrypted. Please insert below the key to decrypt it."}));
    QCOMPARE(texts.size(), 3);
    QVERIFY(texts[2].contains("sealed with real encryption") && texts[2].contains("only hides"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The key field must have focus as soon as the dialog appears, so typing goes straight into
    // it.
    QCOMPARE(QApplication::focusWidget(), ControlById<QWidget>(dialog, IdKey));
    // Worked length: the 9 characters of " My key, " plus 300 'k' plus one blank give 310,
    // checking that no cap, trimming or case change is applied.
    const QString typed = QStringLiteral(" My key, ") + QString(300, 'k') + ' ';
    // Typed through an input method: key events carry only ASCII.
    const QString composed = QStringLiteral("ünï");
    QTest::keyClicks(ControlById<QLineEdit>(dialog, IdKey), typed);
    // insert adds the text without key events, the way an input method commits it.
    ControlById<QLineEdit>(dialog, IdKey)->insert(composed);
    // Return accepts the dialog through its default button.
    QTest::keyClick(ControlById<QLineEdit>(dialog, IdKey), Qt::Key_Return);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // KeyText is a std::string; toStdString encodes in UTF-8, so the non-ASCII part is compared
    // byte for byte in that encoding.
    QCOMPARE(dialog.KeyText(), (typed + composed).toStdString());
}

// The settings are loaded, and written back in full, before the startup file is added: an
// encrypted archive's key question comes up with the options at their loaded values and the
// settings file already holding every key. A second argument is ignored.
void ShellTest::startUpLoadsSettingsBeforeAddingTheStartupFile() {
    QTemporaryDir folder;
    fs::path dir = folder.path().toStdString();
    WriteSine(dir / "a.wav", 5000);
    // Builds an archive encrypted with "secret1" holding a.wav; an empty result means the tool
    // reported nothing.
    QCOMPARE(RunQpak(dir, {"a", "-k", "secret1", "locked.qpf", "a.wav"}), QString());
    const std::string settings =
        QCoreApplication::applicationDirPath().toStdString() + "/Quillpak.ini";
    // The settings file beside the executable is removed, so only start-up can create it.
    fs::remove(settings);
    HookedHost host;
    host.scripted.KeyNext("secret1");
    // The global options are reset before start-up, so only loading can set them.
    theOptions = ProgramOptions{};
    bool loadedWhenAsked = false;
    // This starting text remains if the key question never comes, and the comparison below then
    // fails.
    QStringList missingWhenAsked{"no key question"};
    host.onAskKey = [&] {
        // These are sampled at the moment the key question opens, which is during the loading of
        // the startup archive.
        loadedWhenAsked = theOptions.recurseSubfolders && theOptions.splitFileSize > 0;
        missingWhenAsked =
            fs::exists(settings) ? MissingSettingsKeys(settings) : QStringList{"no settings file"};
    };
    std::string first = (dir / "locked.qpf").string();
    std::string second = (dir / "a.wav").string();
    char program[] = "quillpak";
    // argv holds the program name, the archive and a second path, which must be ignored.
    std::vector<char*> argv{program, first.data(), second.data()};
    ArchiverApp app;
    QVERIFY(app.Start(3, argv.data()));
    QCOMPARE(SettingsFilePath(), settings);
    QVERIFY(loadedWhenAsked);
    QCOMPARE(missingWhenAsked, QStringList());
    // The list holds the archive's member, not the second argument's file.
    QCOMPARE(RowTexts(app.Frame()->View(), 0), QStringList({"a.wav"}));
    QCOMPARE(Rows(app.Frame()->View()).front()->path, std::string(".\\a.wav"));
    // startupFile keeps the first argument exactly as given, and programFolder is the executable's
    // folder.
    QCOMPARE(startupFile, first);
    QCOMPARE(
        programFolder,
        fs::path(QCoreApplication::applicationFilePath().toStdString()).parent_path().string());
    QVERIFY(app.Frame()->isVisible());
}

QTEST_MAIN(ShellTest)
#include "ShellTest.moc"
