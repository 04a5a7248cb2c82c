// Loading and saving the options. Loading is guarded: a group's values are read only when the
// flag that turns the group on is set, and a value that could not work turns its group off, so a
// hand-edited file never starts a job the options dialog would have refused.
#include "app/Settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "app/AppState.h"
#include "platform/core/ProcessFolders.h"
#include "platform/core/ProfileFile.h"

namespace quillpak {

namespace {

constexpr const char* kFileName = "Quillpak.ini";
constexpr const char* kCompressing = "When compressing...";
constexpr const char* kSingleOutput = "When creating a single output file...";
constexpr const char* kEncryption = "Encryption";
constexpr const char* kOutputPath = "Output path";
constexpr const char* kMiscelanea = "Miscelanea";

// The largest piece the options dialog can take: its size field holds an unsigned 32-bit number
// of KB.
constexpr int64_t kMaximumPieceKb = 4294967295;
// What the options dialog accepts is loaded again: a shorter key would be dropped silently and
// later archives written unprotected.
constexpr size_t kShortestLoadedKey = 6;

const char* Boolean(bool value) {
    return value ? "TRUE" : "FALSE";
}

// Only this exact spelling is true.
bool ReadBoolean(const ProfileFile& profile, const char* section, const char* key,
                 const char* fallback) {
    return profile.Get(section, key, fallback) == "TRUE";
}

// Optional sign and leading digits; 0 when there are none.
int64_t LeadingNumber(const std::string& text) {
    return std::strtoll(text.c_str(), nullptr, 10);
}

void ReadSplit(const ProfileFile& profile, ProgramOptions& options) {
    int64_t mode = LeadingNumber(profile.Get(kSingleOutput, "Split output", "0"));
    options.splitMode = SplitNone;
    if (mode == SplitFiles) {
        // Every size the options dialog accepts, 1 KB and up.
        int64_t kb = LeadingNumber(profile.Get(kSingleOutput, "File size", "4096"));
        if (kb >= 1 && kb <= kMaximumPieceKb) {
            options.splitMode = SplitFiles;
            options.splitFileSize = kb * 1024;
        }
    } else if (mode == SplitVolumes) {
        // A relative drive would put the volumes below whatever folder the program started in.
        std::string drive = profile.Get(kSingleOutput, "Output drive", "");
        if (drive.size() >= 2 && drive.starts_with('/')) {
            options.splitMode = SplitVolumes;
            options.outputDrive = drive;
        }
    }
}

void ReadSingleOutputGroup(const ProfileFile& profile, ProgramOptions& options) {
    if (!ReadBoolean(profile, kCompressing, "Single output file", "FALSE")) return;
    options.outputFileName = profile.Get(kCompressing, "File name/path", "");
    options.singleOutputFile = options.outputFileName.size() >= 2;
    if (!options.singleOutputFile) {
        options.outputFileName.clear();
        return;
    }
    options.selfExtracting =
        ReadBoolean(profile, kCompressing, "Make self-extracting archive", "FALSE");
    ReadSplit(profile, options);
}

void ReadEncryption(const ProfileFile& profile, ProgramOptions& options) {
    if (!ReadBoolean(profile, kEncryption, "Use encryption", "FALSE")) return;
    std::string key = profile.Get(kEncryption, "Encryption key", "");
    options.useEncryption = key.size() >= kShortestLoadedKey;
    if (options.useEncryption) options.encryptionKey = key;
}

void ReadFoldersAndMiscelanea(const ProfileFile& profile, ProgramOptions& options) {
    options.compressedFolder =
        FolderWithFinalSlash(profile.Get(kOutputPath, "When compressing", ""));
    options.decompressedFolder =
        FolderWithFinalSlash(profile.Get(kOutputPath, "When decompressing", ""));
    options.maximumCompression =
        ReadBoolean(profile, kMiscelanea, "Use maximum compression", "FALSE");
    options.overwriteFiles = ReadBoolean(profile, kMiscelanea, "Overwrite files", "FALSE");
    options.recurseSubfolders =
        ReadBoolean(profile, kMiscelanea, "Recurse sub-directories", "TRUE");
    options.eraseMediaFirst = ReadBoolean(profile, kMiscelanea, "Erase files on media", "FALSE");
    options.extendedFormat = ReadBoolean(profile, kMiscelanea, "Use extended format", "FALSE");
    options.fastCompression = ReadBoolean(profile, kMiscelanea, "Use fast compression", "FALSE");
}

void WriteOptions(const ProgramOptions& options, ProfileFile& profile) {
    profile.Set(kCompressing, "Single output file", Boolean(options.singleOutputFile));
    profile.Set(kCompressing, "Make self-extracting archive", Boolean(options.selfExtracting));
    profile.Set(kCompressing, "File name/path", options.outputFileName);
    profile.Set(kSingleOutput, "Split output",
                std::to_string(static_cast<int32_t>(options.splitMode)));
    profile.Set(kSingleOutput, "File size", std::to_string(options.splitFileSize / 1024));
    profile.Set(kSingleOutput, "Output drive", options.outputDrive);
    profile.Set(kEncryption, "Use encryption", Boolean(options.useEncryption));
    profile.Set(kEncryption, "Encryption key", options.encryptionKey);
    profile.Set(kOutputPath, "When compressing", options.compressedFolder);
    profile.Set(kOutputPath, "When decompressing", options.decompressedFolder);
    profile.Set(kMiscelanea, "Use maximum compression", Boolean(options.maximumCompression));
    profile.Set(kMiscelanea, "Overwrite files", Boolean(options.overwriteFiles));
    profile.Set(kMiscelanea, "Recurse sub-directories", Boolean(options.recurseSubfolders));
    profile.Set(kMiscelanea, "Erase files on media", Boolean(options.eraseMediaFirst));
    profile.Set(kMiscelanea, "Use extended format", Boolean(options.extendedFormat));
    profile.Set(kMiscelanea, "Use fast compression", Boolean(options.fastCompression));
}

// Creates each missing folder of `folder`, private to the user.
void MakeFolders(const std::string& folder) {
    for (size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1)) {
        ::mkdir(folder.substr(0, slash).c_str(), 0700);
    }
    ::mkdir(folder.c_str(), 0700);
}

std::string ConfigFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/') return std::string(config) + "/Quillpak";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config/Quillpak";
}

}  // namespace

std::string FolderWithFinalSlash(std::string folder) {
    if (!folder.empty() && !folder.ends_with('/')) folder += '/';
    return folder;
}

// An installed copy keeps every user's settings apart, even when the user may write its bin
// folder.
std::string SettingsFilePath() {
    if (!programFolder.empty() && !RunsInstalled(programFolder) &&
        ::access(programFolder.c_str(), W_OK) == 0) {
        return programFolder + "/" + kFileName;
    }
    return ConfigFolder() + "/" + kFileName;
}

void LoadSettings() {
    ProfileFile profile;
    profile.Load(SettingsFilePath());
    ResetOptions(theOptions);
    ReadSingleOutputGroup(profile, theOptions);
    ReadEncryption(profile, theOptions);
    ReadFoldersAndMiscelanea(profile, theOptions);
    SaveSettings();
}

void SaveSettings() {
    const std::string path = SettingsFilePath();
    ProfileFile profile;
    profile.Load(path);
    WriteOptions(theOptions, profile);
    MakeFolders(path.substr(0, path.rfind('/')));
    profile.Save(path, 0600);
}

}  // namespace quillpak
