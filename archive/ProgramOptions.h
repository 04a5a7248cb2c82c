// The user's options as the settings file and the options dialog hold them, and the job options
// a front end derives from them.
#pragma once

#include <cstdint>
#include <string>

#include "archive/Job.h"

namespace quillpak {

struct ProcessFolders;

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
    // The extended format's fast setting.
    bool fastCompression = false;
};

// 1423 KB: the piece size offered until the user picks another.
inline constexpr int64_t kDefaultSplitFileSize = 1457152;

// Every field back to its default, except `outputDrive`.
void ResetOptions(ProgramOptions& options);

// What a job of a program started in `folders` runs with under `options`: the stub beside the
// program, temporary files in the temp folder, members extracted into the decompressed-files
// folder or else the start folder.
JobOptions JobOptionsFrom(const ProgramOptions& options, const ProcessFolders& folders);

}  // namespace quillpak
