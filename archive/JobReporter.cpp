// The uniform failure reporting: every engine failure composes one message from a fixed pattern,
// reports it as "Fatal Error!", marks the job failed and the member being worked on.
#include "archive/JobReporter.h"

#include <cstring>
#include <filesystem>

#include "archive/MemberRecord.h"
#include "archive/StoredNames.h"
#include "platform/core/Drives.h"
#include "platform/core/Files.h"

namespace quillpak {

namespace {

constexpr char kReadingArchive[] = "Error while reading the archive %s.\n%s";

// A failure's report from its pattern, the name it is about and what went wrong; `extra` brings
// the member and the explanation.
JobReport ComposeReport(const char* pattern, const std::string& name, const std::string& text,
                        JobReport extra = {}) {
    // Read before anything else can make a system call on this thread.
    const files::SystemFailure reason = files::LastSystemFailure();
    // The second placeholder is looked for after the inserted name, which may hold "%s" itself.
    std::string message = pattern;
    size_t at = message.find("%s");
    message.replace(at, 2, name);
    message.replace(message.find("%s", at + name.size()), 2, text);
    extra.text = std::move(message);
    extra.caption = "Fatal Error!";
    extra.systemError = reason.error;
    extra.systemPath = reason.path;
    return extra;
}

// A source's relative part, an extracted member's part below its destination, or a stored name
// made native; control bytes (a crafted name's NUL among them) shown as "?".
std::string MemberName(const MemberRecord& member) {
    const auto start = static_cast<size_t>(member.nameStart);
    std::string name = member.nameStart > 0 && start <= member.path.size()
                           ? member.path.substr(start)
                           : NativeRelativePath(member.path);
    for (char& c : name) {
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    }
    return name;
}

std::string FullPath(const std::string& path) {
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(path, error);
    return error ? path : full.lexically_normal().string();
}

}  // namespace

JobReport CatalogErrorReport(const std::string& archiveName, const std::string& text) {
    return ComposeReport(kReadingArchive, archiveName, text);
}

std::string WrongKeyExplanation() {
    return "The archive is encrypted: the key given may be wrong.";
}

std::string DamagedMemberExplanation() {
    return "The member's data in the archive is damaged.";
}

std::string MissingPieceExplanation(const std::string& path) {
    return "The piece " + FullPath(path) + " is missing.";
}

std::string SystemReason(const JobReport& report) {
    if (report.systemError == 0) return {};
    const std::string file =
        report.systemPath.empty() ? std::string() : FullPath(report.systemPath) + ": ";
    return file + std::strerror(report.systemError);
}

std::string ReportDetails(const JobReport& report) {
    std::string details;
    auto add = [&details](const std::string& line) {
        if (line.empty()) return;
        if (!details.empty()) details += '\n';
        details += line;
    };
    if (!report.member.empty()) add("Member: " + report.member);
    add(report.explanation);
    add(SystemReason(report));
    return details;
}

void JobReporter::Start(const JobContext& context) {
    job = &context;
    failed = false;
    lastReport = {};
    temporaryName.clear();
    temporaryShownPath.clear();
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

void JobReporter::Report(const char* pattern, const std::string& name, const std::string& text,
                         JobReport extra) {
    failed = true;
    lastReport = ComposeReport(pattern, name, text, std::move(extra));
    if (!temporaryName.empty() && files::BaseName(lastReport.systemPath) == temporaryName) {
        lastReport.systemPath = temporaryShownPath;
    }
    Observer().Failed(lastReport);
}

void JobReporter::ShowTemporaryAs(const std::string& name, const std::string& shownPath) {
    temporaryName = name;
    temporaryShownPath = shownPath;
}

void JobReporter::ReportCatalogError(const std::string& archiveName, const std::string& text,
                                     const std::string& explanation) {
    JobReport extra;
    extra.explanation = explanation;
    Report(kReadingArchive, archiveName, text, std::move(extra));
}

void JobReporter::Report(Failure what, const std::string& archiveName, MemberRecord* member,
                         const std::string& text, const std::string& explanation) {
    // Named before anything else: the system's reason is read when the report is composed, and
    // naming a member makes no system call.
    JobReport extra;
    extra.explanation = explanation;
    if (member) {
        member->failed = true;
        extra.member = MemberName(*member);
    }
    const std::string memberName = member ? member->displayName : std::string();
    switch (what) {
        case Failure::CreatingArchive:
            Report("Error while creating the archive %s.\n%s", archiveName, text, std::move(extra));
            break;
        case Failure::ReadingArchive:
            Report(kReadingArchive, archiveName, text, std::move(extra));
            break;
        case Failure::ReadingFile:
            Report("Error while reading the file %s.\n%s", memberName, text, std::move(extra));
            break;
        case Failure::WritingFile:
            Report("Error while writing the file %s.\n%s", memberName, text, std::move(extra));
            break;
    }
}

}  // namespace quillpak
