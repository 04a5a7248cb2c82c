// The job observer of the terminal programs (qpak and the self-extractor's terminal mode):
// reports go to stderr, followed by the file and the system's reason when a refused system call
// led to them; questions are answered by flags or on the terminal; progress goes to the progress
// line the host follows. It owns the cancel token of the program's jobs.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "archive/Job.h"

namespace quillpak {

class ConsoleProgress;

// The fewest printable characters (KeyCharacterCount) a key for a new archive may have.
inline constexpr int kMinimumKeyCharacters = 6;

class ConsoleHost final : public JobObserver {
public:
    // `program` starts every line the host writes ("qpak: ...").
    ConsoleHost(std::string program, bool assumeYes, bool keyGiven, std::string keyText);

    // The progress line that the job's events go to; null for none.
    void Follow(ConsoleProgress* line) { progress = line; }

    void MemberStarted(const MemberRecord& member) override;
    void PieceStarted(const std::string& path) override;
    void Progress(int percent) override;
    void MemberDone(MemberRecord& member) override;
    void MemberSkipped(MemberRecord& member) override;
    void PiecesProgress(int percent) override;
    void Failed(const JobReport& report) override;
    Answer Ask(const JobQuestion& question) override;
    bool AskKey(const std::string& archiveName, std::string& keyText) override;
    // The key of a new archive, typed twice without echo on the terminal; false, said why,
    // when there is no terminal, the two differ, the key is too short or the reading was
    // interrupted.
    [[nodiscard]] bool AskNewKey(const std::string& archiveName, std::string& key);
    // How the program takes a key, for the message when no terminal can ask for one.
    void SetKeyOptions(std::string options) { keyOptions = std::move(options); }

    // A warning of the program's own, with its caption, as a report is written.
    void Warn(const std::string& text, const std::string& caption) const;

    CancelToken& Cancel() { return cancel; }
    bool Cancelled() const { return cancel.Cancelled(); }

    // The user (or a missing terminal) said no to a question, or gave no key.
    bool Declined() const { return declined; }
    // An encrypted archive needed a key that neither -k nor a terminal could give: a failure,
    // not a choice of the user's.
    bool KeyMissing() const { return keyMissing; }
    const std::string& Program() const { return program; }

    // Writes "program: text" on stderr, clearing the progress line first.
    void Say(const std::string& text) const;

private:
    bool AskYesNo(const std::string& question);
    Answer AskForEveryMember(const std::string& question);
    void SayDetails(const JobReport& report) const;
    void SayBox(const JobReport& report) const;

    std::string program;
    bool assumeYes;
    bool keyGiven;
    std::string keyText;
    std::string keyOptions = "-k";
    std::atomic<bool> declined{false};
    std::atomic<bool> keyMissing{false};
    ConsoleProgress* progress = nullptr;
    CancelToken cancel;
};

}  // namespace quillpak
