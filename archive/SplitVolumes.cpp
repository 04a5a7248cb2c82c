// Split output: the finished archive is cut from its temporary file into pieces of a fixed size
// or over removable volumes, each with a 3-byte volume header and a CRC trailer; joining checks
// every piece and copies the pieces' data, in order, back into one temporary file. Each piece is
// written under a temporary name beside its final one: the pieces of a set of files take their
// final names together once the last is written, a volume (one disk each) as soon as it is
// complete.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "archive/MediaArchive.h"
#include "archive/Options.h"
#include "platform/core/Drives.h"
#include "platform/core/Files.h"
#include "platform/core/Host.h"

namespace {

constexpr int32_t kVolumeChunk = 16384;
constexpr int kVolumeOverhead = 7;  // flags, 16-bit index, CRC trailer

intptr_t Percent(int64_t done, int64_t total) {
    return total > 0 ? static_cast<intptr_t>(done * 100 / total) : 100;
}

std::string VolumePrefix(int volume) {
    return "Volume #" + std::to_string(volume) + " - ";
}

}  // namespace

std::string VolumeName(const std::string& first, int volume) {
    const size_t nameStart = first.rfind('/') + 1;  // 0 when there is no "/"
    const size_t dot = first.rfind('.');
    std::string name = dot == std::string::npos || dot < nameStart ? first : first.substr(0, dot);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%c%02u", 'A' + volume / 100,
                  static_cast<unsigned>(volume % 100));
    return name + suffix;
}

std::string MediaArchive::FirstVolumePath() const {
    if (theOptions.splitMode != SplitVolumes) return archivePath;
    return theOptions.outputDrive + "/" + displayName;
}

void MediaArchive::SplitArchive() {
    archiveFile = files::OpenForReading(tempPath);
    if (archiveFile < 0) {
        ReportArchiveCreateError("Error while opening temporary file for reading");
        AbortWrite();
        return;
    }
    const int64_t total = files::Length(archiveFile);
    if (RefusesTooManyPieces(total)) return;
    consumed = 0;
    volumeCrc.Reset();
    TheHost().Send(dialogWindow, MSG_TOTAL_PROGRESS, 0, 0);
    // Every way out of the loop ends at the Close below: a declined question leaves the
    // temporary file open otherwise.
    for (int volume = 0; consumed < total; ++volume) {
        if (volume == kMaxPieces) {
            ReportArchiveCreateError("The archive needs more than " + std::to_string(kMaxPieces) +
                                     " volumes, the most that can be named");
            AbortWrite();
            break;
        }
        if (!OpenVolumeForWriting(volume)) break;
        if (volume == 0 && theOptions.selfExtracting) {
            std::vector<uint8_t> stub(static_cast<size_t>(archiveStart));
            if (files::Read(archiveFile, stub.data(), archiveStart) != archiveStart) {
                ReportArchiveCreateError("Error while reading temporary file");
                AbortWrite();
                break;
            }
            if (files::Write(memberFile, stub.data(), archiveStart) != archiveStart) {
                ReportArchiveCreateError("Error while writing split file/volume");
                AbortWrite();
                break;
            }
            consumed = archiveStart;
        }
        if (!WriteVolume(volume, total) || !FinishPiece()) break;
        TheHost().Send(dialogWindow, MSG_TOTAL_PROGRESS, 0, Percent(consumed, total));
        if (CancelRequested()) break;
    }
    files::Close(archiveFile);
}

// A set of files whose names would run past ".Z99" is refused before any piece is written.
bool MediaArchive::RefusesTooManyPieces(int64_t total) {
    if (theOptions.splitMode != SplitFiles) return false;
    const int64_t data = total - (theOptions.selfExtracting ? archiveStart : 0);
    const int64_t size = std::max<int64_t>(theOptions.splitFileSize, 1);
    const int64_t pieces = std::max<int64_t>((data + size - 1) / size, 1);
    if (pieces <= kMaxPieces) return false;
    ReportArchiveCreateError("The archive would need " + std::to_string(pieces) +
                             " pieces; at most " + std::to_string(kMaxPieces) +
                             " can be named.\nChoose a larger piece size");
    AbortWrite();
    return true;
}

// Closes a written piece. A volume takes its final name now, since its disk is taken out next;
// a piece of a set of files waits for the others.
bool MediaArchive::FinishPiece() {
    files::Close(memberFile);
    if (theOptions.splitMode == SplitFiles) {
        finishedPieces.emplace_back(outputTempPath, outputFinalPath);
    } else if (!files::Replace(outputTempPath, outputFinalPath)) {
        files::RemoveFile(outputTempPath);
        outputTempPath.clear();
        ReportArchiveCreateError("Error while writing split file/volume");
        AbortWrite();
        return false;
    }
    outputTempPath.clear();
    outputFinalPath.clear();
    return true;
}

