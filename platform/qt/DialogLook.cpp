// The order of a dialog's two answer buttons.
#include "platform/qt/DialogLook.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QStyle>

#include "platform/qt/DialogTemplate.h"

namespace quillpak {

namespace {

// Only the GNOME and macOS layout hints count as affirmative last; any other hint means
// affirmative first.
bool AffirmativeFirst(const QWidget& widget) {
    int layout = widget.style()->styleHint(QStyle::SH_DialogButtonLayout, nullptr, &widget);
    return layout != QDialogButtonBox::GnomeLayout && layout != QDialogButtonBox::MacLayout;
}

}  // namespace

// Does nothing when either id finds no push button. When the two buttons' left-to-right order
// differs from the desktop's, they swap geometries, so each keeps one of the table's two places:
// with affirmative at x 10 and reject at x 60 under a GNOME layout, affirmative moves to 60.
void OrderButtons(QDialog& dialog, int affirmativeId, int rejectId) {
    auto* affirmative = ControlById<QPushButton>(dialog, affirmativeId);
    auto* reject = ControlById<QPushButton>(dialog, rejectId);
    if (!affirmative || !reject) return;
    const bool affirmativeLeft = affirmative->x() < reject->x();
    if (affirmativeLeft != AffirmativeFirst(dialog)) {
        const QRect place = affirmative->geometry();
        affirmative->setGeometry(reject->geometry());
        reject->setGeometry(place);
    }
    // Taken from the positions after any swap, so Tab moves left to right.
    if (affirmative->x() < reject->x()) {
        QWidget::setTabOrder(affirmative, reject);
    } else {
        QWidget::setTabOrder(reject, affirmative);
    }
}

}  // namespace quillpak
