// An observer for tests and fuzz targets: records every event, report and question of a job in
// order, and answers questions and key requests from a script.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "archive/Job.h"

namespace quillpak {

class ScriptedObserver final : public JobObserver {
public:
    enum class Event { Started, Progress, MemberDone, MemberSkipped, PiecesProgress };
    struct Received {
        Event event;
        int percent = 0;   // Progress, PiecesProgress
        std::string name;  // Started: the member's display name or the piece's path
        const MemberRecord* entry = nullptr;  // Started for a member, MemberDone, MemberSkipped
    };
    // A report (caption "Fatal Error!") or a question.
    struct Box {
        std::string text;
        std::string caption;
        Buttons buttons;
        bool isQuestion;
        Question kind;  // questions only
        int systemError;
        std::string details;  // reports only: what a front end shows beside the text
    };

    // Answers for the coming questions, in order; when the script is empty a question gets OK,
    // or Yes for one that offers Yes.
    void AnswerNext(Answer answer);
    // Answers for the coming key questions; an empty script gives no key.
    void KeyNext(const std::string& keyText);
    // Forgets what was recorded (not the scripts).
    void Clear();

    void MemberStarted(const MemberRecord& member) override;
    void PieceStarted(const std::string& path) override;
    void Progress(int percent) override;
    void MemberDone(MemberRecord& member) override;
    void MemberSkipped(MemberRecord& member) override;
    void PiecesProgress(int percent) override;
    void Failed(const JobReport& report) override;
    Answer Ask(const JobQuestion& question) override;
    bool AskKey(const std::string& archiveName, std::string& key) override;
    void Beep() override;

    std::vector<Received> Of(Event event) const;
    std::vector<Box> Reports() const;

    std::vector<Received> received;
    std::vector<Box> boxes;
    std::vector<std::string> keyQuestions;
    int beeps = 0;
    // Called on the job's thread after each event is recorded, while the job waits.
    std::function<void(const Received&)> onEvent;

private:
    void Record(Received received);

    std::mutex lock;
    std::deque<Answer> answers;
    std::deque<std::string> keys;
};

}  // namespace quillpak