bool MediaArchive::CommitPieces() {
    for (const auto& [temporary, final] : finishedPieces) {
        if (!files::Replace(temporary, final)) {
            ReportArchiveCreateError("Error opening output file");
            return false;
        }
    }
    finishedPieces.clear();
    return true;
}

bool MediaArchive::OpenVolumeForWriting(int volume) {
    std::string path = archivePath;
    if (theOptions.splitMode == SplitVolumes) {
        TheHost().Beep();
        Answer insert = TheHost().MessageBox(dialogWindow,
                                             "Please insert in drive " + theOptions.outputDrive +
                                                 " a new disk\nfor volume #" +
                                                 std::to_string(volume + 1) + " of the archive",
                                             "Insert new disk", Buttons::OkCancel, Icon::Question);
        if (insert != Answer::Ok) {
            cancelRequested.store(true, std::memory_order_relaxed);
            return false;
        }
        if (theOptions.eraseMediaFirst && TheDrives().IsRemovable(theOptions.outputDrive)) {
            bool erase = volume > 0 ||
                         TheHost().MessageBox(dialogWindow,
                                              "Are you sure that you want to erase\nall files on "
                                              "drive " +
                                                  theOptions.outputDrive + "?",
                                              "Erase all files?", Buttons::YesNoCancel,
                                              Icon::Warning) == Answer::Yes;
            if (erase && !EraseMedium(theOptions.outputDrive)) {
                ReportArchiveCreateError("Error while erasing files on volume");
                AbortWrite();
                return false;
            }
        }
        path = FirstVolumePath();
    }
    if (volume >= 1) path = VolumeName(path, volume);
    if (GuardsFile(path)) {
        ReportArchiveCreateError("The piece " + files::BaseName(path) +
                                 " would replace one of the files to compress");
        AbortWrite();
        return false;
    }
    if (!theOptions.overwriteFiles && files::Exists(path) && !AskOverwrite(path)) return false;
    unsigned mode = (volume == 0 && theOptions.selfExtracting) ? 0777 : 0666;
    if (!files::IsFolder(path)) {
        memberFile = files::CreateTemporary(files::FolderOf(path), mode, outputTempPath);
    }
    outputFinalPath = path;
    if (memberFile < 0) {
        ReportArchiveCreateError("Error opening output file");
        AbortWrite();
        return false;
    }
    TheHost().Send(dialogWindow, MSG_FILE_STARTED, 0, reinterpret_cast<intptr_t>(path.c_str()));
    return true;
}

int64_t MediaArchive::VolumeCapacity() {
    if (theOptions.splitMode != SplitVolumes) return std::max<int64_t>(theOptions.splitFileSize, 1);
    int64_t free = 0;
    if (!TheDrives().FreeSpace(theOptions.outputDrive, free)) {
        ReportArchiveCreateError("Error while determining free space on volume");
        AbortWrite();
        return 0;
    }
    if (free < 1024) {
        ReportArchiveCreateError("There is not enough free space on the volume");
        AbortWrite();
        return 0;
    }
    return free - kVolumeOverhead;
}

bool MediaArchive::WriteVolume(int volume, int64_t total) {
    int64_t capacity = VolumeCapacity();
    if (FatalError()) return false;
    // The catalog is read straight from the first volume, so it must fit there whole.
    const int64_t catalogBytes = members ? members->entry->dataOffset : kHeaderSize;
    if (volume == 0 && consumed + capacity < total && capacity < catalogBytes) {
        ReportArchiveCreateError("The first volume is too small to hold the archive's catalog");
        AbortWrite();
        return false;
    }
    uint8_t header[3] = {static_cast<uint8_t>(flags), 0, 0};
    if (consumed + capacity >= total) {
        header[0] |= FlagLastVolume;
        capacity = total - consumed;
    }
    PutLE(header + 1, static_cast<uint16_t>(volume), 2);
    bool wrote = files::Write(memberFile, header, 3) == 3;
    std::vector<uint8_t> chunk(kVolumeChunk);
    for (int64_t count = 0; wrote && count < capacity;) {
        int32_t length = static_cast<int32_t>(std::min<int64_t>(kVolumeChunk, capacity - count));
        if (files::Read(archiveFile, chunk.data(), length) != length) {
            ReportArchiveCreateError("Error while reading temporary file");
            AbortWrite();
            return false;
        }
        volumeCrc.Update(chunk.data(), static_cast<size_t>(length));
        wrote = files::Write(memberFile, chunk.data(), length) == length;
        consumed += length;
        count += length;
        TheHost().Send(dialogWindow, MSG_FILE_PROGRESS, 0, Percent(count, capacity));
        if (CancelRequested()) {
            AbortWrite();
            return false;
        }
    }
    uint8_t trailer[4];
    PutLE(trailer, volumeCrc.Final(), 4);
    if (wrote && files::Write(memberFile, trailer, 4) == 4) return true;
    ReportArchiveCreateError("Error while writing split file/volume");
    AbortWrite();
    return false;
}

