// The archive object's life, its member list, and the uniform failure reporting: every engine
// failure composes one message from a fixed pattern, shows it as "Fatal Error!", raises
// `fatalError` and marks the member being worked on; a cleanup then removes partial output.
#include "archive/MediaArchive.h"

#include <algorithm>

#include "archive/Options.h"
#include "archive/StoredNames.h"
#include "platform/core/Files.h"
#include "platform/core/Host.h"

namespace quillpak {

MediaArchive::MediaArchive(const std::string& path)
    : displayName(files::BaseName(path)), archivePath(path) {}

// A job that never reached its end leaves no temporary file behind its archive object.
MediaArchive::~MediaArchive() {
    ClearMembers();
    files::Close(archiveFile);
    files::Close(memberFile);
    RemoveTemporaryOutputs();
    if (!tempPath.empty()) files::RemoveFile(tempPath);
}

ArchiveMember* MediaArchive::AddMember(FileEntry* entry) {
    auto* node = new ArchiveMember{members, nullptr, entry, {}};
    if (members) members->prev = node;
    members = node;
    return node;
}

void MediaArchive::ClearMembers() {
    while (members) {
        ArchiveMember* next = members->next;
        delete members;
        members = next;
    }
    currentMember = nullptr;
}

void MediaArchive::Crypt(uint8_t* bytes, size_t count) {
    if (Encrypted()) ApplyKeystream(key, keyIndex, bytes, count);
}

bool MediaArchive::WriteCrypted(uint8_t* bytes, size_t count) {
    Crypt(bytes, count);
    return files::Write(archiveFile, bytes, static_cast<int64_t>(count)) ==
           static_cast<int64_t>(count);
}

bool MediaArchive::ReadCrypted(uint8_t* bytes, size_t count) {
    if (files::Read(archiveFile, bytes, static_cast<int64_t>(count)) !=
        static_cast<int64_t>(count)) {
        return false;
    }
    Crypt(bytes, count);
    return true;
}

// Percent of a member done; an empty member is complete, so it reports 100.
void MediaArchive::SendProgress(int64_t done, int64_t size) {
    intptr_t percent = size > 0 ? static_cast<intptr_t>(done * 100 / size) : 100;
    TheHost().Send(dialogWindow, MSG_FILE_PROGRESS, 0, percent);
}

bool MediaArchive::AskOverwrite(const std::string& name) {
    Answer answer = TheHost().MessageBox(
        dialogWindow, "The file " + name + " already exists.\nDo you want to overwrite it?",
        "Overwrite?", Buttons::YesNoCancel, Icon::Question);
    if (answer == Answer::Yes) return true;
    cancelRequested.store(true, std::memory_order_relaxed);
    return false;
}

void MediaArchive::MarkCurrentEntry() {
    if (currentMember && currentMember->entry) currentMember->entry->flags |= EntryError;
}

void MediaArchive::Report(Window* owner, const char* pattern, const std::string& name,
                          const std::string& text, bool marksEntry) {
    fatalError.store(true, std::memory_order_relaxed);
    if (marksEntry) MarkCurrentEntry();
    // The second placeholder is looked for after the inserted name, which may hold "%s" itself.
    std::string message = pattern;
    size_t at = message.find("%s");
    message.replace(at, 2, name);
    message.replace(message.find("%s", at + name.size()), 2, text);
    TheHost().MessageBox(owner, message, "Fatal Error!", Buttons::Ok, Icon::Error);
}

void MediaArchive::ReportCatalogError(const std::string& text) {
    Report(listWindow, "Error while reading the archive %s.\n%s", displayName, text, false);
}

void MediaArchive::Report(Failed what, const std::string& text) {
    const FileEntry* entry = currentMember ? currentMember->entry : nullptr;
    const std::string member = entry ? entry->displayName : std::string();
    switch (what) {
        case Failed::CreatingArchive:
            Report(dialogWindow, "Error while creating the archive %s.\n%s", displayName, text,
                   true);
            break;
        case Failed::ReadingArchive:
            Report(dialogWindow, "Error while reading the archive %s.\n%s", displayName, text,
                   true);
            break;
        case Failed::ReadingFile:
            Report(dialogWindow, "Error while reading the file %s.\n%s", member, text, true);
            break;
        case Failed::WritingFile:
            Report(dialogWindow, "Error while writing the file %s.\n%s", member, text, true);
            break;
    }
}

bool MediaArchive::FailWrite(Failed what, const std::string& text) {
    Report(what, text);
    AbortWrite();
    return false;
}

bool MediaArchive::FailExtract(Failed what, const std::string& text) {
    Report(what, text);
    AbortExtract();
    return false;
}

bool MediaArchive::GuardsFile(const std::string& path) const {
    files::FileIdentity identity;
    return files::IdentityOf(path, identity) &&
           std::find(guardedFiles.begin(), guardedFiles.end(), identity) != guardedFiles.end();
}

// The output being written and the finished pieces waiting for their final names.
void MediaArchive::RemoveTemporaryOutputs() {
    if (!outputTempPath.empty()) files::RemoveFile(outputTempPath);
    outputTempPath.clear();
    outputFinalPath.clear();
    for (const auto& piece : finishedPieces) files::RemoveFile(piece.first);
    finishedPieces.clear();
}

// The files under final names are those that were there before the job, or complete ones.
void MediaArchive::AbortWrite() {
    files::Close(archiveFile);
    files::Close(memberFile);
    if (!tempPath.empty()) {
        files::RemoveFile(tempPath);
        tempPath.clear();
    }
    RemoveTemporaryOutputs();
}

void MediaArchive::AbortExtract() {
    files::Close(archiveFile);
    if (!tempPath.empty()) {
        files::RemoveFile(tempPath);
        tempPath.clear();
    }
    files::Close(memberFile);
    RemoveTemporaryOutputs();
    // Only an entry whose output was created has its relative part past nameStart. A stored
    // name is no proof: a crafted one may lack the ".\" (and even be absolute), and an output
    // below a destination such as "./out/" begins with "." too.
    FileEntry* entry = currentMember ? currentMember->entry : nullptr;
    if (entry && entry->nameStart > 0) {
        entry->path = StoredNameFrom(std::string_view(entry->path).substr(entry->nameStart));
        entry->nameStart = 0;
    }
}

}  // namespace quillpak
