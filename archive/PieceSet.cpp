// The piece set: the finished archive is cut from its temporary file into pieces of a fixed size
// or over removable volumes, each with a 3-byte volume header and a CRC trailer; joining checks
// every piece and copies the pieces' data, in order, back into one temporary file. Each piece is
// written under a temporary name beside its final one: the pieces of a set of files take their
// final names together once the last is written, a volume (one disk each) as soon as it is
// complete.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "archive/PieceReplacement.h"
#include "archive/PieceSet.h"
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

std::string PieceSet::FirstVolumePath() const {
    if (reporter.Options().splitMode != SplitVolumes) return header.path;
    return reporter.Options().outputDrive + "/" + header.displayName;
}

const std::string& PieceSet::MakeWholeArchive(bool joining) {
    wholePath = files::MakeTempFile(WholeArchiveFolder(joining));
    return wholePath;
}

// The options' temporary folder, else beside where the job's output goes, so that no job needs
// a writable current folder: the pieces' folder, or the destination. A volume set's medium and
// a test, which has no output, take the system's temporary folder instead.
std::string PieceSet::WholeArchiveFolder(bool joining) const {
    const JobOptions& options = reporter.Options();
    if (!options.tempFolder.empty()) return options.tempFolder;
    std::string folder;
    if (joining && !options.verifyOnly) {
        folder = options.destinationFolder;
    } else if (!joining && options.splitMode == SplitFiles) {
        folder = files::FolderOf(header.path);
    } else {
        folder = "/tmp";
    }
    return folder.empty() ? std::string(".") : folder;
}

void PieceSet::RemoveWholeArchive() {
    files::Close(wholeFile);
    if (!wholePath.empty()) files::RemoveFile(wholePath);
    wholePath.clear();
}

void PieceSet::Discard() {
    files::Close(pieceFile);
    RemoveWholeArchive();
    if (!pieceTempPath.empty()) files::RemoveFile(pieceTempPath);
    pieceTempPath.clear();
    pieceFinalPath.clear();
    for (const auto& piece : finishedPieces) files::RemoveFile(piece.first);
    finishedPieces.clear();
}

bool PieceSet::Fail(Failure what, const std::string& text, const std::string& explanation) {
    reporter.Report(what, header.displayName, nullptr, text, explanation);
    Discard();
    return false;
}

bool PieceSet::Split(int64_t catalogBytes) {
    if (!CutPieces(catalogBytes) || reporter.Cancelled()) {
        Discard();
        return false;
    }
    if (!CommitPieces()) return false;
    RemoveWholeArchive();
    return true;
}

bool PieceSet::Join() {
    if (!MakeWholeArchive(true).empty()) return JoinVolumes();
    if (reporter.Cancelled()) return false;
    return Fail(Failure::ReadingArchive, "Error while opening temporary file for writing");
}

// False when the job failed or was cancelled on the way.
bool PieceSet::CutPieces(int64_t catalogBytes) {
    wholeFile = files::OpenForReading(wholePath);
    if (wholeFile < 0) {
        return Fail(Failure::CreatingArchive, "Error while opening temporary file for reading");
    }
    const int64_t total = files::Length(wholeFile);
    if (!PieceNamesSuffice(total)) return false;
    consumed = 0;
    volumeCrc.Reset();
    reporter.Observer().PiecesProgress(0);
    // Every way out of the loop ends at the Close below: a declined question leaves the
    // temporary file open otherwise.
    bool split = true;
    for (int volume = 0; split && consumed < total; ++volume) {
        split = WritePiece(volume, total, catalogBytes);
        if (split) reporter.Observer().PiecesProgress(Percent(consumed, total));
        if (reporter.Cancelled()) split = false;
    }
    files::Close(wholeFile);
    return split;
}

