// The archive object's life, its member list, and the uniform failure reporting: every engine
// failure composes one message from a fixed pattern, reports it as "Fatal Error!", marks the
// job failed and the member being worked on; a cleanup then removes partial output.
#include "archive/MediaArchive.h"

#include <algorithm>

#include "archive/StoredNames.h"
#include "platform/core/Drives.h"
#include "platform/core/Files.h"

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

Drives& MediaArchive::JobDrives() const {
    return Options().drives ? *Options().drives : SystemDrives();
}

void MediaArchive::Start(const JobContext& context) {
    job = &context;
    failed = false;
}

JobResult MediaArchive::Finish() {
    lastResult = failed ? JobResult::Failed : Cancelled() ? JobResult::Cancelled : JobResult::Done;
    job = nullptr;
    return lastResult;
}

// Percent of a member done; an empty member is complete, so it reports 100.
void MediaArchive::SendProgress(int64_t done, int64_t size) {
    Observer().Progress(size > 0 ? static_cast<int>(done * 100 / size) : 100);
}

bool MediaArchive::Confirm(Question kind, const std::string& text, const std::string& caption,
                           Buttons buttons, Answer yes) {
    if (Observer().Ask({kind, text, caption, buttons}) == yes) return true;
    Decline();
    return false;
}

bool MediaArchive::AskOverwrite(const std::string& name) {
    return Confirm(Question::Overwrite,
                   "The file " + name + " already exists.\nDo you want to overwrite it?",
                   "Overwrite?", Buttons::YesNoCancel, Answer::Yes);
}

void MediaArchive::MarkCurrentEntry() {
    if (currentMember && currentMember->entry) currentMember->entry->flags |= EntryError;
}

namespace {

constexpr char kReadingArchive[] = "Error while reading the archive %s.\n%s";

// A failure's report from its pattern, the name it is about and what went wrong.
JobReport ComposeReport(const char* pattern, const std::string& name, const std::string& text) {
    // Read before anything else can make a system call on this thread.
    const files::SystemFailure reason = files::LastSystemFailure();
    // The second placeholder is looked for after the inserted name, which may hold "%s" itself.
    std::string message = pattern;
    size_t at = message.find("%s");
    message.replace(at, 2, name);
    message.replace(message.find("%s", at + name.size()), 2, text);
    return {message, "Fatal Error!", reason.error, reason.path};
}

}  // namespace

JobReport CatalogErrorReport(const std::string& archiveName, const std::string& text) {
    return ComposeReport(kReadingArchive, archiveName, text);
}

void MediaArchive::Report(const char* pattern, const std::string& name, const std::string& text,
                          bool marksEntry) {
    failed = true;
    if (marksEntry) MarkCurrentEntry();
    Observer().Failed(ComposeReport(pattern, name, text));
}

void MediaArchive::ReportCatalogError(const std::string& text) {
    Report(kReadingArchive, displayName, text, false);
}

void MediaArchive::Report(Failed what, const std::string& text) {
    const FileEntry* entry = currentMember ? currentMember->entry : nullptr;
    const std::string member = entry ? entry->displayName : std::string();
    switch (what) {
        case Failed::CreatingArchive:
            Report("Error while creating the archive %s.\n%s", displayName, text, true);
            break;
        case Failed::ReadingArchive:
            Report(kReadingArchive, displayName, text, true);
            break;
        case Failed::ReadingFile:
            Report("Error while reading the file %s.\n%s", member, text, true);
            break;
        case Failed::WritingFile:
            Report("Error while writing the file %s.\n%s", member, text, true);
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
