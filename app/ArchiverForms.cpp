// The archiver's key question and about box.
#include "app/ArchiverForms.h"

#include "QuillpakVersion.h"
#include "app/AppIds.h"
#include "app/Icons.h"

namespace quillpak {

// The form supplies the archiver's ids and wording. IdKey and IdArchiveName may also be used by
// other dialogs, which AppIds allows because control ids repeat only across dialogs.
KeyDialogForm ArchiverKeyForm() {
    return {
        .dialogId = IdKeyDialog,
        .keyId = IdKey,
        .okId = IdOk,
        .cancelId = IdCancel,
        .archiveNameId = IdArchiveName,
        .caption = QStringLiteral("Quillpak - Decryption key"),
        .firstText = QStringLiteral("The archive"),
        .secondText = QStringLiteral("is encrypted. Please insert below the key to decrypt it.")};
}

// These five lines repeat the text rows of the control table in AboutDialog.cpp. If one set
// changes and the other does not, the two about boxes disagree.
AboutBoxForm ArchiverAboutForm() {
    return {.dialogId = IdAboutBox,
            .iconId = IdProgramIcon,
            .okId = IdOk,
            .caption = QStringLiteral("About Quillpak"),
            .icon = ProgramIcon(),
            .lines = {QStringLiteral("Quillpak Version " QUILLPAK_VERSION),
                      QStringLiteral("Lossless archiver for media files, for Linux"),
                      QStringLiteral("Made by the Quillpak developers"),
                      QStringLiteral("Manual: Help, Manual (Help.htm beside the program)"),
                      QStringLiteral("Command line: qpak --help, for the same archives")}};
}

// Builds the form anew on each call and returns AskKey's answer, so the result is false when the
// user cancels.
bool AskArchiverKey(QWidget* owner, const std::string& archiveName, std::string& keyText) {
    return AskKey(ArchiverKeyForm(), owner, archiveName, keyText);
}

}  // namespace quillpak
