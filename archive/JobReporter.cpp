// The uniform failure reporting: every engine failure composes one message from a fixed pattern,
// reports it as "Fatal Error!", marks the job failed and the member being worked on.
#include "archive/JobReporter.h"

#include "archive/MemberRecord.h"
#include "platform/core/Drives.h"
#include "platform/core/Files.h"

namespace quillpak {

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

void JobReporter::Start(const JobContext& context) {
    job = &context;
    failed = false;
    forEveryMember.reset();
}

JobResult JobReporter::Finish() {
    lastResult = failed ? JobResult::Failed : Cancelled() ? JobResult::Cancelled : JobResult::Done;
    job = nullptr;
    return lastResult;
}

Drives& JobReporter::JobDrives() const {
    return Options().drives ? *Options().drives : SystemDrives();
}

void JobReporter::SendProgress(int64_t done, int64_t size) {
    Observer().Progress(size > 0 ? static_cast<int>(done * 100 / size) : 100);
}

bool JobReporter::Confirm(Question kind, const std::string& text, const std::string& caption,
                          Buttons buttons, Answer yes) {
    if (Observer().Ask({kind, text, caption, buttons}) == yes) return true;
    Decline();
    return false;
}

namespace {

std::string OverwriteText(const std::string& name) {
    return "The file " + name + " already exists.\nDo you want to overwrite it?";
}

}  // namespace

bool JobReporter::AskOverwrite(const std::string& name) {
    return Confirm(Question::Overwrite, OverwriteText(name), "Overwrite?", Buttons::YesNoCancel,
                   Answer::Yes);
}

ExistingFile JobReporter::AskOverwriteMember(const std::string& name) {
    if (forEveryMember) return *forEveryMember;
    switch (Observer().Ask(
        {Question::Overwrite, OverwriteText(name), "Overwrite?", Buttons::YesNoAllCancel})) {
        case Answer::Yes:
            return ExistingFile::Replace;
        case Answer::YesToAll:
            return *(forEveryMember = ExistingFile::Replace);
        case Answer::No:
            return ExistingFile::Keep;
        case Answer::NoToAll:
            return *(forEveryMember = ExistingFile::Keep);
        default:
            Decline();
            return ExistingFile::Stop;
    }
}

void JobReporter::Report(const char* pattern, const std::string& name, const std::string& text) {
    failed = true;
    Observer().Failed(ComposeReport(pattern, name, text));
}

void JobReporter::ReportCatalogError(const std::string& archiveName, const std::string& text) {
    Report(kReadingArchive, archiveName, text);
}

void JobReporter::Report(Failure what, const std::string& archiveName, MemberRecord* member,
                         const std::string& text) {
    if (member) member->failed = true;
    const std::string memberName = member ? member->displayName : std::string();
    switch (what) {
        case Failure::CreatingArchive:
            Report("Error while creating the archive %s.\n%s", archiveName, text);
            break;
        case Failure::ReadingArchive:
            Report(kReadingArchive, archiveName, text);
            break;
        case Failure::ReadingFile:
            Report("Error while reading the file %s.\n%s", memberName, text);
            break;
        case Failure::WritingFile:
            Report("Error while writing the file %s.\n%s", memberName, text);
            break;
    }
}

}  // namespace quillpak
