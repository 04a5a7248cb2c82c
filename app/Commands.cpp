// The command table.
#include "app/Commands.h"

#include <array>

#include "app/AppIds.h"

namespace quillpak {

namespace {

// The rows are in menu bar order, and a row with id 0 is a separator in its menu. The shortcut
// column binds the keys, so "Ins; Ctrl+O" gives Add File two keys. A prompt without "\n", such as
// Select All's, has no tool tip. The size 19 must match the number of rows, because a larger size
// would add value-initialized rows with null strings.
constexpr std::array<Command, 19> kCommands{{
    {CmdAddFile, Menu::File, "&Add File\tIns", "Ins; Ctrl+O",
     "Add a file to the list of files to process\nAdd a file"},
    {CmdAddFolder, Menu::File, "Add &Folder", "",
     "Add a folder to the list of files to process\nAdd a folder"},
    {CmdRemove, Menu::File, "&Remove\tDel", "Del",
     "Remove the selected files from the list\nRemove selected"},
    {0, Menu::File, "", "", ""},
    {CmdProcess, Menu::File, "&Process\tCtrl+P", "Ctrl+P",
     "Process the files in the list\nProcess files"},
    {CmdExtract, Menu::File, "&Extract\tCtrl+E", "Ctrl+E",
     "Extract the selected files from an archive\nExtract files"},
    {0, Menu::File, "", "", ""},
    {CmdLaunch, Menu::File, "&Launch", "",
     "Launch the external file editor\nLaunch external editor"},
    {0, Menu::File, "", "", ""},
    {CmdExit, Menu::File, "E&xit\tCtrl+Q", "Ctrl+Q", "Quit the application\nExit"},
    {CmdSelectAll, Menu::Edit, "Select &All\tCtrl+A", "Ctrl+A", "Select all the files in the list"},
    {CmdSelectZipped, Menu::Edit, "Select &Zipped", "",
     "Select all the compressed files in the list"},
    {CmdSelectUnzipped, Menu::Edit, "Select &Unzipped", "",
     "Select all the uncompressed files in the list"},
    {0, Menu::Edit, "", "", ""},
    {CmdOptions, Menu::Edit, "&Options", "", "Edit the program options\nEdit options"},
    {CmdToggleToolbar, Menu::View, "&Toolbar", "", "Show or hide the toolbar\nToggle ToolBar"},
    {CmdToggleStatusBar, Menu::View, "&Status Bar", "",
     "Show or hide the status bar\nToggle StatusBar"},
    {CmdManual, Menu::Help, "&Manual\tF1", "F1",
     "Shows the operation manual of the application\nOperation manual"},
    {CmdAbout, Menu::Help, "&About Quillpak...", "",
     "Display program information, version number and copyright\nAbout"},
}};

}  // namespace

std::span<const Command> CommandTable() {
    return kCommands;
}

const Command* FindCommand(int id) {
    for (const Command& command : CommandTable()) {
        // The id != 0 test stops a lookup of 0 from returning the first separator, so separators
        // are never found. The first matching row wins.
        if (command.id == id && id != 0) return &command;
    }
    return nullptr;
}

QString StatusPrompt(const Command& command) {
    // Section 0 of "Add a file to the list of files to process\nAdd a file" is "Add a file to the
    // list of files to process". A prompt without "\n" is returned whole.
    return QString::fromLatin1(command.prompt).section(QLatin1Char('\n'), 0, 0);
}

QString ToolTipPrompt(const Command& command) {
    // Section 1 of the same prompt is "Add a file". When there is no "\n", section returns an
    // empty string, so commands like Select All get no tool tip.
    return QString::fromLatin1(command.prompt).section(QLatin1Char('\n'), 1, 1);
}

}  // namespace quillpak
