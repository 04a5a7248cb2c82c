// The self-extractor's dialog, control, command and message ids. Dialogs and controls carry
// their id as objectName, which is how tests find them.
#pragma once

#include "platform/qt/Host.h"

namespace quillpak {

// Messages the extraction's worker sends to the main dialog, and the dialog to itself.
enum ExtractorMessage : int {
    MSG_FILE_PROGRESS = 1025,
    MSG_FILE_DONE = 1026,
    // Posted by the dialog to itself once it is up, so the catalog is loaded (and the key asked
    // for) with the dialog already on screen.
    MSG_START_EXTRACTION = 1027,
    MSG_FILE_STARTED = 1028,
    MSG_WORKER_DONE = 1029,
    MSG_TOTAL_PROGRESS = 1030,
};

inline constexpr JobMessages kJobMessages{MSG_FILE_STARTED, MSG_FILE_PROGRESS, MSG_FILE_DONE,
                                          MSG_TOTAL_PROGRESS};

enum ExtractorId : int {
    // Dialogs and the icon.
    IdAboutBox = 100,
    IdExtractorDialog = 102,
    IdProgramIcon = 128,
    IdDestinationDialog = 129,
    IdKeyDialog = 133,

    // The About item of the dialog's window menu.
    IdAboutCommand = 16,

    // Controls. Ids repeat across dialogs, never within one.
    IdOk = 1,
    IdCancel = 2,
    IdExtract = 1000,
    IdDestinationFolder = 1001,
    IdBrowse = 1002,
    IdCurrentFile = 1002,
    IdFileProgress = 1003,
    IdTotalProgress = 1004,
    IdKey = 1028,
};

}  // namespace quillpak
