// Shared by the archiver's window tests: small media files, archives made by the real qpak, a
// recording host with a hook on the worker's events, and the main window as the program makes
// it.
#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/qt/ScriptedHost.h"

namespace quillpak {

namespace fs = std::filesystem;

class MainWindow;
class FileListModel;
class FileListView;
class ListCommands;
struct FileEntry;

std::string ReadFile(const fs::path& path);
void WriteFile(const fs::path& path, const std::string& bytes);
// 16-bit stereo sine samples behind a WAV header: `bytes` long in all, codes well.
void WriteSine(const fs::path& path, size_t bytes, double frequency = 440.0);

// Runs qpak with `arguments` in `folder`; "" on success, else its output.
QString RunQpak(const fs::path& folder, const QStringList& arguments);

// The scripted host, plus a hook that sees every event of a job's worker as it is queued, on the
// worker's thread, before the worker goes on.
class HookedHost final : public Host {
public:
    HookedHost();
    ~HookedHost() override;

    Answer MessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                      Buttons buttons, Icon icon, const std::string& detail = {}) override;
    void Beep() override;
    bool AskKey(QWidget* owner, const std::string& archiveName, std::string& keyText) override;
    void SeeWorkerEvent(const JobEvent& event) override;

    // The captions of the boxes shown so far, with their texts after ": ".
    QStringList Boxes() const;
    // The names the workers started, in order.
    QStringList Started() const;
    // From `onEvent`: runs `call` on the GUI thread, as the user's input would, and waits for it.
    void RunOnGuiThread(const std::function<void()>& call);

    ScriptedHost scripted;
    std::function<void(const JobEvent& event)> onEvent;
    std::function<void()> onAskKey;
    std::vector<QWidget*> keyOwners;  // the owner of each key question, in order

private:
    GuiCall guiCall;
};

// Permissions mean nothing to root: for the scope, a test run as root acts as nobody, every
// thread of the process with it. The folders it uses must be open to others.
class AsNobody {
public:
    AsNobody();
    ~AsNobody();
    AsNobody(const AsNobody&) = delete;
    AsNobody& operator=(const AsNobody&) = delete;

private:
    bool dropped;
};
// Opens `folder` to others (0755), so that nobody can reach what is below it.
void OpenToOthers(const fs::path& folder);

// The main window with its list after the first update, not shown.
struct ArchiverWindow {
    ArchiverWindow();
    ~ArchiverWindow();
    std::unique_ptr<MainWindow> frame;
    FileListModel& model;
    FileListView& view;
    ListCommands& commands;
};

// The list's entries in row order.
std::vector<FileEntry*> Rows(FileListView& view);
QStringList RowTexts(FileListView& view, int column);
// Runs a command of the list; a run that hangs is failed after a minute and its dialogs closed.
void RunGuarded(const std::function<void()>& command);
// Clicks Cancel in the processing dialog on the GUI thread, as the user does, and waits for it:
// for a hook on the worker's events.
void PressCancelFromWorker(HookedHost& host, MainWindow& frame);
// Selects exactly these rows.
void SelectRows(FileListView& view, const std::vector<int>& rows);

}  // namespace quillpak
