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
#include "platform/core/Drives.h"
#include "platform/core/Files.h"

namespace quillpak {

namespace {

constexpr int32_t kVolumeChunk = 16384;
constexpr int kVolumeOverhead = 7;  // flags, 16-bit index, CRC trailer

int Percent(int64_t done, int64_t total) {
    return total > 0 ? static_cast<int>(done * 100 / total) : 100;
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
    if (Options().splitMode != SplitVolumes) return archivePath;
    return Options().outputDrive + "/" + displayName;
}

// False when the job failed or was cancelled on the way.
bool MediaArchive::SplitArchive() {
    archiveFile = files::OpenForReading(tempPath);
    if (archiveFile < 0) {
        return FailWrite(Failed::CreatingArchive, "Error while opening temporary file for reading");
    }
    const int64_t total = files::Length(archiveFile);
    if (!PieceNamesSuffice(total)) return false;
    consumed = 0;
    volumeCrc.Reset();
    Observer().PiecesProgress(0);
    // Every way out of the loop ends at the Close below: a declined question leaves the
    // temporary file open otherwise.
    bool split = true;
    for (int volume = 0; split && consumed < total; ++volume) {
        split = WritePiece(volume, total);
        if (split) Observer().PiecesProgress(Percent(consumed, total));
        if (Cancelled()) split = false;
    }
    files::Close(archiveFile);
    return split;
}

// Piece `volume`: its file, the stub in front of the first piece of a self-extracting set, the
// volume itself.
bool MediaArchive::WritePiece(int volume, int64_t total) {
    if (volume == kMaxPieces) {
        return FailWrite(Failed::CreatingArchive, "The archive needs more than " +
                                                      std::to_string(kMaxPieces) +
                                                      " volumes, the most that can be named");
    }
    if (!OpenVolumeForWriting(volume)) return false;
    if (volume == 0 && Options().selfExtracting) {
        std::vector<uint8_t> stub(static_cast<size_t>(archiveStart));
        if (files::Read(archiveFile, stub.data(), archiveStart) != archiveStart) {
            return FailWrite(Failed::CreatingArchive, "Error while reading temporary file");
        }
        if (files::Write(memberFile, stub.data(), archiveStart) != archiveStart) {
            return FailWrite(Failed::CreatingArchive, "Error while writing split file/volume");
        }
        consumed = archiveStart;
    }
    return WriteVolume(volume, total) && FinishPiece();
}

// A set of files whose names would run past ".Z99" is refused before any piece is written.
bool MediaArchive::PieceNamesSuffice(int64_t total) {
    if (Options().splitMode != SplitFiles) return true;
    const int64_t data = total - (Options().selfExtracting ? archiveStart : 0);
    const int64_t size = std::max<int64_t>(Options().splitFileSize, 1);
    const int64_t pieces = std::max<int64_t>((data + size - 1) / size, 1);
    if (pieces <= kMaxPieces) return true;
    return FailWrite(Failed::CreatingArchive, "The archive would need " + std::to_string(pieces) +
                                                  " pieces; at most " + std::to_string(kMaxPieces) +
                                                  " can be named.\nChoose a larger piece size");
}

// Closes a written piece. A volume takes its final name now, since its disk is taken out next;
// a piece of a set of files waits for the others.
bool MediaArchive::FinishPiece() {
    files::Close(memberFile);
    if (Options().splitMode == SplitFiles) {
        finishedPieces.emplace_back(outputTempPath, outputFinalPath);
    } else if (!files::Replace(outputTempPath, outputFinalPath)) {
        files::RemoveFile(outputTempPath);
        outputTempPath.clear();
        return FailWrite(Failed::CreatingArchive, "Error while writing split file/volume");
    }
    outputTempPath.clear();
    outputFinalPath.clear();
    return true;
}

bool MediaArchive::CommitPieces() {
    for (const auto& [temporary, final] : finishedPieces) {
        if (!files::Replace(temporary, final)) {
            return FailWrite(Failed::CreatingArchive, "Error opening output file");
        }
    }
    finishedPieces.clear();
    return true;
}

bool MediaArchive::OpenVolumeForWriting(int volume) {
    std::string path = archivePath;
    if (Options().splitMode == SplitVolumes) {
        const std::string& drive = Options().outputDrive;
        Observer().Beep();
        if (!Confirm(Question::InsertDisk,
                     "Please insert in drive " + drive + " a new disk\nfor volume #" +
                         std::to_string(volume + 1) + " of the archive",
                     "Insert new disk", Buttons::OkCancel, Answer::Ok)) {
            return false;
        }
        if (Options().eraseMediaFirst && JobDrives().IsRemovable(drive)) {
            // Declining only keeps the medium's files; the job goes on.
            bool erase = volume > 0 ||
                         Observer().Ask({Question::EraseMedium,
                                         "Are you sure that you want to erase\nall files on "
                                         "drive " +
                                             drive + "?",
                                         "Erase all files?", Buttons::YesNoCancel}) == Answer::Yes;
            if (erase && !EraseMedium(drive)) {
                return FailWrite(Failed::CreatingArchive, "Error while erasing files on volume");
            }
        }
        path = FirstVolumePath();
    }
    if (volume >= 1) path = VolumeName(path, volume);
    if (GuardsFile(path)) {
        return FailWrite(
            Failed::CreatingArchive,
            "The piece " + files::BaseName(path) + " would replace one of the files to compress");
    }
    if (!Options().overwriteFiles && files::Exists(path) && !AskOverwrite(path)) return false;
    unsigned mode = (volume == 0 && Options().selfExtracting) ? 0777 : 0666;
    if (!files::IsFolder(path)) {
        memberFile = files::CreateTemporary(files::FolderOf(path), mode, outputTempPath);
    }
    outputFinalPath = path;
    if (memberFile < 0) return FailWrite(Failed::CreatingArchive, "Error opening output file");
    Observer().PieceStarted(path);
    return true;
}

bool MediaArchive::VolumeCapacity(int64_t& capacity) {
    if (Options().splitMode != SplitVolumes) {
        capacity = std::max<int64_t>(Options().splitFileSize, 1);
        return true;
    }
    int64_t free = 0;
    if (!JobDrives().FreeSpace(Options().outputDrive, free)) {
        return FailWrite(Failed::CreatingArchive, "Error while determining free space on volume");
    }
    if (free < 1024) {
        return FailWrite(Failed::CreatingArchive, "There is not enough free space on the volume");
    }
    capacity = free - kVolumeOverhead;
    return true;
}

bool MediaArchive::WriteVolume(int volume, int64_t total) {
    int64_t capacity = 0;
    if (!VolumeCapacity(capacity)) return false;
    // The catalog is read straight from the first volume, so it must fit there whole.
    const int64_t catalogBytes = members ? members->entry->dataOffset : kHeaderSize;
    if (volume == 0 && consumed + capacity < total && capacity < catalogBytes) {
        return FailWrite(Failed::CreatingArchive,
                         "The first volume is too small to hold the archive's catalog");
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
            return FailWrite(Failed::CreatingArchive, "Error while reading temporary file");
        }
        volumeCrc.Update(chunk.data(), static_cast<size_t>(length));
        wrote = files::Write(memberFile, chunk.data(), length) == length;
        consumed += length;
        count += length;
        Observer().Progress(Percent(count, capacity));
        if (Cancelled()) {
            AbortWrite();
            return false;
        }
    }
    uint8_t trailer[4];
    PutLE(trailer, volumeCrc.Final(), 4);
    if (wrote && files::Write(memberFile, trailer, 4) == 4) return true;
    return FailWrite(Failed::CreatingArchive, "Error while writing split file/volume");
}

// Deletes everything below `folder` but names beginning with "."; a folder below the medium's
// root is removed too, the root never. An empty medium counts as erased.
bool MediaArchive::EraseMedium(const std::string& folder) {
    const bool isRoot = JobDrives().DriveOf(folder) == folder || folder == Options().outputDrive;
    return files::EraseBelow(folder, !isRoot);
}

bool MediaArchive::JoinVolumes() {
    archiveFile = files::CreateForWriting(tempPath);
    if (archiveFile < 0) {
        return FailExtract(Failed::ReadingArchive,
                           "Error while opening temporary file for writing");
    }
    volumeCrc.Reset();
    bool last = false;
    bool joined = true;
    for (int volume = 0; joined && !last; ++volume) {
        if (volume == kMaxPieces) {
            joined = FailExtract(Failed::ReadingArchive, "A file of a split archive was not found");
            break;
        }
        joined = OpenVolumeForReading(volume) && ReadVolume(volume, last);
        files::Close(memberFile);
        if (Cancelled()) joined = false;
    }
    files::Close(archiveFile);
    if (!joined && !tempPath.empty()) {
        files::RemoveFile(tempPath);
        tempPath.clear();
    }
    return joined;
}

bool MediaArchive::OpenVolumeForReading(int volume) {
    std::string path = volume == 0 ? archivePath : VolumeName(archivePath, volume);
    std::string drive = JobDrives().DriveOf(path);
    if (JobDrives().IsRemovable(drive)) {
        do {
            Observer().Beep();
            if (!Confirm(Question::InsertVolume,
                         "Please insert in drive " + drive + " the disk with\nvolume #" +
                             std::to_string(volume + 1) + " of the archive",
                         "Insert volume disk", Buttons::OkCancel, Answer::Ok)) {
                return false;
            }
        } while (!files::Exists(path));
    }
    if (!files::Exists(path)) {
        return FailExtract(Failed::ReadingArchive, "A file of a split archive was not found");
    }
    memberFile = files::OpenForReading(path);
    if (memberFile < 0) {
        return FailExtract(Failed::ReadingArchive, "Could not open a file of a split archive");
    }
    files::FileIdentity identity;
    if (files::IdentityOf(memberFile, identity)) guardedFiles.push_back(identity);
    Observer().PieceStarted(path);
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
            return FailExtract(Failed::ReadingArchive, "Error while reading split file/volume");
        }
        if (files::Write(archiveFile, chunk.data(), stubLength) != stubLength) {
            return FailExtract(Failed::ReadingArchive, "Error while writing the temporary file");
        }
    }
    uint8_t header[3];
    if (files::Read(memberFile, header, 3) != 3) {
        return FailExtract(Failed::ReadingArchive,
                           VolumePrefix(volume) + "Error while reading split file/volume");
    }
    last = (header[0] & FlagLastVolume) != 0;
    if (static_cast<int16_t>(GetLE(header + 1, 2)) != volume) {
        return FailExtract(Failed::ReadingArchive,
                           VolumePrefix(volume) + "Volume number mismatch in split file/volume");
    }
    for (int64_t done = 0; done < dataLength;) {
        int32_t length = static_cast<int32_t>(std::min<int64_t>(kVolumeChunk, dataLength - done));
        if (files::Read(memberFile, chunk.data(), length) != length) {
            return FailExtract(Failed::ReadingArchive,
                               VolumePrefix(volume) + "Error while reading split file/volume");
        }
        volumeCrc.Update(chunk.data(), static_cast<size_t>(length));
        if (files::Write(archiveFile, chunk.data(), length) != length) {
            return FailExtract(Failed::ReadingArchive, "Error while writing the temporary file");
        }
        done += length;
        Observer().Progress(Percent(done, dataLength));
        if (Cancelled()) return false;
    }
    uint8_t trailer[4];
    if (files::Read(memberFile, trailer, 4) != 4) {
        return FailExtract(Failed::ReadingArchive,
                           VolumePrefix(volume) + "Error while reading split file/volume");
    }
    if (static_cast<uint32_t>(GetLE(trailer, 4)) != volumeCrc.Final()) {
        return FailExtract(Failed::ReadingArchive,
                           VolumePrefix(volume) + "CRC error in split file/volume");
    }
    return true;
}

}  // namespace quillpak
