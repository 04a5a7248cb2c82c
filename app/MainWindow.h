// The main window: menu bar, toolbar and status bar around the file list. Every command is a
// QAction built from the command table; the list decides which are available.
#pragma once

#include <QMainWindow>
#include <map>

class QAction;
class QLabel;

namespace quillpak {

class FileListModel;
class FileListView;
class ListCommands;

class MainWindow final : public QMainWindow {
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    FileListView& View() const { return *view; }
    FileListModel& Model() const { return *model; }
    ListCommands& Commands() const { return *commands; }

    // The first update: the list's columns and icons, the settings, drops, the startup file.
    void Initialize();
    QAction* Action(int id) const;

    // Minimise and restore the whole program, also when asked from a modal dialog.
    void Minimize();
    void Restore();

    // Greys what the list's commands say is not available now.
    void UpdateCommands();

    // The status bar's idle text: what the last run did, or "Ready" before any run.
    QString IdleText() const;

private:
    void CreateActions();
    void CreateMenus();
    void CreateToolBar();
    void CreateStatusBar();
    void RunCommand(int id);
    void ShowAbout();

    FileListModel* model;
    FileListView* view;
    ListCommands* commands;
    std::map<int, QAction*> actions;
    QLabel* idleText = nullptr;
};

inline constexpr char kFrameTitle[] = "Quillpak - Media file Compressor/Archiver";

}  // namespace quillpak
