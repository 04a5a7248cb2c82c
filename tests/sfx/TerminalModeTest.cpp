// The self-extracting program run from a terminal, as the real qpak and the build's stub make
// it: without a display it says so instead of aborting, and --to extracts with the terminal's
// questions and exit statuses a script can tell apart.
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "SfxFixture.h"
#include "console/ConsoleJob.h"

using namespace quillpak;

namespace {

struct Run {
    // The status also stays -1 when the run times out, because RunProgram returns before it reads
    // the exit code.
    int status = -1;  // -1: the program crashed
    QString out;
    QString err;
};

// Runs `program` in `folder` with stdin closed and no display unless `display` names one.
Run RunProgram(const fs::path& folder, const fs::path& program, const QStringList& arguments,
               const QString& display = QString()) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // All three are removed so that the program finds no display through X11, Wayland or a forced
    // Qt platform unless one is named.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(name);
    }
    if (!display.isEmpty()) environment.insert("DISPLAY", display);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(QString::fromStdString(folder.string()));
    // With stdin on the null device, the program's questions see no terminal; the "existing file
    // declined" row depends on this to get "cancel" when -y is not given.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QString::fromStdString(program.string()), arguments);
    Run run;
    // On a timeout, out and err stay empty as well.
    if (!process.waitForFinished(120000)) return run;
    if (process.exitStatus() == QProcess::NormalExit) run.status = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

}  // namespace

class TerminalModeTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void withoutADisplayItSaysSo_data();
    void withoutADisplayItSaysSo();
    void extractsWithTheTerminalsAnswers_data();
    void extractsWithTheTerminalsAnswers();

private:
    fs::path MakeProgram(const QStringList& options);

    // Each test row gets a new temporary folder in init; replacing the pointer deletes the
    // previous QTemporaryDir, which removes that folder.
    std::unique_ptr<QTemporaryDir> scratch;
    fs::path folder;
    QStringList members;
};

void TerminalModeTest::init() {
    // Instrumented builds make a stub whose marker lies past the head the program searches.
    if (!STUB_SIZE_LIMITED) QSKIP("an instrumented stub cannot run as a self-extractor");
    scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch->isValid());
    folder = scratch->path().toStdString();
    members = MakeMusicTree(folder);
}

fs::path TerminalModeTest::MakeProgram(const QStringList& options) {
    // qpak's own options go between --sfx and the archive name, and the program is written as
    // set.bin in the scratch folder.
    QString failure = RunQpak(
        folder, QStringList{"a", "-q", "--sfx"} + options + QStringList{"set.bin", "music"});
    // qFatal ends the whole test program, because QVERIFY cannot be used in a function that
    // returns a value.
    if (!failure.isEmpty()) qFatal("%s", qPrintable(failure));
    return folder / "set.bin";
}

void TerminalModeTest::withoutADisplayItSaysSo_data() {
    QTest::addColumn<QString>("display");
    QTest::newRow("no display named") << QString();
    // A display name that nothing serves must be treated the same as having no display at all.
    QTest::newRow("a display nobody serves") << QStringLiteral(":1999");
}

void TerminalModeTest::withoutADisplayItSaysSo() {
    QFETCH(QString, display);
    const fs::path program = MakeProgram({});
    Run run = RunProgram(folder, program, {}, display);
    QCOMPARE(run.status, kExitFailure);
    QVERIFY2(run.err.startsWith("set.bin: this program needs a display to show its window"),
             qPrintable(run.err));
    QVERIFY2(
        run.err.contains("To extract in this terminal instead: " +
                         QString::fromStdString(program.string()) + " --to FOLDER [-y] [-k KEY]\n"),
        qPrintable(run.err));
    // The program must not have made any destination before it gave up.
    QVERIFY(!fs::exists(folder / "out"));
}

