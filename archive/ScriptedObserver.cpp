// Recording and scripted answers for tests.
#include "archive/ScriptedObserver.h"

#include "archive/JobReporter.h"
#include "archive/MemberRecord.h"

namespace quillpak {

// Queued answers are used first-in, first-out by Ask, one per question.
void ScriptedObserver::AnswerNext(Answer answer) {
    std::lock_guard guard(lock);
    answers.push_back(answer);
}

// Queued keys are used first-in, first-out by AskKey, one per key question.
void ScriptedObserver::KeyNext(const std::string& keyText) {
    std::lock_guard guard(lock);
    keys.push_back(keyText);
}

// Queued answers and keys are kept, so a script set up before Clear still applies.
void ScriptedObserver::Clear() {
    std::lock_guard guard(lock);
    received.clear();
    boxes.clear();
    keyQuestions.clear();
    beeps = 0;
}

void ScriptedObserver::Record(Received event) {
    {
        std::lock_guard guard(lock);
        received.push_back(event);
    }
    // The callback runs after the lock is released, so it can call back into the observer (to
    // queue an answer, say) without locking the same mutex twice.
    if (onEvent) onEvent(event);
}

void ScriptedObserver::MemberStarted(const MemberRecord& member) {
    Record({Event::Started, 0, member.displayName, &member});
}

// Shares the Started event with members; the null member pointer is what sets a piece apart.
void ScriptedObserver::PieceStarted(const std::string& path) {
    Record({Event::Started, 0, path, nullptr});
}

void ScriptedObserver::Progress(int percent) {
    Record({Event::Progress, percent, {}, nullptr});
}

void ScriptedObserver::MemberSkipped(MemberRecord& member) {
    Record({Event::MemberSkipped, 0, member.displayName, &member});
}

void ScriptedObserver::MemberDone(MemberRecord& member) {
    Record({Event::MemberDone, 0, member.displayName, &member});
}

void ScriptedObserver::PiecesProgress(int percent) {
    Record({Event::PiecesProgress, percent, {}, nullptr});
}

void ScriptedObserver::Failed(const JobReport& report) {
    std::lock_guard guard(lock);
    // Stored with isQuestion false, so Reports returns it and Of does not.
    boxes.push_back({report.text, report.caption, Buttons::Ok, false, Question::Overwrite,
                     report.systemError, ReportDetails(report)});
}

Answer ScriptedObserver::Ask(const JobQuestion& question) {
    std::lock_guard guard(lock);
    boxes.push_back(
        {question.text, question.caption, question.buttons, true, question.kind, 0, {}});
    if (!answers.empty()) {
        Answer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // With no queued answer, a YesNoCancel or YesNoAllCancel question gets Yes and any other set
    // of buttons gets Ok.
    return question.buttons == Buttons::YesNoCancel || question.buttons == Buttons::YesNoAllCancel
               ? Answer::Yes
               : Answer::Ok;
}

bool ScriptedObserver::AskKey(const std::string& archiveName, std::string& key) {
    std::lock_guard guard(lock);
    keyQuestions.push_back(archiveName);
    // With no queued key the question is still recorded, `key` is left unchanged, and the answer
    // is false, as if the user gave none.
    if (keys.empty()) return false;
    key = keys.front();
    keys.pop_front();
    return true;
}

void ScriptedObserver::Beep() {
    std::lock_guard guard(lock);
    ++beeps;
}

std::vector<ScriptedObserver::Received> ScriptedObserver::Of(Event event) const {
    std::vector<Received> found;
    // Matches keep the order in which they were recorded.
    for (const Received& r : received) {
        if (r.event == event) found.push_back(r);
    }
    return found;
}

std::vector<ScriptedObserver::Box> ScriptedObserver::Reports() const {
    std::vector<Box> found;
    for (const Box& box : boxes) {
        if (!box.isQuestion) found.push_back(box);
    }
    return found;
}

}  // namespace quillpak
