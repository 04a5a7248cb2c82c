// Defaults of the options record and the job options it gives.
#include "archive/ProgramOptions.h"

#include "platform/core/ProcessFolders.h"

namespace quillpak {

void ResetOptions(ProgramOptions& options) {
    std::string drive = std::move(options.outputDrive);
    options = ProgramOptions{};
    options.outputDrive = std::move(drive);
    options.splitFileSize = kDefaultSplitFileSize;
    // An existing file is replaced only when the user says so.
    options.overwriteFiles = false;
    options.recurseSubfolders = true;
}

JobOptions JobOptionsFrom(const ProgramOptions& options, const ProcessFolders& folders) {
    JobOptions job;
    job.maximumCompression = options.maximumCompression;
    job.extendedFormat = options.extendedFormat;
    job.fastCompression = options.fastCompression;
    job.selfExtracting = options.selfExtracting;
    job.stubPath = ProgramFilePath(folders.program, kStubFileName);
    // The folder for compressed files is made when missing, as the one for decompressed files is.
    job.makeArchiveFolder = true;
    job.useEncryption = options.useEncryption;
    job.encryptionKey = options.encryptionKey;
    job.splitMode = options.splitMode;
    job.splitFileSize = options.splitFileSize;
    job.outputDrive = options.outputDrive;
    job.eraseMediaFirst = options.eraseMediaFirst;
    job.destinationFolder =
        options.decompressedFolder.empty() ? folders.start : options.decompressedFolder;
    job.overwriteFiles = options.overwriteFiles;
    job.tempFolder = folders.temp;
    return job;
}

}  // namespace quillpak
