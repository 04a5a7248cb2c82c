// Fixture files and the qpak runner.
#include "SfxFixture.h"

#include <QProcess>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <random>

#include "archive/SelfExtracting.h"

namespace quillpak {

namespace {

// 16-bit stereo sine: codes well, so the member is stored coded.
std::string SineSamples(size_t frames) {
    // Each frame writes the same sample to both channels, low byte first, so 75000 frames give
    // 300000 bytes; the amplitude of 12000 keeps every sample inside the int16 range.
    std::string bytes;
    for (size_t i = 0; i < frames; ++i) {
        auto sample = static_cast<int16_t>(12000 * std::sin(static_cast<double>(i) * 0.031));
        for (int channel = 0; channel < 2; ++channel) {
            bytes += static_cast<char>(sample & 0xff);
            bytes += static_cast<char>((sample >> 8) & 0xff);
        }
    }
    return bytes;
}

// A fixed seed gives the same bytes on every run, and only the low 8 bits of each 32-bit draw are
// kept.
std::string RandomBytes(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
    return bytes;
}

std::string Ramp(size_t count) {
    std::string bytes(count, '\0');
    // Dividing by 3 repeats each value three times, so bytes 0..2 are 0 and bytes 3..5 are 1; the
    // char wraps after 768 bytes.
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(i / 3);
    return bytes;
}

}  // namespace

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads back as an empty string, the same as an empty file.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    // Parent folders are made first so that members two folders down, such as music/takes/day1,
    // can be written.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

QStringList MakeMusicTree(const fs::path& folder) {
    // 75 000 frames of 4 bytes: about two extraction steps of 100 blocks.
    const std::vector<std::pair<std::string, std::string>> members{
        {"music/cello.raw", SineSamples(75000)},
        {"music/noise.bin", RandomBytes(70000, 7)},
        {"music/silence.raw", ""},
        {"music/takes/day1/ramp.raw", Ramp(40000)},
    };
    QStringList names;
    for (const auto& [name, bytes] : members) {
        WriteFile(folder / name, bytes);
        names << QString::fromStdString(name);
    }
    return names;
}

fs::path StubFor(const fs::path& folder) {
    if (STUB_SIZE_LIMITED) return STUB_PATH;
    const fs::path standIn = folder / "program/Quillpak.bin";
    if (!fs::exists(standIn)) {
        const auto marker = MakeArchiveMarker();
        // ELF magic, 64 KiB of zeros, then the marker as the very last bytes.
        WriteFile(standIn,
                  "\x7f"
                  "ELF" +
                      std::string(65536, '\0') + std::string(marker.begin(), marker.end()));
        fs::copy_file(QPAK_PATH, folder / "program/qpak");
    }
    return standIn;
}

QString RunQpak(const fs::path& folder, const QStringList& arguments) {
    // The qpak that is run is always the one beside the stub StubFor chose, so that it copies that
    // stub into the program it makes.
    const fs::path program = StubFor(folder).parent_path() / "qpak";
    QProcess qpak;
    qpak.setWorkingDirectory(QString::fromStdString(folder.string()));
    qpak.start(QString::fromStdString(program.string()), arguments);
    // After two minutes without finishing, the run is reported as a failure; a crash falls through
    // to the message with the stderr text.
    if (!qpak.waitForFinished(120000)) return "qpak did not finish";
    if (qpak.exitStatus() == QProcess::NormalExit && qpak.exitCode() == 0) return {};
    return "qpak " + arguments.join(' ') +
           " failed: " + QString::fromLocal8Bit(qpak.readAllStandardError());
}

QStringList FilesBelow(const fs::path& folder) {
    QStringList found;
    // The error_code overload leaves a missing folder with an empty list instead of throwing.
    std::error_code error;
    for (const auto& item : fs::recursive_directory_iterator(folder, error)) {
        if (item.is_regular_file()) {
            found << QString::fromStdString(fs::relative(item.path(), folder).string());
        }
    }
    // Sorting makes the list comparable to MakeMusicTree's names, which are already in this order
    // (cello, noise, silence, takes/...).
    found.sort();
    return found;
}

}  // namespace quillpak
