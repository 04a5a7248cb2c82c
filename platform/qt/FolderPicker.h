// The folder picker of both window programs.
#pragma once

#include <string>

class QWidget;

namespace quillpak {

// Asks for an existing folder, starting at `start`; "" when the user cancels. GUI thread only.
std::string BrowseForFolder(QWidget* owner, const std::string& title, const std::string& start);

}  // namespace quillpak
