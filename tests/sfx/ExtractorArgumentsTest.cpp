// The self-extractor's arguments in-process: qpak's option rules with the extractor's own options
// and its own words for a mistake.
#include <QTest>

#include "sfx/TerminalMode.h"

using namespace quillpak;

// Feeds argument lists through ParseExtractorArguments and checks the start it picks and the
// message it writes. For a Terminal start it also checks the folder, the -y flag and the key it
// stored. The data function builds one row per case, and rows the parser refuses come from a
// shared helper. Registering ExtractorStart lets it serve as a QTest data column.
Q_DECLARE_METATYPE(quillpak::ExtractorStart)

class ExtractorArgumentsTest : public QObject {
    Q_OBJECT

private slots:
    void startsAsAsked_data();
    void startsAsAsked();
};

void ExtractorArgumentsTest::startsAsAsked_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<ExtractorStart>("start");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("assumeYes");
    // The test compares keyGiven with whether this is non-null, so an empty but non-null string
    // would expect a key that was given and is empty.
    QTest::addColumn<QString>("key");  // null: none given
    QTest::addColumn<QString>("error");

    const auto terminal = ExtractorStart::Terminal;
    QTest::newRow("window") << QStringList{} << ExtractorStart::Window << "" << false << QString()
                            << "";
    // -h wins even after valid options, with nothing said.
    QTest::newRow("help after others") << QStringList{"--to", "out", "-h"} << ExtractorStart::Help
                                       << "" << false << QString() << "";
    QTest::newRow("--to FOLDER") << QStringList{"--to", "out"} << terminal << "out" << false
                                 << QString() << "";
    // -yk bundles -y with -k, and the next argument becomes the key, spaces included.
    QTest::newRow("--to=FOLDER, -yk KEY") << QStringList{"--to=out", "-yk", "tea for two"}
                                          << terminal << "out" << true << "tea for two"
                                          << "";
    // -ktea takes the key from the rest of the same argument, and -y may come last.
    QTest::newRow("-kKEY, -y last")
        << QStringList{"-ktea", "--to", "out", "-y"} << terminal << "out" << true << "tea"
        << "";

    // Refused rows expect UsageError and leave folder, flag and key empty; those columns are never
    // read for them.
    const auto refused = [](const char* name, const QStringList& arguments, const char* error) {
        QTest::newRow(name) << arguments << ExtractorStart::UsageError << "" << false << QString()
                            << error;
    };
    refused("no folder", {"-y"}, "--to FOLDER says where to extract");
    refused("empty folder", {"--to="}, "--to FOLDER says where to extract");
    refused("value missing", {"-y", "--to"}, "--to needs a value");
    refused("unknown in a bundle", {"-yx", "--to", "out"}, "unknown argument -x");
    refused("abbreviated", {"--t", "out"}, "unknown argument --t");
    refused("operand", {"--to", "out", "extra"}, "unknown argument extra");
    // After --, -y is taken as a plain word and rejected instead of read as an option.
    refused("after --", {"--to", "out", "--", "-y"}, "unknown argument -y");
    refused("two keys", {"-ka", "-kb", "--to", "out"}, "give the key only once");
}

void ExtractorArgumentsTest::startsAsAsked() {
    QFETCH(QStringList, arguments);
    QFETCH(ExtractorStart, start);
    QFETCH(QString, error);
    std::vector<std::string> args;
    for (const QString& argument : arguments) args.push_back(argument.toStdString());
    TerminalRequest request;
    std::string said;
    // said is compared whole, so every accepted row requires it to stay empty.
    QCOMPARE(ParseExtractorArguments(args, request, said), start);
    QCOMPARE(QString::fromStdString(said), error);
    // Window, Help and UsageError rows stop here, so their folder, flag and key columns go
    // unchecked.
    if (start != ExtractorStart::Terminal) return;
    QFETCH(QString, folder);
    QFETCH(bool, assumeYes);
    QFETCH(QString, key);
    QCOMPARE(QString::fromStdString(request.folder), folder);
    QCOMPARE(request.assumeYes, assumeYes);
    QCOMPARE(request.keyGiven, !key.isNull());
    // keyText must stay empty when no key was given.
    QCOMPARE(QString::fromStdString(request.keyText), key.isNull() ? QString("") : key);
}

QTEST_GUILESS_MAIN(ExtractorArgumentsTest)
#include "ExtractorArgumentsTest.moc"
