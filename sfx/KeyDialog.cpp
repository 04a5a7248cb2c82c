// The key dialog and the key question built on it.
#include "sfx/KeyDialog.h"

#include <QLineEdit>
#include <QPushButton>
#include <array>

#include "platform/qt/DialogLook.h"
#include "platform/qt/DialogTemplate.h"
#include "sfx/ExtractorIds.h"

namespace quillpak {

namespace {

// The two texts, the key field, then OK and Cancel side by side. The pair spans 38 to 102 + 50 =
// 152, so their centre is (38 + 152) / 2 = 95, half of the 190-wide box.
constexpr std::array<ControlTemplate, 5> kKeyDialog{{
    {ControlKind::Text, 0, "This archive is encrypted.", 10, 9, 170, 8},
    {ControlKind::Text, 0, "Please insert bellow the key to decrypt it.", 10, 20, 170, 8},
    {ControlKind::Edit, IdKey, "", 10, 34, 170, 12},
    {ControlKind::DefaultButton, IdOk, "OK", 38, 56, 50, 14},
    {ControlKind::Button, IdCancel, "Cancel", 102, 56, 50, 14},
}};

}  // namespace

KeyDialog::KeyDialog(QWidget* owner) : QDialog(owner) {
    setObjectName(QString::number(IdKeyDialog));
    setWindowTitle(QStringLiteral("Quillpak - Decryption key"));
    BuildDialog(*this, 190, 78, kKeyDialog);
    // This runs after BuildDialog because both buttons must already exist to be found by their
    // ids.
    OrderButtons(*this, IdOk, IdCancel);
    connect(ControlById<QPushButton>(*this, IdOk), &QPushButton::clicked, this, &QDialog::accept);
    connect(ControlById<QPushButton>(*this, IdCancel), &QPushButton::clicked, this,
            &QDialog::reject);
}

// The field's text is converted to the local 8-bit encoding. An empty field gives an empty string,
// and OK still accepts it.
std::string KeyDialog::KeyText() const {
    return ControlById<QLineEdit>(*this, IdKey)->text().toLocal8Bit().toStdString();
}

// The archive name goes unused. On Cancel, `keyText` is left as the caller passed it and false is
// returned.
bool AskExtractorKey(QWidget* owner, const std::string&, std::string& keyText) {
    KeyDialog dialog(owner);
    if (dialog.exec() != QDialog::Accepted) return false;
    keyText = dialog.KeyText();
    return true;
}

}  // namespace quillpak
