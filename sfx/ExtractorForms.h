// The self-extractor's forms of the dialogs it shares with the archiver: its key question, which
// names no archive (there is only the one inside the program), and its about box.
#pragma once

#include <string>

#include "platform/qt/AboutBox.h"
#include "platform/qt/KeyDialog.h"

namespace quillpak {

KeyDialogForm ExtractorKeyForm();
AboutBoxForm ExtractorAboutForm();

// The host's key question: the dialog, owned by the main dialog. False when cancelled.
bool AskExtractorKey(QWidget* owner, const std::string& archiveName, std::string& keyText);

}  // namespace quillpak