// Piece `volume`: its file, the stub in front of the first piece of a self-extracting set, the
// volume itself.
bool PieceSet::WritePiece(int volume, int64_t total, int64_t catalogBytes) {
    if (volume == kMaxPieces) {
        return Fail(Failure::CreatingArchive, "The archive needs more than " +
                                                  std::to_string(kMaxPieces) +
                                                  " volumes, the most that can be named");
    }
    if (!OpenVolumeForWriting(volume)) return false;
    if (volume == 0 && reporter.Options().selfExtracting) {
        std::vector<uint8_t> stub(static_cast<size_t>(header.archiveStart));
        if (files::Read(wholeFile, stub.data(), header.archiveStart) != header.archiveStart) {
            return Fail(Failure::CreatingArchive, "Error while reading temporary file");
        }
        if (files::Write(pieceFile, stub.data(), header.archiveStart) != header.archiveStart) {
            return Fail(Failure::CreatingArchive, "Error while writing split file/volume");
        }
        consumed = header.archiveStart;
    }
    return WriteVolume(volume, total, catalogBytes) && FinishPiece();
}

// A set of files whose names would run past ".Z99" is refused before any piece is written.
bool PieceSet::PieceNamesSuffice(int64_t total) {
    if (reporter.Options().splitMode != SplitFiles) return true;
    const int64_t data = total - (reporter.Options().selfExtracting ? header.archiveStart : 0);
    const int64_t size = std::max<int64_t>(reporter.Options().splitFileSize, 1);
    const int64_t pieces = std::max<int64_t>((data + size - 1) / size, 1);
    if (pieces <= kMaxPieces) return true;
    return Fail(Failure::CreatingArchive, "The archive would need " + std::to_string(pieces) +
                                              " pieces; at most " + std::to_string(kMaxPieces) +
                                              " can be named.\nChoose a larger piece size");
}

// Closes a written piece. A volume takes its final name now, since its disk is taken out next;
// a piece of a set of files waits for the others.
bool PieceSet::FinishPiece() {
    files::Close(pieceFile);
    if (reporter.Options().splitMode == SplitFiles) {
        finishedPieces.emplace_back(pieceTempPath, pieceFinalPath);
    } else if (!files::Replace(pieceTempPath, pieceFinalPath)) {
        files::RemoveFile(pieceTempPath);
        pieceTempPath.clear();
        return Fail(Failure::CreatingArchive, "Error while writing split file/volume");
    }
    pieceTempPath.clear();
    pieceFinalPath.clear();
    return true;
}

// The new set replaces the whole old one at once, however many pieces each has.
bool PieceSet::CommitPieces() {
    if (finishedPieces.empty()) return true;
    std::vector<std::string> finished;
    for (const auto& piece : finishedPieces) finished.push_back(piece.first);
    const std::string& first = finishedPieces.front().second;
    auto keep = [this](const std::string& path) { return guarded.Guards(path); };
    if (!ReplacePieceSet(first, finished, VolumeName, keep)) {
        return Fail(Failure::CreatingArchive, "Error opening output file");
    }
    finishedPieces.clear();
    return true;
}

// Asks for the disk of volume `volume` and erases it when the options say so.
bool PieceSet::PrepareMedium(int volume) {
    const JobOptions& options = reporter.Options();
    const std::string& drive = options.outputDrive;
    reporter.Observer().Beep();
    if (!reporter.Confirm(Question::InsertDisk,
                          "Please insert in drive " + drive + " a new disk\nfor volume #" +
                              std::to_string(volume + 1) + " of the archive",
                          "Insert new disk", Buttons::OkCancel, Answer::Ok)) {
        return false;
    }
    if (!options.eraseMediaFirst || !reporter.JobDrives().IsRemovable(drive)) return true;
    // Declining only keeps the medium's files; the job goes on.
    bool erase = volume > 0 ||
                 reporter.Observer().Ask({Question::EraseMedium,
                                          "Are you sure that you want to erase\nall files on "
                                          "drive " +
                                              drive + "?",
                                          "Erase all files?", Buttons::YesNoCancel}) == Answer::Yes;
    if (erase && !EraseMedium(drive)) {
        return Fail(Failure::CreatingArchive, "Error while erasing files on volume");
    }
    return true;
}

