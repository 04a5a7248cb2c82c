// The self-extractor's question for the key of an encrypted archive. Unlike the archiver's it
// names no archive: there is only the one inside the program.
#pragma once

#include <QDialog>
#include <string>

namespace quillpak {

class KeyDialog final : public QDialog {
public:
    explicit KeyDialog(QWidget* owner);

    std::string KeyText() const;
};

// The host's key question: the dialog, owned by the main dialog. False when cancelled.
bool AskExtractorKey(QWidget* owner, const std::string& archiveName, std::string& keyText);

}  // namespace quillpak
