// The archiver's forms of the dialogs it shares with the self-extractor: its key question, which
// names the archive, and its about box.
#pragma once

#include <string>

#include "platform/qt/AboutBox.h"
#include "platform/qt/KeyDialog.h"

namespace quillpak {

KeyDialogForm ArchiverKeyForm();
AboutBoxForm ArchiverAboutForm();

// The host's key question, owned by `owner` (the list). False when cancelled. The engine asks
// it from whichever thread loads the catalog; the host brings it onto the GUI thread.
bool AskArchiverKey(QWidget* owner, const std::string& archiveName, std::string& keyText);

}  // namespace quillpak
