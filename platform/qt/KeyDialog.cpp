// The key dialog's layout.
#include "platform/qt/KeyDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "platform/qt/ControlById.h"
#include "platform/qt/DialogParts.h"

namespace quillpak {

namespace {

// Wide enough for a long key to show whole.
constexpr int kKeyCharacters = 40;

// The question cannot tell the formats apart before the key is given, so it says what each does.
constexpr const char* kKeyNote =
    "An archive in the extended format is sealed with real encryption:\n"
    "type its key exactly, case and spaces included.\n"
    "A plain archive's key only hides its files.";

}  // namespace

KeyDialog::KeyDialog(const KeyDialogForm& form, const std::string& archiveName, QWidget* owner)
    : QDialog(owner), key(WithId(new QLineEdit, form.keyId)) {
    setObjectName(QString::number(form.dialogId));
    setWindowTitle(form.caption);
    auto* layout = new QVBoxLayout;
    if (form.archiveNameId != 0) {
        auto* nameRow = new QHBoxLayout;
        nameRow->addWidget(new QLabel(form.firstText));
        QLineEdit* name = MakeReadOnlyField(form.archiveNameId);
        name->setText(QString::fromLocal8Bit(archiveName));
        nameRow->addWidget(name, 1);
        layout->addLayout(nameRow);
    } else {
        layout->addWidget(new QLabel(form.firstText));
    }
    layout->addWidget(new QLabel(form.secondText));
    // No length limit: a sealed archive's key is used whole, however long qpak let it be.
    key->setMinimumWidth(key->fontMetrics().averageCharWidth() * kKeyCharacters);
    layout->addWidget(key);
    layout->addWidget(new QLabel(QString::fromLatin1(kKeyNote)));

    auto* buttons = new QDialogButtonBox;
    AddButton(*buttons, "OK", QDialogButtonBox::AcceptRole, form.okId, true);
    AddButton(*buttons, "Cancel", QDialogButtonBox::RejectRole, form.cancelId);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    SetFixedLayout(*this, layout);
    key->setFocus();
}

std::string KeyDialog::KeyText() const {
    return key->text().toLocal8Bit().toStdString();
}

bool AskKey(const KeyDialogForm& form, QWidget* owner, const std::string& archiveName,
            std::string& keyText) {
    KeyDialog dialog(form, archiveName, owner);
    if (dialog.exec() != QDialog::Accepted) return false;
    keyText = dialog.KeyText();
    return true;
}

}  // namespace quillpak
