// The destination dialog.
#include "sfx/DestinationDialog.h"

#include <QLineEdit>
#include <QPushButton>
#include <array>

#include "archive/Options.h"
#include "platform/qt/DialogTemplate.h"
#include "platform/qt/FolderPicker.h"
#include "sfx/ExtractorApp.h"
#include "sfx/ExtractorIds.h"

namespace {

constexpr std::array<ControlTemplate, 5> kDestinationDialog{{
    {ControlKind::GroupBox, 0, "Extract files to:", 7, 7, 172, 35},
    {ControlKind::Edit, IdDestinationFolder, "", 16, 22, 97, 12},
    {ControlKind::Button, IdBrowse, "Browse", 121, 21, 50, 14},
    {ControlKind::Button, IdCancel, "Cancel", 26, 55, 50, 14},
    {ControlKind::DefaultButton, IdOk, "OK", 109, 55, 50, 14},
}};

QLineEdit* FolderEdit(const QDialog& dialog) {
    return ControlById<QLineEdit>(dialog, IdDestinationFolder);
}

}  // namespace

DestinationDialog::DestinationDialog(QWidget* owner) : QDialog(owner), window(this) {
    setObjectName(QString::number(IdDestinationDialog));
    setWindowTitle(QStringLiteral("Quillpak - Choose destination folder"));
    BuildDialog(*this, 186, 76, kDestinationDialog);
    FolderEdit(*this)->setText(QString::fromLocal8Bit(destinationFolder));
    FolderEdit(*this)->setFocus();
    connect(ControlById<QPushButton>(*this, IdBrowse), &QPushButton::clicked, this,
            &DestinationDialog::Browse);
    connect(ControlById<QPushButton>(*this, IdOk), &QPushButton::clicked, this,
            &DestinationDialog::accept);
    connect(ControlById<QPushButton>(*this, IdCancel), &QPushButton::clicked, this,
            &QDialog::reject);
}

void DestinationDialog::Browse() {
    QLineEdit* edit = FolderEdit(*this);
    std::string folder = BrowseForFolder(this, "Choose the destination folder",
                                         edit->text().toLocal8Bit().toStdString());
    if (!folder.empty()) edit->setText(QString::fromLocal8Bit(folder));
}

void DestinationDialog::accept() {
    std::string folder = FolderEdit(*this)->text().toLocal8Bit().toStdString();
    if (folder.empty()) {
        TheHost().MessageBox(&window, "You must specify a valid destination folder", "File error",
                             Buttons::Ok, Icon::Warning);
        return;
    }
    ChooseDestination(folder);
    QDialog::accept();
}
