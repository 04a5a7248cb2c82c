// The self-extractor's dialog, control and command ids. Dialogs and controls carry
// their id as objectName, which is how tests find them.
#pragma once

namespace quillpak {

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
