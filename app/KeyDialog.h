// The archiver's question for the key of an encrypted archive, naming the archive.
#pragma once

#include <QDialog>
#include <string>

namespace quillpak {

class KeyDialog final : public QDialog {
public:
    KeyDialog(const std::string& archiveName, QWidget* owner);

    std::string KeyText() const;
};

// The host's key question, owned by `owner` (the list). False when cancelled. The engine asks
// it from whichever thread loads the catalog; the host brings it onto the GUI thread.
bool AskArchiverKey(QWidget* owner, const std::string& archiveName, std::string& keyText);

}  // namespace quillpak
