// The file managers' actions run as the program runs them: the progress dialog alone, over real
// archives made by qpak, with the scripted host answering. Extract-here must pick the folder
// rule right (one top-level entry, several, a folder of the archive's name already there) and
// compressing must name its archive as users expect without replacing one that is there.
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <memory>

#include "AppFixture.h"
#include "app/AppState.h"
#include "app/FileManagerActions.h"
#include "app/Settings.h"

using namespace quillpak;

namespace {

using Tree = std::map<std::string, std::string>;  // relative path to bytes

// Turns a path into the QString form that qpak's argument lists take.
QString Q(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// Maps every regular file at any depth below folder by its path relative to folder. Folders
// themselves are not recorded, so empty ones leave no trace. A folder that does not exist gives an
// empty tree, so a wrong destination fails the comparison instead of throwing from the iterator.
Tree ReadTree(const fs::path& folder) {
    Tree tree;
    if (!fs::is_directory(folder)) return tree;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (item.is_regular_file()) {
            tree[fs::relative(item.path(), folder).string()] = ReadFile(item.path());
        }
    }
    return tree;
}

void WriteTree(const fs::path& folder, const Tree& tree) {
    // WriteFile makes the parent folders, so a name such as album/one.wav creates album first.
    for (const auto& [name, bytes] : tree) WriteFile(folder / name, bytes);
}

// The names under `folder`, one level, in order.
QStringList Names(const fs::path& folder) {
    QStringList names;
    for (const auto& item : fs::directory_iterator(folder)) {
        names << QString::fromStdString(item.path().filename().string());
    }
    // Sorted so that the qpak operands, and with them the catalog order, do not depend on the
    // order in which the directory lists its names.
    names.sort();
    return names;
}

// Runs one action over the paths; the callback handed to RunAction returns false whenever it is
// called.
int Run(ActionKind kind, std::vector<std::string> paths) {
    ActionRequest request;
    request.kind = kind;
    request.paths = std::move(paths);
    return RunAction(request, [] { return false; });
}

// The three trees give the three extract-here cases: kSong is one top-level file, kPair is two
// top-level files, and kAlbum is one top-level folder holding two files.
const Tree kSong = {{"song.wav", std::string(3000, 's')}};
const Tree kPair = {{"song.wav", std::string(3000, 's')}, {"notes.txt", "la la la\n"}};
const Tree kAlbum = {{"album/one.wav", std::string(2000, '1')},
                     {"album/two.wav", std::string(2500, '2')}};

}  // namespace

// Registers Tree with Qt's meta-type system so it can be a QTest data column and be read back with
// QFETCH.
Q_DECLARE_METATYPE(Tree)

class ActionsTest : public QObject {
    Q_OBJECT

private slots:
    // QTest calls init before each test function and each data row, so every run gets a new
    // temporary folder. Replacing the pointer destroys the previous QTemporaryDir and its files.
    void init() {
        // A fresh settings file: other tests may leave a key or overwriting on in theirs.
        InitProcessFolders();
        fs::remove(SettingsFilePath());
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        root = fs::path(dir->path().toStdString());
    }

    void extractHerePicksTheFolder_data() {
        QTest::addColumn<Tree>("members");
        QTest::addColumn<QStringList>("present");  // folders in the archive's folder beforehand
        QTest::addColumn<QString>("destination");  // relative to the archive's folder
        // An empty destination means the members land directly in the archive's folder, here.
        // "set" comes from the archive's name, set.qpf, and each folder already there pushes the
        // name on to the next number: "set (2)", then "set (3)".
        QTest::newRow("one file goes beside the archive") << kSong << QStringList() << "";
        QTest::newRow("one folder goes beside the archive") << kAlbum << QStringList() << "";
        QTest::newRow("several go into a folder of the archive's name")
            << kPair << QStringList() << "set";
        QTest::newRow("an existing folder of that name is left alone")
            << kPair << QStringList{"set"} << "set (2)";
        QTest::newRow("and so is the next") << kPair << QStringList{"set", "set (2)"} << "set (3)";
    }
    void extractHerePicksTheFolder() {
        QFETCH(Tree, members);
        QFETCH(QStringList, present);
        QFETCH(QString, destination);
        WriteTree(root / "in", members);
        fs::create_directories(root / "here");
        QStringList operands;
        for (const QString& name : Names(root / "in")) operands << name;
        // qpak runs inside root/in with relative operands, so the stored names are song.wav,
        // notes.txt or album/..., and the archive is written to root/here.
        QCOMPARE(RunQpak(root / "in", QStringList{"a", "-q", Q(root / "here/set.qpf")} + operands),
                 QString());
        const Tree kept = {{"kept.txt", "mine\n"}};
        // A kept.txt in each folder that existed beforehand shows afterwards whether extraction
        // wrote into it.
        for (const QString& folder : present) WriteTree(root / "here" / folder.toStdString(), kept);

        ScopedScriptedHost host;
        QCOMPARE(Run(ActionKind::ExtractHere, {(root / "here/set.qpf").string()}), kActionDone);
        // No box at all: an existing folder with the archive's name is stepped around, never asked
        // about.
        QCOMPARE(host.host.boxes.size(), size_t{0});

        Tree extracted = ReadTree(root / "here" / destination.toStdString());
        for (const QString& folder : present) {
            // Rows with an empty destination have no folders present, so this loop only does work
            // where a new numbered folder was expected.
            if (destination.isEmpty()) break;
            QCOMPARE(ReadTree(root / "here" / folder.toStdString()), kept);
        }
        // Extracting beside the archive means reading root/here itself, which also holds set.qpf;
        // the archive is dropped so only the members are compared.
        extracted.erase("set.qpf");
        QCOMPARE(extracted, members);
    }

