// The about box: icon, name and version, the product lines and OK.
#include "sfx/AboutDialog.h"

#include <QPushButton>
#include <array>

#include "platform/qt/DialogTemplate.h"
#include "sfx/ExtractorIds.h"
#include "sfx/ProductLines.h"
#include "sfx/ProgramIcon.h"

namespace quillpak {

namespace {

// Each control gives kind, id, text, then position and size. The name line and the four product
// lines sit 10 apart at x 40 beside the icon, and OK is centred beneath them: 85 + 50 / 2 = 110,
// half of the 220-wide box.
constexpr std::array<ControlTemplate, 7> kAboutBox{{
    {ControlKind::Icon, IdProgramIcon, "", 10, 10, 21, 20},
    {ControlKind::Text, 0, kAboutNameLine, 40, 10, 160, 8},
    {ControlKind::Text, 0, kProductLines[0], 40, 24, 160, 8},
    {ControlKind::Text, 0, kProductLines[1], 40, 34, 160, 8},
    {ControlKind::Text, 0, kProductLines[2], 40, 44, 160, 8},
    {ControlKind::Text, 0, kProductLines[3], 40, 54, 160, 8},
    {ControlKind::DefaultButton, IdOk, "OK", 85, 72, 50, 14},
}};

}  // namespace

AboutDialog::AboutDialog(QWidget* owner) : QDialog(owner) {
    setObjectName(QString::number(IdAboutBox));
    setWindowTitle(QStringLiteral("About Quillpak self-extractor"));
    setWindowIcon(ProgramIcon());
    // The controls exist only after BuildDialog has made them from kAboutBox, so OK can be looked
    // up by its id only after this call.
    BuildDialog(*this, 220, 94, kAboutBox);
    connect(ControlById<QPushButton>(*this, IdOk), &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace quillpak
