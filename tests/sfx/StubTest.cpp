// Quillpak.bin as the build leaves it beside qpak: the stripped self-extractor followed by the
// archive marker, which must occur nowhere else, and small enough to be searched whole.
#include <QTest>
#include <string>

#include "SfxFixture.h"

using namespace quillpak;

namespace {

const std::string kMarker = "xkqhz{ilvqgk";  // "wjpgyzhkupfj", each character plus one

size_t Occurrences(const std::string& bytes, const std::string& part) {
    size_t count = 0;
    for (size_t at = bytes.find(part); at != std::string::npos; at = bytes.find(part, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace

class StubTest : public QObject {
    Q_OBJECT

private slots:
    void markerOnlyAtTheEnd();
    void strippedProgramFirst();
    void fitsTheSearchedHead();
};

// A marker inside the image would make the extractor look for its archive in the wrong place.
void StubTest::markerOnlyAtTheEnd() {
    const std::string stub = ReadFile(STUB_PATH);
    QVERIFY(stub.ends_with(kMarker));
    QCOMPARE(Occurrences(stub, kMarker), size_t{1});
}

// Stripping after the marker was added would have cut the marker off.
void StubTest::strippedProgramFirst() {
    const std::string stub = ReadFile(STUB_PATH);
    QVERIFY(
        stub.starts_with("\x7f"
                         "ELF"));
    QCOMPARE(Occurrences(stub, ".symtab"), size_t{0});
    QVERIFY((fs::status(STUB_PATH).permissions() & fs::perms::owner_exec) != fs::perms::none);
}

void StubTest::fitsTheSearchedHead() {
    if (!STUB_SIZE_LIMITED) QSKIP("instrumented builds make a larger stub than is shipped");
    QVERIFY(fs::file_size(STUB_PATH) <= 1048576);
}

QTEST_APPLESS_MAIN(StubTest)
#include "StubTest.moc"
