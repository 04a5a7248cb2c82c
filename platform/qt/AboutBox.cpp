// The about box's layout.
#include "platform/qt/AboutBox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "platform/qt/ControlById.h"
#include "platform/qt/DialogParts.h"

namespace quillpak {

namespace {

constexpr int kIconSize = 32;

// The label carries the given id and shows the icon scaled to kIconSize square, held at the top so
// it lines up with the first text line.
QLabel* MakeIcon(const QIcon& icon, int id) {
    auto* label = WithId(new QLabel, id);
    label->setPixmap(icon.pixmap(QSize(kIconSize, kIconSize)));
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return label;
}

}  // namespace

AboutBox::AboutBox(const AboutBoxForm& form, QWidget* owner) : QDialog(owner) {
    // The dialog's object name is its numeric id written as text.
    setObjectName(QString::number(form.dialogId));
    setWindowTitle(form.caption);
    setWindowIcon(form.icon);
    auto* lines = new QVBoxLayout;
    for (const QString& line : form.lines) lines->addWidget(new QLabel(line));
    // The name line stands apart from the product lines under it.
    if (lines->count() > 1) lines->insertSpacing(1, fontMetrics().height() / 2);
    // The stretch keeps the labels packed at the top when the row is taller than they need.
    lines->addStretch();

    auto* buttons = new QDialogButtonBox(Qt::Vertical);
    AddButton(*buttons, "OK", QDialogButtonBox::AcceptRole, form.okId, true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QHBoxLayout;
    layout->addWidget(MakeIcon(form.icon, form.iconId), 0, Qt::AlignTop);
    // The gap between icon and text is two average character widths, so it scales with the font.
    layout->addSpacing(fontMetrics().averageCharWidth() * 2);
    // Only the text column has a nonzero stretch factor, so it takes the spare width.
    layout->addLayout(lines, 1);
    layout->addWidget(buttons, 0, Qt::AlignTop);
    SetFixedLayout(*this, layout);
}

}  // namespace quillpak
