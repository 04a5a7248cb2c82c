// The archive object's life, its member list and the cleanups: a failure is reported through the
// job's reporter, marking the member being worked on; a cleanup then removes partial output.
#include "archive/MediaArchive.h"

#include "archive/StoredNames.h"
#include "platform/core/Files.h"

namespace quillpak {

MediaArchive::MediaArchive(const std::string& path) : header(path) {}

// A job that never reached its end leaves no temporary file behind its archive object.
MediaArchive::~MediaArchive() {
    ClearMembers();
    files::Close(archiveFile);
    files::Close(memberFile);
    RemoveTemporaryOutputs();
}

ArchiveMember* MediaArchive::AddMember(FileEntry* entry) {
    return members.Add(entry);
}

void MediaArchive::ClearMembers() {
    members.Clear();
    currentMember = nullptr;
}

void MediaArchive::Start(const JobContext& context) {
    reporter.Start(context);
}

void MediaArchive::ReportCatalogError(const std::string& text) {
    reporter.ReportCatalogError(header.displayName, text);
}

void MediaArchive::Report(Failure what, const std::string& text) {
    reporter.Report(what, header.displayName, CurrentEntry(), text);
}

bool MediaArchive::FailWrite(Failure what, const std::string& text) {
    Report(what, text);
    AbortWrite();
    return false;
}

bool MediaArchive::FailExtract(Failure what, const std::string& text) {
    Report(what, text);
    AbortExtract();
    return false;
}

// The output being written and the pieces' temporary files.
void MediaArchive::RemoveTemporaryOutputs() {
    if (!outputTempPath.empty()) files::RemoveFile(outputTempPath);
    outputTempPath.clear();
    outputFinalPath.clear();
    pieces.Discard();
}

// The files under final names are those that were there before the job, or complete ones.
void MediaArchive::AbortWrite() {
    files::Close(archiveFile);
    files::Close(memberFile);
    RemoveTemporaryOutputs();
}

void MediaArchive::AbortExtract() {
    files::Close(archiveFile);
    files::Close(memberFile);
    RemoveTemporaryOutputs();
    // Only an entry whose output was created has its relative part past nameStart. A stored
    // name is no proof: a crafted one may lack the ".\" (and even be absolute), and an output
    // below a destination such as "./out/" begins with "." too.
    FileEntry* entry = CurrentEntry();
    if (entry && entry->nameStart > 0) {
        entry->path = StoredNameFrom(std::string_view(entry->path).substr(entry->nameStart));
        entry->nameStart = 0;
    }
}

}  // namespace quillpak
