// The destination dialog.
#include "sfx/DestinationDialog.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/qt/ControlById.h"
#include "platform/qt/DialogParts.h"
#include "platform/qt/FolderPicker.h"
#include "sfx/ExtractorIds.h"
#include "sfx/ExtractorState.h"

namespace quillpak {

namespace {

// A folder field as wide as the folder it shows, up to most of the screen, so that a long path
// shows whole; the dialog grows and shrinks with it.
class FolderField final : public QLineEdit {
public:
    FolderField() {
        connect(this, &QLineEdit::textChanged, this, [this](const QString& folder) {
            setToolTip(folder);
            updateGeometry();
        });
    }

    QSize sizeHint() const override {
        QSize hint = QLineEdit::sizeHint();
        // The plain hint leaves room for 17 "x"; this one for the text and one character more,
        // so the cursor after the last one does not touch the frame.
        const int frame = hint.width() - fontMetrics().horizontalAdvance(QLatin1Char('x')) * 17;
        const int needed =
            frame + fontMetrics().horizontalAdvance(text()) + fontMetrics().averageCharWidth();
        const int room = screen()->availableGeometry().width() * 3 / 4;
        hint.setWidth(std::clamp(needed, hint.width(), std::max(room, hint.width())));
        return hint;
    }
};

QLineEdit* FolderEdit(const QDialog& dialog) {
    return ControlById<QLineEdit>(dialog, IdDestinationFolder);
}

}  // namespace

DestinationDialog::DestinationDialog(QWidget* owner) : QDialog(owner) {
    setObjectName(QString::number(IdDestinationDialog));
    setWindowTitle(QStringLiteral("Quillpak - Choose destination folder"));
    auto* group = new QGroupBox(QStringLiteral("Extract files to:"));
    auto* row = new QHBoxLayout(group);
    auto* folder = WithId(new FolderField, IdDestinationFolder);
    row->addWidget(folder, 1);
    auto* browse = WithId(new QPushButton(QStringLiteral("Browse")), IdBrowse);
    browse->setAutoDefault(false);
    row->addWidget(browse);

    auto* buttons = new QDialogButtonBox;
    AddButton(*buttons, "OK", QDialogButtonBox::AcceptRole, IdOk, true);
    AddButton(*buttons, "Cancel", QDialogButtonBox::RejectRole, IdCancel);
    auto* layout = new QVBoxLayout;
    layout->addWidget(group);
    layout->addWidget(buttons);
    SetFixedLayout(*this, layout);

    folder->setText(QString::fromLocal8Bit(destinationFolder));
    folder->setFocus();
    connect(browse, &QPushButton::clicked, this, &DestinationDialog::Browse);
    connect(buttons, &QDialogButtonBox::accepted, this, &DestinationDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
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
        TheHost().MessageBox(this, "You must specify a valid destination folder", "File error",
                             Buttons::Ok, Icon::Warning);
        return;
    }
    ChooseDestination(folder);
    QDialog::accept();
}

}  // namespace quillpak
