// The settings file: what a start-up reads from a file as a user or an older run left it, what
// it writes back, and where the file lives.
#include "app/Settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/AppState.h"

namespace quillpak {

namespace {

// Exercises the loading, saving and placement of the settings file. Each test gets a fresh
// temporary folder as programFolder and starts with theOptions value-initialised. It then writes
// or omits an ini file, calls LoadSettings or SaveSettings, and compares theOptions field by field
// with ResetOptions' defaults plus the changes it expects. LoadSettings also rewrites the file it
// read, so the tests check that text as well, along with the file's mode and the folder chosen
// when the program folder cannot hold it. TearDown clears XDG_CONFIG_HOME, programFolder and
// theOptions and deletes the sandbox, so no test sees another's state.
std::string ReadText(const std::string& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// Each field is compared with its own EXPECT_EQ, so a failure names the field that differs.
// fastCompression is among the fields compared.
void ExpectSameOptions(const ProgramOptions& actual, const ProgramOptions& expected) {
    EXPECT_EQ(actual.singleOutputFile, expected.singleOutputFile);
    EXPECT_EQ(actual.selfExtracting, expected.selfExtracting);
    EXPECT_EQ(actual.outputFileName, expected.outputFileName);
    EXPECT_EQ(actual.splitMode, expected.splitMode);
    EXPECT_EQ(actual.splitFileSize, expected.splitFileSize);
    EXPECT_EQ(actual.outputDrive, expected.outputDrive);
    EXPECT_EQ(actual.useEncryption, expected.useEncryption);
    EXPECT_EQ(actual.encryptionKey, expected.encryptionKey);
    EXPECT_EQ(actual.compressedFolder, expected.compressedFolder);
    EXPECT_EQ(actual.decompressedFolder, expected.decompressedFolder);
    EXPECT_EQ(actual.maximumCompression, expected.maximumCompression);
    EXPECT_EQ(actual.overwriteFiles, expected.overwriteFiles);
    EXPECT_EQ(actual.recurseSubfolders, expected.recurseSubfolders);
    EXPECT_EQ(actual.eraseMediaFirst, expected.eraseMediaFirst);
    EXPECT_EQ(actual.extendedFormat, expected.extendedFormat);
    EXPECT_EQ(actual.fastCompression, expected.fastCompression);
}

// The defaults are what ResetOptions produces, and they are the baseline every load case changes.
ProgramOptions Defaults() {
    ProgramOptions options;
    ResetOptions(options);
    return options;
}

// This is the exact text LoadSettings writes when no file exists: every group and key in this
// order, spelled as here, with TRUE and FALSE in upper case.
constexpr const char* kDefaultFile =
    "[When compressing...]\n"
    "Single output file=FALSE\n"
    "Make self-extracting archive=FALSE\n"
    "File name/path=\n"
    "[When creating a single output file...]\n"
    "Split output=0\n"
    "File size=1423\n"
    "Output drive=\n"
    "[Encryption]\n"
    "Use encryption=FALSE\n"
    "Encryption key=\n"
    "[Output path]\n"
    "When compressing=\n"
    "When decompressing=\n"
    "[Miscelanea]\n"
    "Use maximum compression=FALSE\n"
    "Overwrite files=FALSE\n"
    "Recurse sub-directories=TRUE\n"
    "Erase files on media=FALSE\n"
    "Use extended format=FALSE\n"
    "Use fast compression=FALSE\n";

class SettingsTest : public ::testing::Test {
protected:
    // mkdtemp fills in the X's with a unique name and creates the folder. theOptions is emptied
    // rather than reset, so a load that skipped a default would show up in the comparison.
    void SetUp() override {
        char pattern[] = "/tmp/settings-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        sandbox = pattern;
        programFolder = sandbox;
        theOptions = ProgramOptions{};
    }
    void TearDown() override {
        ::unsetenv("XDG_CONFIG_HOME");
        programFolder.clear();
        theOptions = ProgramOptions{};
        // The single-quoted path is removed with the whole sandbox, including any config folder a
        // test made inside it.
        std::system(("rm -rf '" + sandbox + "'").c_str());
    }

    // The file is expected directly in the program folder, which SetUp points at the sandbox.
    std::string IniPath() const { return sandbox + "/Quillpak.ini"; }
    void WriteIni(const std::string& text) const { std::ofstream(IniPath()) << text; }

    std::string sandbox;
};

TEST_F(SettingsTest, WithoutAFileStartUpWritesEveryKeyWithItsDefaultPrivately) {
    LoadSettings();
    EXPECT_EQ(SettingsFilePath(), IniPath());
    EXPECT_EQ(ReadText(IniPath()), kDefaultFile);
    struct stat info;
    ASSERT_EQ(::stat(IniPath().c_str(), &info), 0);
    // Only the owner may read or write the new file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ExpectSameOptions(theOptions, Defaults());
}

// expect turns the defaults into the expected options; an empty lambda means the file's values are
// all rejected.
struct LoadCase {
    const char* name;
    std::string file;
    std::function<void(ProgramOptions&)> expect;  // changes to the defaults
};

// This prefix turns single output on with a valid name, so the split group that follows it is
// read.
const char* const kSingle =
    "[When compressing...]\nSingle output file=TRUE\nFile name/path=out.qpf\n";

std::string Single(const std::string& more) {
    return std::string(kSingle) + more;
}

void SingleOn(ProgramOptions& o) {
    o.singleOutputFile = true;
    o.outputFileName = "out.qpf";
}

std::vector<LoadCase> LoadCases() {
    // File size is counted in KB, so each loaded size is multiplied by 1024.
    const std::string split = "[When creating a single output file...]\n";
    return {
        {"one-character name turns single output off",
         "[When compressing...]\nSingle output file=TRUE\nFile name/path=a\n"
         "Make self-extracting archive=TRUE\n",
         [](ProgramOptions&) {}},
        {"group is not read while single output is off",
         "[When compressing...]\nSingle output file=FALSE\nFile name/path=out.qpf\n"
         "[When creating a single output file...]\nSplit output=1\nFile size=10\n",
         [](ProgramOptions&) {}},
        {"split into files without a size takes 4096 KB", Single(split + "Split output=1\n"),
         [](ProgramOptions& o) {
             SingleOn(o);
             o.splitMode = SplitFiles;
             o.splitFileSize = 4096 * 1024;
         }},
        {"a one-digit size is kept: 8 gives 8,192 bytes",
         Single(split + "Split output=1\nFile size=8\n"),
         [](ProgramOptions& o) {
             SingleOn(o);
             o.splitMode = SplitFiles;
             o.splitFileSize = 8192;
         }},
        {"size 10 gives 10,240 bytes", Single(split + "Split output=1\nFile size=10\n"),
         [](ProgramOptions& o) {
             SingleOn(o);
             o.splitMode = SplitFiles;
             o.splitFileSize = 10240;
         }},
        {"a size beyond 32 bits of bytes is kept whole",
         Single(split + "Split output=1\nFile size=4194305\n"),
         [](ProgramOptions& o) {
             SingleOn(o);
             o.splitMode = SplitFiles;
             o.splitFileSize = int64_t{4194305} * 1024;
         }},
        {"zero, negative, non-numeric and oversized sizes turn splitting off",
         Single(split + "Split output=1\nFile size=-10\n"), SingleOn},
        {"size 00", Single(split + "Split output=1\nFile size=00\n"), SingleOn},
        {"size xyz", Single(split + "Split output=1\nFile size=xyz\n"), SingleOn},
        {"size 4294967296", Single(split + "Split output=1\nFile size=4294967296\n"), SingleOn},
        {"unknown split mode is no split", Single(split + "Split output=3\nFile size=10\n"),
         SingleOn},
        {"volumes without a drive turn splitting off", Single(split + "Split output=2\n"),
         SingleOn},
        {"a drive that is not a folder path turns splitting off",
         Single(split + "Split output=2\nOutput drive=A:\n"), SingleOn},
        {"volumes on a mount point",
         Single(split + "Split output=2\nOutput drive=/media/user/USB\n"),
         [](ProgramOptions& o) {
             SingleOn(o);
             o.splitMode = SplitVolumes;
             o.outputDrive = "/media/user/USB";
         }},
        {"a five-character key turns encryption off",
         "[Encryption]\nUse encryption=TRUE\nEncryption key=abcde\n", [](ProgramOptions&) {}},
        {"a six-character key, the shortest the dialog takes, is loaded",
         "[Encryption]\nUse encryption=TRUE\nEncryption key=abc de\n",
         [](ProgramOptions& o) {
             o.useEncryption = true;
             o.encryptionKey = "abc de";
         }},
        {"lower-case true is false",
         "[Encryption]\nUse encryption=true\nEncryption key=abcdefgh\n"
         "[Miscelanea]\nRecurse sub-directories=true\nUse maximum compression=true\n",
         [](ProgramOptions& o) { o.recurseSubfolders = false; }},
        {"a file that says to overwrite keeps saying it", "[Miscelanea]\nOverwrite files=TRUE\n",
         [](ProgramOptions& o) { o.overwriteFiles = true; }},
        {"the extended format", "[Miscelanea]\nUse extended format=TRUE\n",
         [](ProgramOptions& o) { o.extendedFormat = true; }},
        {"lower-case true leaves the extended format off",
         "[Miscelanea]\nUse extended format=true\n", [](ProgramOptions&) {}},
        {"folders get their final slash; a backslash is a name character",
         "[Output path]\nWhen compressing=/home/u/packed\nWhen decompressing=/home/u/a\\b/\n",
         [](ProgramOptions& o) {
             o.compressedFolder = "/home/u/packed/";
             o.decompressedFolder = "/home/u/a\\b/";
         }},
    };
}

TEST_F(SettingsTest, LoadingGuardsEachGroupAndNormalisesWhatItKeeps) {
    for (const LoadCase& c : LoadCases()) {
        SCOPED_TRACE(c.name);
        WriteIni(c.file);
        ProgramOptions expected = Defaults();
        c.expect(expected);
        // theOptions is emptied before each case so nothing from the previous case carries over.
        theOptions = ProgramOptions{};
        LoadSettings();
        ExpectSameOptions(theOptions, expected);
    }
}

TEST_F(SettingsTest, TheWriteBackStoresWhatWasLoadedAndKeepsForeignLines) {
    WriteIni(
        "; written by hand\n"
        "[When compressing...]\n"
        "Single output file=TRUE\n"
        "File name/path=a\n"
        "[Encryption]\n"
        "Use encryption=TRUE\n"
        "Encryption key=abcde\n"
        "[Mine]\n"
        "colour=blue\n");
    LoadSettings();
    std::string text = ReadText(IniPath());
    // Rejected values are written back as the values actually loaded. Within the group, the file's
    // own lines keep their places, and the missing key comes after them.
    EXPECT_TRUE(
        text.starts_with("; written by hand\n[When compressing...]\n"
                         "Single output file=FALSE\nFile name/path=\n"
                         "Make self-extracting archive=FALSE\n"))
        << text;
    // The unknown group and its line come through unchanged after the rewritten Encryption group.
    EXPECT_NE(text.find("Use encryption=FALSE\nEncryption key=\n[Mine]\ncolour=blue\n"),
              std::string::npos)
        << text;
}

// Every option differs from its default except fastCompression.
ProgramOptions EveryFieldSet() {
    ProgramOptions options;
    options.singleOutputFile = true;
    options.selfExtracting = true;
    options.outputFileName = "/home/u/set.exe";
    options.splitMode = SplitFiles;
    options.splitFileSize = 100 * 1024;
    options.outputDrive = "/media/u/STICK";
    options.useEncryption = true;
    // The key holds spaces, = and ;, which must come through the file unchanged.
    options.encryptionKey = " key with = and ; ";
    options.compressedFolder = "/home/u/packed/";
    options.decompressedFolder = "/home/u/out/";
    options.maximumCompression = true;
    options.overwriteFiles = false;
    options.recurseSubfolders = false;
    options.eraseMediaFirst = true;
    options.extendedFormat = true;
    return options;
}

// Only the value of the chosen split mode is loaded: the drive for volumes, the size for files.
TEST_F(SettingsTest, WhatSaveWritesIsWhatTheNextStartLoads) {
    for (SplitMode mode : {SplitFiles, SplitVolumes}) {
        SCOPED_TRACE(mode);
        ProgramOptions saved = EveryFieldSet();
        saved.splitMode = mode;
        theOptions = saved;
        SaveSettings();
        theOptions = ProgramOptions{};
        LoadSettings();
        // With split into files, the output drive is not loaded back, so it is expected empty.
        if (mode == SplitFiles) saved.outputDrive.clear();
        // With split into volumes, the size is not loaded back, so it is expected to be
        // kDefaultSplitFileSize.
        if (mode == SplitVolumes) saved.splitFileSize = kDefaultSplitFileSize;
        ExpectSameOptions(theOptions, saved);
    }
}

TEST_F(SettingsTest, ResetKeepsTheOutputDrive) {
    ProgramOptions options;
    options.outputDrive = "/media/u/B";
    options.singleOutputFile = true;
    options.splitMode = SplitVolumes;
    // The drive survives the reset while single output and the split mode return to their
    // defaults.
    ResetOptions(options);
    ProgramOptions expected = Defaults();
    expected.outputDrive = "/media/u/B";
    ExpectSameOptions(options, expected);
}

TEST_F(SettingsTest, AnUnwritableProgramFolderSendsTheFileToTheConfigFolder) {
    // Not even root may create files in /proc/self.
    programFolder = "/proc/self";
    ::setenv("XDG_CONFIG_HOME", (sandbox + "/config").c_str(), 1);
    // The path is under XDG_CONFIG_HOME, in a Quillpak folder.
    EXPECT_EQ(SettingsFilePath(), sandbox + "/config/Quillpak/Quillpak.ini");
    LoadSettings();
    EXPECT_EQ(ReadText(sandbox + "/config/Quillpak/Quillpak.ini"), kDefaultFile);
    struct stat info;
    ASSERT_EQ(::stat((sandbox + "/config/Quillpak").c_str(), &info), 0);
    // The made config folder is open to its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// Root may write /usr/bin, but an installed copy never leaves a settings file there.
TEST_F(SettingsTest, AnInstalledCopyKeepsItsFileInTheConfigFolderEvenWhenItsBinIsWritable) {
    programFolder = sandbox + "/usr/bin";
    // The sandbox mimics an installed layout: a usr/bin program folder with
    // lib/quillpak/Quillpak.bin beside it.
    for (const char* folder : {"/usr", "/usr/bin", "/usr/lib", "/usr/lib/quillpak"}) {
        ASSERT_EQ(::mkdir((sandbox + folder).c_str(), 0700), 0) << folder;
    }
    std::ofstream(sandbox + "/usr/lib/quillpak/Quillpak.bin") << "stub";
    ::setenv("XDG_CONFIG_HOME", (sandbox + "/config").c_str(), 1);
    LoadSettings();
    EXPECT_EQ(ReadText(sandbox + "/config/Quillpak/Quillpak.ini"), kDefaultFile);
    // The writable bin folder is still left without a settings file.
    EXPECT_FALSE(::access((programFolder + "/Quillpak.ini").c_str(), F_OK) == 0);
}

}  // namespace

}  // namespace quillpak
