// The user's options and the process-wide state that the engine and the windows share: folders
// fixed at start-up, the stop flags a running job and its progress window steer each other with,
// and the windows that receive the engine's messages.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace quillpak {

class Window;

enum SplitMode : int32_t { SplitNone = 0, SplitFiles = 1, SplitVolumes = 2 };

struct ProgramOptions {
    bool singleOutputFile = false;
    bool selfExtracting = false;
    std::string outputFileName;
    SplitMode splitMode = SplitNone;
    int64_t splitFileSize = 0;  // bytes; shown to the user in KB
    std::string outputDrive;    // mount point of the medium for volume sets
    bool useEncryption = false;
    std::string encryptionKey;
    std::string compressedFolder;    // empty, or ends with "/"
    std::string decompressedFolder;  // empty, or ends with "/"
    bool maximumCompression = false;
    bool overwriteFiles = false;
    bool recurseSubfolders = false;
    bool eraseMediaFirst = false;
    // Members may be coded as audio or by the general compressor; older readers refuse such an
    // archive.
    bool extendedFormat = false;
};

// 1423 KB: the piece size offered until the user picks another.
inline constexpr int64_t kDefaultSplitFileSize = 1457152;

// Every field back to its default, except `outputDrive`.
void ResetOptions(ProgramOptions& options);

// All zero until the settings are loaded.
extern ProgramOptions theOptions;

extern std::string programFolder;  // folder of the running program, no final "/"
extern std::string startFolder;    // current folder at start-up
extern std::string tempFolder;     // TMP when set, else the start folder
extern std::string startupFile;    // first command-line argument, or ""

// Fixes the three folders from /proc/self/exe, the current folder and TMP.
void InitProcessFolders();

// The self-extractor stub the archiver copies in front of every self-extracting output.
inline constexpr const char* kStubFileName = "Quillpak.bin";

// The folder an installed copy keeps the files shipped with the programs in (the stub, the
// manual), relative to the folder above the program's bin folder.
inline constexpr const char* kInstalledFilesFolder = "lib/quillpak";

// Path of a file shipped with the programs: beside the program when it is there (a build tree or
// a copy run from its own folder), else in the installed-files folder of the prefix the program
// runs from (<prefix>/bin/quillpak finds <prefix>/lib/quillpak/NAME). When neither holds it, the
// path beside the program, so that failures name the usual place.
std::string ProgramFilePath(const std::string& name);

// True when the program runs from an installed prefix: its shipped files were found in the
// installed-files folder rather than beside it.
bool RunsInstalled();

extern std::atomic<bool> cancelRequested;
extern std::atomic<bool> fatalError;
extern Window* dialogWindow;
extern Window* listWindow;

inline bool CancelRequested() {
    return cancelRequested.load(std::memory_order_relaxed);
}
inline bool FatalError() {
    return fatalError.load(std::memory_order_relaxed);
}

}  // namespace quillpak
