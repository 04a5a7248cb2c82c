// The self-extractor's key question and about box.
#include "sfx/ExtractorForms.h"

#include "sfx/ExtractorIds.h"
#include "sfx/ProductLines.h"
#include "sfx/ProgramIcon.h"

namespace quillpak {

KeyDialogForm ExtractorKeyForm() {
    // Designated initialisers fill the shared form. An archiveNameId of 0 gives the dialog no
    // control for an archive name.
    return {.dialogId = IdKeyDialog,
            .keyId = IdKey,
            .okId = IdOk,
            .cancelId = IdCancel,
            .archiveNameId = 0,
            .caption = QStringLiteral("Quillpak - Decryption key"),
            .firstText = QStringLiteral("This archive is encrypted."),
            .secondText = QStringLiteral("Please insert below the key to decrypt it.")};
}

AboutBoxForm ExtractorAboutForm() {
    // Five lines in order: the about box's name line first, then the four product lines, as in the
    // about box's own template.
    QStringList lines{QString::fromLatin1(kAboutNameLine)};
    for (const char* line : kProductLines) lines << QString::fromLatin1(line);
    return {.dialogId = IdAboutBox,
            .iconId = IdProgramIcon,
            .okId = IdOk,
            .caption = QStringLiteral("About Quillpak self-extractor"),
            .icon = ProgramIcon(),
            .lines = lines};
}

// `archiveName` and `keyText` are passed straight through, so AskKey alone decides when `keyText`
// is written.
bool AskExtractorKey(QWidget* owner, const std::string& archiveName, std::string& keyText) {
    return AskKey(ExtractorKeyForm(), owner, archiveName, keyText);
}

}  // namespace quillpak