// Deletes everything below `folder` but names beginning with "."; a folder below the medium's
// root is removed too, the root never. An empty medium counts as erased.
bool MediaArchive::EraseMedium(const std::string& folder) {
    const bool isRoot = TheDrives().DriveOf(folder) == folder || folder == theOptions.outputDrive;
    return files::EraseBelow(folder, !isRoot);
}

bool MediaArchive::JoinVolumes() {
    archiveFile = files::CreateForWriting(tempPath);
    if (archiveFile < 0) {
        ReportArchiveReadError("Error while opening temporary file for writing");
        files::RemoveFile(tempPath);
        return false;
    }
    volumeCrc.Reset();
    bool last = false;
    bool joined = true;
    for (int volume = 0; joined && !last; ++volume) {
        if (volume == kMaxPieces) {
            ReportArchiveReadError("A file of a split archive was not found");
            joined = false;
            break;
        }
        joined = OpenVolumeForReading(volume);
        if (joined) joined = ReadVolume(volume, last);
        files::Close(memberFile);
        if (CancelRequested()) joined = false;
    }
    files::Close(archiveFile);
    if (!joined) {
        files::RemoveFile(tempPath);
        tempPath.clear();
    }
    return joined;
}

bool MediaArchive::OpenVolumeForReading(int volume) {
    std::string path = volume == 0 ? archivePath : VolumeName(archivePath, volume);
    std::string drive = TheDrives().DriveOf(path);
    if (TheDrives().IsRemovable(drive)) {
        do {
            TheHost().Beep();
            Answer answer = TheHost().MessageBox(
                dialogWindow,
                "Please insert in drive " + drive + " the disk with\nvolume #" +
                    std::to_string(volume + 1) + " of the archive",
                "Insert volume disk", Buttons::OkCancel, Icon::Question);
            if (answer != Answer::Ok) {
                cancelRequested.store(true, std::memory_order_relaxed);
                return false;
            }
        } while (!files::Exists(path));
    }
    if (!files::Exists(path)) {
        ReportArchiveReadError("A file of a split archive was not found");
        return false;
    }
    memberFile = files::OpenForReading(path);
    if (memberFile < 0) {
        ReportArchiveReadError("Could not open a file of a split archive");
        return false;
    }
    files::FileIdentity identity;
    if (files::IdentityOf(memberFile, identity)) guardedFiles.push_back(identity);
    TheHost().Send(dialogWindow, MSG_FILE_STARTED, 0, reinterpret_cast<intptr_t>(path.c_str()));
    return true;
}

// Volume 0 of a self-extracting set carries the stub in front of its header; it is copied to
// the joined file first, outside the CRC, so offsets keep counting from the stub's end.
bool MediaArchive::ReadVolume(int volume, bool& last) {
    const int32_t stubLength = volume == 0 ? archiveStart : 0;
    int64_t dataLength = files::Length(memberFile) - kVolumeOverhead - stubLength;
    std::vector<uint8_t> chunk(std::max(kVolumeChunk, stubLength));
    if (stubLength > 0) {
        if (files::Read(memberFile, chunk.data(), stubLength) != stubLength) {
            ReportArchiveReadError("Error while reading split file/volume");
            return false;
        }
        if (files::Write(archiveFile, chunk.data(), stubLength) != stubLength) {
            ReportArchiveReadError("Error while writing the temporary file");
            return false;
        }
    }
    uint8_t header[3];
    if (files::Read(memberFile, header, 3) != 3) {
        ReportArchiveReadError(VolumePrefix(volume) + "Error while reading split file/volume");
        return false;
    }
    last = (header[0] & FlagLastVolume) != 0;
    if (static_cast<int16_t>(GetLE(header + 1, 2)) != volume) {
        ReportArchiveReadError(VolumePrefix(volume) +
                               "Volume number mismatch in split file/volume");
        return false;
    }
    for (int64_t done = 0; done < dataLength;) {
        int32_t length = static_cast<int32_t>(std::min<int64_t>(kVolumeChunk, dataLength - done));
        if (files::Read(memberFile, chunk.data(), length) != length) {
            ReportArchiveReadError(VolumePrefix(volume) + "Error while reading split file/volume");
            return false;
        }
        volumeCrc.Update(chunk.data(), static_cast<size_t>(length));
        if (files::Write(archiveFile, chunk.data(), length) != length) {
            ReportArchiveReadError("Error while writing the temporary file");
            return false;
        }
        done += length;
        TheHost().Send(dialogWindow, MSG_FILE_PROGRESS, 0, Percent(done, dataLength));
        if (CancelRequested()) return false;
    }
    uint8_t trailer[4];
    if (files::Read(memberFile, trailer, 4) != 4) {
        ReportArchiveReadError(VolumePrefix(volume) + "Error while reading split file/volume");
        return false;
    }
    if (static_cast<uint32_t>(GetLE(trailer, 4)) != volumeCrc.Final()) {
        ReportArchiveReadError(VolumePrefix(volume) + "CRC error in split file/volume");
        return false;
    }
    return true;
}
