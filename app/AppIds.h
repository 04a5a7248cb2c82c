// The archiver's command, dialog and control ids. Commands carry their id as the QAction's
// objectName and controls as the widget's, which is how tests find them.
#pragma once

namespace quillpak {

enum CommandId : int {
    CmdProcess = 32774,
    CmdRemove = 32775,
    CmdSelectAll = 32776,
    CmdSelectZipped = 32777,
    CmdSelectUnzipped = 32778,
    CmdOptions = 32781,
    CmdAddFile = 32782,
    CmdAddFolder = 32783,
    CmdManual = 32784,
    CmdExtract = 32786,
    CmdLaunch = 32791,
    CmdExit = 57665,
    CmdAbout = 57664,
    CmdToggleToolbar = 59392,
    CmdToggleStatusBar = 59393,
};

enum DialogId : int {
    IdAboutBox = 100,
    IdProgramIcon = 128,
    IdProcessingDialog = 131,
    IdKeyDialog = 133,
    IdBackgroundWork = 140,  // the window of a long folder scan or catalog load
};

// Controls; ids repeat across dialogs, never within one.
enum ControlId : int {
    IdOk = 1,
    IdCancel = 2,
    IdCurrentFile = 1002,
    IdFileProgress = 1003,
    IdTotalProgress = 1004,
    IdArchiveName = 1027,
    IdKey = 1028,
};

// Frame parts.
inline constexpr int IdToolBar = 0xE800;
inline constexpr int IdStatusBar = 0xE801;

}  // namespace quillpak