bool PieceSet::OpenVolumeForWriting(int volume) {
    const JobOptions& options = reporter.Options();
    std::string path = header.path;
    if (options.splitMode == SplitVolumes) {
        if (!PrepareMedium(volume)) return false;
        path = FirstVolumePath();
    }
    if (volume >= 1) path = VolumeName(path, volume);
    if (guarded.Guards(path)) {
        return Fail(Failure::CreatingArchive, "The piece " + files::BaseName(path) +
                                                  " would replace one of the files to compress");
    }
    if (!options.overwriteFiles && files::Exists(path) && !reporter.AskOverwrite(path)) {
        return false;
    }
    unsigned mode = (volume == 0 && options.selfExtracting) ? 0777 : 0666;
    if (!files::IsFolder(path)) {
        pieceFile = files::CreateTemporary(files::FolderOf(path), mode, pieceTempPath);
    }
    pieceFinalPath = path;
    if (pieceFile < 0) return Fail(Failure::CreatingArchive, "Error opening output file");
    reporter.Observer().PieceStarted(path);
    return true;
}

bool PieceSet::VolumeCapacity(int64_t& capacity) {
    if (reporter.Options().splitMode != SplitVolumes) {
        capacity = std::max<int64_t>(reporter.Options().splitFileSize, 1);
        return true;
    }
    int64_t free = 0;
    if (!reporter.JobDrives().FreeSpace(reporter.Options().outputDrive, free)) {
        return Fail(Failure::CreatingArchive, "Error while determining free space on volume");
    }
    if (free < 1024) {
        return Fail(Failure::CreatingArchive, "There is not enough free space on the volume");
    }
    capacity = free - kVolumeOverhead;
    return true;
}

bool PieceSet::WriteVolume(int volume, int64_t total, int64_t catalogBytes) {
    int64_t capacity = 0;
    if (!VolumeCapacity(capacity)) return false;
    // The catalog is read straight from the first volume, so it must fit there whole.
    if (volume == 0 && consumed + capacity < total && capacity < catalogBytes) {
        return Fail(Failure::CreatingArchive,
                    "The first volume is too small to hold the archive's catalog");
    }
    uint8_t volumeHeader[3] = {static_cast<uint8_t>(header.flags), 0, 0};
    if (consumed + capacity >= total) {
        volumeHeader[0] |= FlagLastVolume;
        capacity = total - consumed;
    }
    PutLE(volumeHeader + 1, static_cast<uint16_t>(volume), 2);
    bool wrote = files::Write(pieceFile, volumeHeader, 3) == 3;
    std::vector<uint8_t> chunk(kVolumeChunk);
    for (int64_t count = 0; wrote && count < capacity;) {
        int32_t length = static_cast<int32_t>(std::min<int64_t>(kVolumeChunk, capacity - count));
        if (files::Read(wholeFile, chunk.data(), length) != length) {
            return Fail(Failure::CreatingArchive, "Error while reading temporary file");
        }
        volumeCrc.Update(chunk.data(), static_cast<size_t>(length));
        wrote = files::Write(pieceFile, chunk.data(), length) == length;
        consumed += length;
        count += length;
        reporter.Observer().Progress(Percent(count, capacity));
        if (reporter.Cancelled()) {
            Discard();
            return false;
        }
    }
    uint8_t trailer[4];
    PutLE(trailer, volumeCrc.Final(), 4);
    if (wrote && files::Write(pieceFile, trailer, 4) == 4) return true;
    return Fail(Failure::CreatingArchive, "Error while writing split file/volume");
}

// Deletes everything below `folder` but names beginning with "."; a folder below the medium's
// root is removed too, the root never. An empty medium counts as erased.
bool PieceSet::EraseMedium(const std::string& folder) {
    const bool isRoot =
        reporter.JobDrives().DriveOf(folder) == folder || folder == reporter.Options().outputDrive;
    return files::EraseBelow(folder, !isRoot);
}

bool PieceSet::JoinVolumes() {
    wholeFile = files::CreateForWriting(wholePath);
    if (wholeFile < 0) {
        return Fail(Failure::ReadingArchive, "Error while opening temporary file for writing");
    }
    volumeCrc.Reset();
    bool last = false;
    bool joined = true;
    for (int volume = 0; joined && !last; ++volume) {
        if (volume == kMaxPieces) {
            joined = Fail(Failure::ReadingArchive, "A file of a split archive was not found");
            break;
        }
        joined = OpenVolumeForReading(volume) && ReadVolume(volume, last);
        files::Close(pieceFile);
        if (reporter.Cancelled()) joined = false;
    }
    files::Close(wholeFile);
    if (!joined && !wholePath.empty()) {
        files::RemoveFile(wholePath);
        wholePath.clear();
    }
    return joined;
}

