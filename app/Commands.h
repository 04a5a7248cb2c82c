// The archiver's commands in one table: id, menu, menu text (its accelerator after a tab),
// shortcut and prompt. The menu bar, the toolbar, the context menu and the keys are built from it.
#pragma once

#include <QString>
#include <span>

namespace quillpak {

enum class Menu { File, Edit, View, Help };

struct Command {
    int id;  // 0 for a separator
    Menu menu;
    const char* text;
    const char* shortcut;  // "" for none; a second key after "; "
    const char* prompt;    // status text, then "\n" and the tool tip when there is one
};

// Menu bar order, separators included.
std::span<const Command> CommandTable();
// Null for an id that is not in the table.
const Command* FindCommand(int id);

inline constexpr const char* kMenuTitles[] = {"&File", "&Edit", "&View", "&Help"};

// Toolbar order; 0 is a separator.
inline constexpr int kToolbarCommands[] = {32782, 32775, 0, 32786, 0, 32774, 0, 32781, 0, 57664};

// The list's right-click menu, by position; 0 is a separator.
inline constexpr int kContextCommands[] = {32782, 32783, 32775, 0,     32774, 32786, 0,
                                           32791, 0,     32776, 32777, 32778, 0,     32781};

// The prompt's part before "\n", shown in the status bar while the item is highlighted.
QString StatusPrompt(const Command& command);
// The part after "\n", the toolbar's tool tip; "" when there is none.
QString ToolTipPrompt(const Command& command);

}  // namespace quillpak
