// The about box, from its control table.
#include "app/AboutDialog.h"

#include <QPushButton>
#include <array>

#include "QuillpakVersion.h"
#include "app/AppIds.h"
#include "app/Icons.h"
#include "platform/qt/DialogTemplate.h"

namespace quillpak {

namespace {

// Each row gives a control's kind, its id, its text and then four numbers that place and size it
// inside the 217 by 92 box passed to BuildDialog. The text lines take id 0 because nothing looks
// them up, while the OK button carries IdOk so the constructor can find it.
constexpr std::array<ControlTemplate, 7> kAboutBox{{
    {ControlKind::Icon, IdProgramIcon, "", 8, 10, 21, 20},
    {ControlKind::Text, 0, "Quillpak Version " QUILLPAK_VERSION, 40, 10, 110, 8},
    {ControlKind::Text, 0, "Lossless archiver for media files, for Linux", 40, 26, 170, 8},
    {ControlKind::Text, 0, "Made by the Quillpak developers", 40, 38, 170, 8},
    {ControlKind::Text, 0, "Manual: Help, Manual (Help.htm beside the program)", 40, 50, 170, 8},
    {ControlKind::Text, 0, "Command line: qpak --help, for the same archives", 40, 62, 170, 8},
    {ControlKind::DefaultButton, IdOk, "OK", 160, 7, 50, 14},
}};

}  // namespace

AboutDialog::AboutDialog(QWidget* owner) : QDialog(owner) {
    // The dialog id written as text becomes the object name, which is how tests find this dialog.
    setObjectName(QString::number(IdAboutBox));
    setWindowTitle(QStringLiteral("About Quillpak"));
    setWindowIcon(ProgramIcon());
    BuildDialog(*this, 217, 92, kAboutBox);
    // ControlById can only find the button that BuildDialog made from the table, so this connect
    // has to come after BuildDialog; clicking OK then accepts the dialog.
    connect(ControlById<QPushButton>(*this, IdOk), &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace quillpak
