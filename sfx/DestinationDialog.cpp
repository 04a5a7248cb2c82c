// The destination dialog.
#include "sfx/DestinationDialog.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <algorithm>
#include <array>

#include "platform/qt/DialogLook.h"
#include "platform/qt/DialogTemplate.h"
#include "platform/qt/FolderPicker.h"
#include "sfx/ExtractorIds.h"
#include "sfx/ExtractorState.h"

namespace quillpak {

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

DestinationDialog::DestinationDialog(QWidget* owner) : QDialog(owner) {
    setObjectName(QString::number(IdDestinationDialog));
    setWindowTitle(QStringLiteral("Quillpak - Choose destination folder"));
    BuildDialog(*this, 186, 76, kDestinationDialog);
    FolderEdit(*this)->setText(QString::fromLocal8Bit(destinationFolder));
    WidenForFolder();
    OrderButtons(*this, IdOk, IdCancel);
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
    WidenForFolder();
}

// The folder field grows with the dialog until the whole path shows, up to most of the screen;
// the field, its group and Browse follow, and the buttons below stay centred.
void DestinationDialog::WidenForFolder() {
    QLineEdit* edit = FolderEdit(*this);
    edit->setToolTip(edit->text());
    const int margins =
        2 * edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit) + 8;
    const int needed = edit->fontMetrics().horizontalAdvance(edit->text()) + margins;
    const int room = screen()->availableGeometry().width() * 9 / 10 - width();
    const int grow = std::clamp(needed - edit->width(), 0, std::max(room, 0));
    if (grow == 0) return;
    setFixedWidth(width() + grow);
    for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const int id = control->objectName().toInt();
        if (id == IdDestinationFolder || qobject_cast<QGroupBox*>(control)) {
            control->resize(control->width() + grow, control->height());
        } else if (id == IdBrowse) {
            control->move(control->x() + grow, control->y());
        } else if (id == IdOk || id == IdCancel) {
            control->move(control->x() + grow / 2, control->y());
        }
    }
}

void DestinationDialog::accept() {
    std::string folder = FolderEdit(*this)->text().toLocal8Bit().toStdString();
    if (folder.empty()) {
        TheHost().MessageBox(this, "You must specify a valid destination folder", "File error",
                             Buttons::Ok, Icon::Warning);
        return;
    }
    ChooseDestination(folder);
    QDialog::accept();
}

}  // namespace quillpak
