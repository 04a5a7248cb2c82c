// The question for the key of an encrypted archive, in the form each program gives it: the
// archiver names the archive in a read-only field between its two texts, the self-extractor,
// which holds only the one archive, shows two lines and no name. Under the key field both say
// what a key does in each format.
#pragma once

#include <QDialog>
#include <QString>
#include <string>

class QLineEdit;

namespace quillpak {

struct KeyDialogForm {
    int dialogId;
    int keyId;
    int okId;
    int cancelId;
    int archiveNameId;  // 0: the dialog names no archive
    QString caption;
    QString firstText;  // before the archive's name when there is one
    QString secondText;
};

class KeyDialog final : public QDialog {
public:
    KeyDialog(const KeyDialogForm& form, const std::string& archiveName, QWidget* owner);

    // What was typed, every character as it is: the plain format's folding is the engine's.
    std::string KeyText() const;

private:
    QLineEdit* key;
};

// Runs the dialog modally over `owner`; false when cancelled, else `keyText` is what was typed.
bool AskKey(const KeyDialogForm& form, QWidget* owner, const std::string& archiveName,
            std::string& keyText);

}  // namespace quillpak