    // The window's question, and its No kept the file: nothing is replaced unasked, even with
    // the window's option to overwrite on.
    void extractHereAsksBeforeReplacing() {
        WriteTree(root / "in", kSong);
        QCOMPARE(RunQpak(root / "in", {"a", "-q", Q(root / "one.qpf"), "song.wav"}), QString());
        WriteFile(root / "song.wav", "older\n");
        WriteFile(SettingsFilePath(), "[Miscelanea]\nOverwrite files=TRUE\n");

        ScopedScriptedHost host;
        // No answers the overwrite question and keeps the older file, while the action itself
        // still ends as done.
        host.host.AnswerNext(Answer::No);
        QCOMPARE(Run(ActionKind::ExtractHere, {(root / "one.qpf").string()}), kActionDone);
        QCOMPARE(host.host.boxes.size(), size_t{1});
        QCOMPARE(host.host.boxes[0].caption, std::string("Overwrite?"));
        QCOMPARE(ReadFile(root / "song.wav"), std::string("older\n"));

        // A second run answered with Cancel ends the whole action as cancelled, again keeping the
        // file.
        host.host.AnswerNext(Answer::Cancel);
        QCOMPARE(Run(ActionKind::ExtractHere, {(root / "one.qpf").string()}), kActionCancelled);
        QCOMPARE(ReadFile(root / "song.wav"), std::string("older\n"));
    }

    void compressNamesTheArchive_data() {
        QTest::addColumn<Tree>("files");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QStringList>("present");  // archives there beforehand
        QTest::addColumn<QString>("archive");
        // Expected names: one file drops its extension, a folder keeps its whole name, and several
        // files take the name of the folder holding them. An existing archive pushes the name to
        // "(2)", then "(3)".
        QTest::newRow("a file by its name without extension")
            << kSong << QStringList{"song.wav"} << QStringList() << "song.qpf";
        QTest::newRow("a folder by its whole name")
            << kAlbum << QStringList{"album"} << QStringList() << "album.qpf";
        QTest::newRow("several by the folder holding them")
            << kPair << QStringList{"song.wav", "notes.txt"} << QStringList() << "in.qpf";
        QTest::newRow("an existing archive is kept")
            << kSong << QStringList{"song.wav"} << QStringList{"song.qpf"} << "song (2).qpf";
        QTest::newRow("and so is the next")
            << kSong << QStringList{"song.wav"} << QStringList{"song.qpf", "song (2).qpf"}
            << "song (3).qpf";
    }
    void compressNamesTheArchive() {
        QFETCH(Tree, files);
        QFETCH(QStringList, selected);
        QFETCH(QStringList, present);
        QFETCH(QString, archive);
        WriteTree(root / "in", files);
        // Archives already present hold "old\n", so any replacement of them shows in the check
        // below.
        for (const QString& name : present) WriteFile(root / "in" / name.toStdString(), "old\n");
        std::vector<std::string> paths;
        for (const QString& name : selected) paths.push_back(root / "in" / name.toStdString());

        ScopedScriptedHost host;
        QCOMPARE(Run(ActionKind::Compress, paths), kActionDone);
        QCOMPARE(host.host.boxes.size(), size_t{0});
        for (const QString& name : present) {
            QCOMPARE(ReadFile(root / "in" / name.toStdString()), std::string("old\n"));
        }
        // The new archive is checked by extracting it with qpak into root/out and comparing the
        // result with the files that were compressed, folder paths included.
        QCOMPARE(RunQpak(root, {"x", "-q", "-o", "out", Q(root / "in" / archive.toStdString())}),
                 QString());
        QCOMPARE(ReadTree(root / "out"), files);
    }

private:
    std::unique_ptr<QTemporaryDir> dir;
    fs::path root;
};

QTEST_MAIN(ActionsTest)
#include "ActionsTest.moc"