void TerminalModeTest::extractsWithTheTerminalsAnswers_data() {
    QTest::addColumn<QStringList>("options");    // qpak's, making the program
    QTest::addColumn<QStringList>("arguments");  // the program's
    QTest::addColumn<bool>("existing");          // a member is already in out/
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");  // on stderr
    QTest::addColumn<bool>("extracted");
    // When outMissing is false, out/ is made before the run, so only the "destination missing" row
    // checks that the program creates it.
    QTest::addColumn<bool>("outMissing");  // out/ is not there before the run: it is made

    const QStringList to{"--to", "out"};
    QTest::newRow("plain") << QStringList{} << to << false << kExitOk << QString() << true << false;
    // The same extraction from an archive made with qpak's split option.
    QTest::newRow("split set") << QStringList{"-s", "64"} << to << false << kExitOk << QString()
                               << true << false;
    QTest::newRow("existing file declined")
        << QStringList{} << to << true << kExitCancelled
        << "The file noise.bin already exists.\nDo you want to overwrite it? [y]es, [n]o, [A]ll, "
           "[N]one, [c]ancel: cancel (standard input is not a terminal; -y answers yes)"
        << false << false;
    // `said` is matched with contains, so "[c]ancel: yes" checks only the end of the overwrite
    // question and the answer given to it.
    QTest::newRow("existing file, -y") << QStringList{} << to + QStringList{"-y"} << true << kExitOk
                                       << "[c]ancel: yes" << true << false;
    QTest::newRow("key given") << QStringList{"-k", "tea for two"}
                               << to + QStringList{"-k", "tea for two"} << false << kExitOk
                               << QString() << true << false;
    // -y and -k bundled into one argument, with the key as the next argument and the folder given
    // as --to=out.
    QTest::newRow("bundled, =value")
        << QStringList{"-k", "tea for two"} << QStringList{"-yk", "tea for two", "--to=out"} << true
        << kExitOk << "[c]ancel: yes" << true << false;
    // The archive is encrypted but the program is given no -k.
    QTest::newRow("key missing")
        << QStringList{"-k", "tea for two"} << to << false << kExitFailure
        << "set.bin: the archive set.bin is encrypted; give its key with -k" << false << false;
    QTest::newRow("wrong key") << QStringList{"-k", "tea for two"}
                               << to + QStringList{"-k", "tea for three"} << false << kExitFailure
                               << "This is an invalid or corrupted archive\nset.bin: The "
                                  "archive is encrypted: the key given may be wrong.\nset.bin: "
                                  "File error\nCouldn't load the catalog for the archive."
                               << false << false;
    QTest::newRow("destination missing: made")
        << QStringList{} << to << false << kExitOk << QString() << true << true;
    // "--to" as the last argument has no value, which gives the usage status.
    QTest::newRow("no folder") << QStringList{} << QStringList{"--to"} << false << kExitUsage
                               << "--to needs a value" << false << false;
    QTest::newRow("unknown argument") << QStringList{} << QStringList{"-x"} << false << kExitUsage
                                      << "unknown argument -x" << false << false;
}

void TerminalModeTest::extractsWithTheTerminalsAnswers() {
    QFETCH(QStringList, options);
    QFETCH(QStringList, arguments);
    QFETCH(bool, existing);
    QFETCH(int, status);
    QFETCH(QString, said);
    QFETCH(bool, extracted);
    QFETCH(bool, outMissing);
    const fs::path program = MakeProgram(options);
    const fs::path out = folder / "out";
    if (!outMissing) fs::create_directories(out);
    // A different content lets the declined rows check that the file was kept, while the
    // extracting rows check that it was replaced.
    if (existing) WriteFile(out / "music/noise.bin", "older take");

    Run run = RunProgram(folder, program, arguments);
    QCOMPARE(run.status, status);
    // An empty `said` is contained in every string, so those rows put no condition on stderr.
    QVERIFY2(run.err.contains(said), qPrintable(run.err));
    // The count counts all four members, the empty one included, and appears only when the run
    // succeeds.
    QCOMPARE(run.out.startsWith("4 members extracted: "), status == kExitOk);
    if (extracted) {
        // Comparing the sorted file list with the member list also shows that nothing extra was
        // written.
        QCOMPARE(FilesBelow(out), members);
        for (const QString& name : members) {
            QVERIFY2(ReadFile(out / name.toStdString()) == ReadFile(folder / name.toStdString()),
                     qPrintable(name));
        }
    } else if (existing) {
        QVERIFY(ReadFile(out / "music/noise.bin") == "older take");
    }
}

// The test itself shows no windows, so it only starts processes and needs no GUI.
QTEST_GUILESS_MAIN(TerminalModeTest)
#include "TerminalModeTest.moc"