bool PieceSet::OpenVolumeForReading(int volume) {
    std::string path = volume == 0 ? header.path : VolumeName(header.path, volume);
    std::string drive = reporter.JobDrives().DriveOf(path);
    if (reporter.JobDrives().IsRemovable(drive)) {
        do {
            reporter.Observer().Beep();
            if (!reporter.Confirm(Question::InsertVolume,
                                  "Please insert in drive " + drive + " the disk with\nvolume #" +
                                      std::to_string(volume + 1) + " of the archive",
                                  "Insert volume disk", Buttons::OkCancel, Answer::Ok)) {
                return false;
            }
        } while (!files::Exists(path));
    }
    if (!files::Exists(path)) {
        return Fail(Failure::ReadingArchive, "A file of a split archive was not found",
                    MissingPieceExplanation(path));
    }
    pieceFile = files::OpenForReading(path);
    if (pieceFile < 0) {
        return Fail(Failure::ReadingArchive, "Could not open a file of a split archive");
    }
    guarded.Add(pieceFile);
    reporter.Observer().PieceStarted(path);
    return true;
}

// Volume 0 of a self-extracting set carries the stub in front of its header; it is copied to
// the joined file first, outside the CRC, so offsets keep counting from the stub's end.
bool PieceSet::ReadVolume(int volume, bool& last) {
    const int32_t stubLength = volume == 0 ? header.archiveStart : 0;
    int64_t dataLength = files::Length(pieceFile) - kVolumeOverhead - stubLength;
    std::vector<uint8_t> chunk(std::max(kVolumeChunk, stubLength));
    if (stubLength > 0) {
        if (files::Read(pieceFile, chunk.data(), stubLength) != stubLength) {
            return Fail(Failure::ReadingArchive, "Error while reading split file/volume");
        }
        if (files::Write(wholeFile, chunk.data(), stubLength) != stubLength) {
            return Fail(Failure::ReadingArchive, "Error while writing the temporary file");
        }
    }
    uint8_t volumeHeader[3];
    if (files::Read(pieceFile, volumeHeader, 3) != 3) {
        return Fail(Failure::ReadingArchive,
                    VolumePrefix(volume) + "Error while reading split file/volume");
    }
    last = (volumeHeader[0] & FlagLastVolume) != 0;
    if (static_cast<int16_t>(GetLE(volumeHeader + 1, 2)) != volume) {
        return Fail(Failure::ReadingArchive,
                    VolumePrefix(volume) + "Volume number mismatch in split file/volume");
    }
    for (int64_t done = 0; done < dataLength;) {
        int32_t length = static_cast<int32_t>(std::min<int64_t>(kVolumeChunk, dataLength - done));
        if (files::Read(pieceFile, chunk.data(), length) != length) {
            return Fail(Failure::ReadingArchive,
                        VolumePrefix(volume) + "Error while reading split file/volume");
        }
        volumeCrc.Update(chunk.data(), static_cast<size_t>(length));
        if (files::Write(wholeFile, chunk.data(), length) != length) {
            return Fail(Failure::ReadingArchive, "Error while writing the temporary file");
        }
        done += length;
        reporter.Observer().Progress(Percent(done, dataLength));
        if (reporter.Cancelled()) return false;
    }
    uint8_t trailer[4];
    if (files::Read(pieceFile, trailer, 4) != 4) {
        return Fail(Failure::ReadingArchive,
                    VolumePrefix(volume) + "Error while reading split file/volume");
    }
    if (static_cast<uint32_t>(GetLE(trailer, 4)) != volumeCrc.Final()) {
        return Fail(Failure::ReadingArchive,
                    VolumePrefix(volume) + "CRC error in split file/volume");
    }
    return true;
}

}  // namespace quillpak
