// The key dialog and the key question built on it.
#include "app/KeyDialog.h"

#include <QLineEdit>
#include <QPushButton>
#include <array>

#include "app/AppIds.h"
#include "platform/qt/DialogLook.h"
#include "platform/qt/DialogTemplate.h"

namespace quillpak {

namespace {

// Up to 259 characters are taken, as the key's text buffer held.
constexpr int kMaxKeyLength = 259;

// Positions and sizes are in the dialog units BuildDialog lays out on its 190 by 80 frame; the ids
// are what ControlById finds the controls by.
constexpr std::array<ControlTemplate, 6> kKeyDialog{{
    {ControlKind::Text, 0, "The archive", 10, 10, 40, 8},
    {ControlKind::ReadOnlyEdit, IdArchiveName, "", 52, 8, 128, 12},
    {ControlKind::Text, 0, "is encrypted. Please insert bellow the key to decrypt it.", 10, 24, 170,
     8},
    {ControlKind::Edit, IdKey, "", 10, 37, 170, 12},
    {ControlKind::DefaultButton, IdOk, "OK", 38, 58, 50, 14},
    {ControlKind::Button, IdCancel, "Cancel", 102, 58, 50, 14},
}};

}  // namespace

KeyDialog::KeyDialog(const std::string& archiveName, QWidget* owner) : QDialog(owner) {
    setObjectName(QString::number(IdKeyDialog));
    setWindowTitle(QStringLiteral("Quillpak - Decryption key"));
    BuildDialog(*this, 190, 80, kKeyDialog);
    OrderButtons(*this, IdOk, IdCancel);
    // The archive's name comes in the local 8-bit encoding and is shown read-only.
    ControlById<QLineEdit>(*this, IdArchiveName)->setText(QString::fromLocal8Bit(archiveName));
    auto* key = ControlById<QLineEdit>(*this, IdKey);
    key->setMaxLength(kMaxKeyLength);
    key->setFocus();
    connect(ControlById<QPushButton>(*this, IdOk), &QPushButton::clicked, this, &QDialog::accept);
    connect(ControlById<QPushButton>(*this, IdCancel), &QPushButton::clicked, this,
            &QDialog::reject);
}

std::string KeyDialog::KeyText() const {
    // The key goes back in the local 8-bit encoding, as the archive's name came in.
    return ControlById<QLineEdit>(*this, IdKey)->text().toLocal8Bit().toStdString();
}

bool AskArchiverKey(QWidget* owner, const std::string& archiveName, std::string& keyText) {
    KeyDialog dialog(archiveName, owner);
    // On cancel keyText is left as it was.
    if (dialog.exec() != QDialog::Accepted) return false;
    keyText = dialog.KeyText();
    return true;
}

}  // namespace quillpak
